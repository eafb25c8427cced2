#include "platform/FileMapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "base/Exceptions.h"
#include "platform/MappingTestHook.h"
#include "platform/PathMessages.h"
#include "platform/posix/PosixError.h"

namespace tarvel::platform {
namespace {

// --- Pages that lose their backing -----------------------------------------
//
// The SIGBUS handler may run at any point of the thread that touched the
// page, so everything it reads is a lock-free atomic in static storage, and
// it calls only mmap, sigaction and raise. The registry is a fixed table of
// the live views' address ranges; a slot is claimed by compare-and-swap,
// filled, then published, and given back before the view is unmapped.
//
// A slot is reused as soon as it is given back, perhaps on another thread
// while the handler reads it, so each slot carries a sequence number in the
// manner of a seqlock: odd while its state or range is being changed, moved
// on by every change. The handler takes a slot's state and range only when
// the number is even and the same before and after reading them; otherwise
// the slot is passed over. That is sound without a retry: the view the fault
// is in stays live (and its slot unchanged) while it is being read, so a slot that changes under the handler holds some
// other view. A slot is marked free only after its change has ended, so one writer at a time changes it: the thread
// that claimed it, or the view that owns it.

constexpr size_t kViewSlots = 64;

enum SlotState : int { kFree, kClaimed, kLive };

struct ViewSlot {
  std::atomic<uint32_t> sequence{0};  // odd while the fields below change
  std::atomic<int> state{kFree};
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  // Pages of the live view the handler replaced with zeros; 0 when the
  // view is registered. Changed by the handler without the sequence: it
  // marks only a live view, whose slot nothing else changes.
  std::atomic<uint32_t> lost_pages{0};

  // The writer's side, around each change of the fields.
  void BeginChange() {
    sequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
  }
  void EndChange() { sequence.fetch_add(1, std::memory_order_release); }

  // The handler's side: whether the slot holds a live view of `address`,
  // from a consistent reading of its state and range.
  bool HoldsLiveView(uintptr_t address) const {
    const uint32_t before = sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) return false;
    const int seen_state = state.load(std::memory_order_relaxed);
    const uintptr_t seen_begin = begin.load(std::memory_order_relaxed);
    const uintptr_t seen_end = end.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) != before) return false;
    return seen_state == kLive && address >= seen_begin && address < seen_end;
  }
};

ViewSlot g_view_slots[kViewSlots];
// Slots holding a live view; LostPageMark::Of looks no further when 0.
std::atomic<uint32_t> g_live_views{0};
std::atomic<uintptr_t> g_page_size{0};
struct sigaction g_previous_action {};  // written once, before the handler is installed
// Views read on this thread that may hold bytes the file did not; see
// MappedViewsSpoiledOnThisThread. The general (global-dynamic) model, so
// that the library also works linked into an object that is loaded with
// dlopen, where initial-exec TLS needs room the loader may not have. The
// handler touches it only for a fault in one of our views, which a load in
// the reader raises synchronously, never from inside the allocator or any
// lock of the C library: a first access on a thread that allocates the
// variable's block is then safe. In an executable the linker relaxes the
// access to a plain thread-pointer offset, as initial-exec was.
[[gnu::tls_model("global-dynamic")]] thread_local uint64_t t_spoiled_views = 0;

ViewMappedHook g_view_mapped_hook = nullptr;

static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the fault handler reads these atomics");

// Ends the process the way the fault would have without us: the action
// that was there before (a sanitizer's, say), else the default.
void PassOn(int signal_number, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal_number, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal_number);
    return;
  }
  // The signal is blocked while this handler runs: raised now, it is
  // delivered with the default action (death) as soon as the handler
  // returns, before a faulting instruction could run again.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGBUS, &default_action, nullptr);
  ::raise(SIGBUS);
}

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // si_code > 0: raised by the kernel for a fault, so si_addr is the address.
  if (info != nullptr && info->si_code > 0) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (ViewSlot& slot : g_view_slots) {
      if (!slot.HoldsLiveView(address)) continue;
      const uintptr_t page_size = g_page_size.load(std::memory_order_relaxed);
      const uintptr_t page = address - address % page_size;
      // Anonymous memory reads as zeros; MAP_FIXED puts it over the lost
      // page, and the view's munmap later takes it away with the rest.
      void* zeros =
          ::mmap(reinterpret_cast<void*>(page), page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (zeros == MAP_FAILED) break;
      slot.lost_pages.fetch_add(1, std::memory_order_relaxed);
      ++t_spoiled_views;
      errno = saved_errno;
      return;
    }
  }
  PassOn(signal_number, info, context);
  errno = saved_errno;
}

void InstallBusErrorHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_page_size.store(static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)), std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous_action);
  });
}

// The slot that now tells the range as a live view; nullptr when all are taken.
ViewSlot* RegisterView(uintptr_t begin, uintptr_t end) {
  for (ViewSlot& slot : g_view_slots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) continue;
    slot.BeginChange();
    slot.begin.store(begin, std::memory_order_relaxed);
    slot.end.store(end, std::memory_order_relaxed);
    slot.lost_pages.store(0, std::memory_order_relaxed);
    slot.state.store(kLive, std::memory_order_relaxed);
    slot.EndChange();
    g_live_views.fetch_add(1, std::memory_order_relaxed);
    return &slot;
  }
  return nullptr;
}

// What the file looked like when its File took its status.
struct FileState {
  int64_t length = 0;
  int64_t modified = 0;  // nanoseconds since 1970, as File::ModifiedTime
};

int64_t Nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec; }

class PosixMappedView final : public MappedView {
 public:
  PosixMappedView(void* base, size_t length, const uint8_t* data, ViewSlot* slot, posix::UniqueFd file,
                  FileState mapped_state, int64_t end)
      : base_(base),
        length_(length),
        data_(data),
        slot_(slot),
        file_(std::move(file)),
        mapped_state_(mapped_state),
        end_(end) {}
  PosixMappedView(const PosixMappedView&) = delete;
  PosixMappedView& operator=(const PosixMappedView&) = delete;
  ~PosixMappedView() override {
    // Forgotten by the handler before the addresses can be reused.
    slot_->BeginChange();
    slot_->state.store(kClaimed, std::memory_order_relaxed);
    slot_->begin.store(0, std::memory_order_relaxed);
    slot_->end.store(0, std::memory_order_relaxed);
    slot_->EndChange();
    g_live_views.fetch_sub(1, std::memory_order_relaxed);
    slot_->state.store(kFree, std::memory_order_release);
    ::munmap(base_, length_);
    // The page that holds a new end of the file stays mapped and reads as
    // zeros past that end without any fault; the file is asked instead.
    if (FileChanged()) ++t_spoiled_views;
  }

  const uint8_t* Data() const noexcept override { return data_; }

 private:
  // Cut below the view's end, or written (which a cut and a write-back
  // both are) since the status the mapping was made from. Any doubt counts as a change.
  bool FileChanged() const {
    struct stat status {};
    if (posix::RetryOnInterrupt([&] { return ::fstat(file_.Get(), &status); }) != 0) return true;
    return static_cast<int64_t>(status.st_size) < end_ || Nanoseconds(status.st_mtim) != mapped_state_.modified;
  }

  void* base_;
  size_t length_;
  const uint8_t* data_;
  ViewSlot* slot_;
  // A descriptor of its own: the view outlives the file it was made from.
  posix::UniqueFd file_;
  FileState mapped_state_;
  int64_t end_;  // file offset of the view's last byte + 1
};

// POSIX has no mapping object apart from its views: this records the
// (borrowed) file and its length when the mapping was made.
class PosixFileMapping final : public FileMapping {
 public:
  PosixFileMapping(const File& file, FileState state) : file_(&file), state_(state) {}

  std::unique_ptr<MappedView> CreateView(int64_t offset, int32_t size) const override {
    // Pages past the end of the file would fault on access, so a range
    // beyond the length at creation yields no view.
    if (offset < 0 || size <= 0 || offset > state_.length - size) return nullptr;
    InstallBusErrorHandler();
    const auto page_size = static_cast<int64_t>(g_page_size.load(std::memory_order_relaxed));
    const int64_t aligned = offset - offset % page_size;
    const auto length = static_cast<size_t>(offset - aligned + size);
    const int fd = static_cast<int>(file_->NativeHandle());
    posix::UniqueFd own_fd(posix::RetryOnInterrupt([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }));
    if (!own_fd.IsValid()) return nullptr;
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(aligned));
    if (base == MAP_FAILED) {
      if (errno == EACCES) {
        throw IOException(AccessDeniedMessage(file_->FullPath()));
      }
      return nullptr;
    }
    const auto begin = reinterpret_cast<uintptr_t>(base);
    ViewSlot* slot = RegisterView(begin, begin + length);
    if (slot == nullptr) {
      // A view the handler could not tell would be unsafe to read.
      ::munmap(base, length);
      return nullptr;
    }
    auto view = std::make_unique<PosixMappedView>(base, length, static_cast<const uint8_t*>(base) + (offset - aligned),
                                                  slot, std::move(own_fd), state_, offset + size);
    if (g_view_mapped_hook != nullptr) g_view_mapped_hook(*file_);
    return view;
  }

 private:
  const File* file_;
  FileState state_;
};

}  // namespace

std::unique_ptr<FileMapping> FileMapping::Create(const File& file) {
  // The length, kind and time come from the File's one status query.
  if (!file.IsOpen() || !file.IsRegularFile() || file.Length() == 0) return nullptr;
  file.NoteMappedRead();
  return std::make_unique<PosixFileMapping>(file, FileState{file.Length(), file.ModifiedTime()});
}

LostPageMark LostPageMark::Of(const void* data, size_t size) noexcept {
  // A view made on another thread was handed over with an ordering of its
  // own (the provider's guard, say), which this load then sees.
  if (g_live_views.load(std::memory_order_relaxed) == 0 || data == nullptr || size == 0) return LostPageMark();
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t last = begin + (size - 1);
  for (const ViewSlot& slot : g_view_slots) {
    // Both ends in the same live view: the whole range is in it.
    if (slot.HoldsLiveView(begin) && slot.HoldsLiveView(last)) return LostPageMark(&slot.lost_pages);
  }
  return LostPageMark();
}

uint64_t MappedViewsSpoiledOnThisThread() noexcept { return t_spoiled_views; }

void SetViewMappedHook(ViewMappedHook hook) noexcept { g_view_mapped_hook = hook; }

}  // namespace tarvel::platform
