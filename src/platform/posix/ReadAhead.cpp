#include "platform/ReadAhead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/ReadAheadTestHook.h"
#include "platform/posix/PosixError.h"
#include "platform/posix/ReadAheadSignal.h"

namespace tarvel::platform {
namespace {

using posix::UniqueFd;

// Reads found not in memory, by any thread (tests read files on several).
std::atomic<uint32_t> g_misses{0};

bool g_always_on = false;
FileHintedHook g_hinted_hook = nullptr;

// Never follows a link, never waits on a FIFO, never takes a terminal: the
// listing showed a regular file, but the name may have been replaced since.
constexpr int kHintOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY;
// A file up to this length is asked for whole; a longer one for its head,
// where its headers are (its metadata is read in its turn).
constexpr off_t kWholeFileLength = off_t{1024} * 1024;
constexpr off_t kHeadLength = off_t{64} * 1024;
// The least page size (a first read of at most this much from the start
// lies within one page).
constexpr size_t kPageSize = 4096;

enum class HintOutcome { kNone, kInMemory, kAsked };

// Asks for a file's bytes. A probed file is first tested for being in
// memory (and is then not asked for); the others are asked for blind, which
// costs two system calls fewer.
HintOutcome Hint(int folder_fd, NativeStringView name, bool probe) {
#ifdef RWF_NOWAIT
  const posix::TerminatedName native_name(name);
  const UniqueFd fd(posix::RetryOnInterrupt([&] { return ::openat(folder_fd, native_name.Text(), kHintOpenFlags); }));
  if (!fd.IsValid()) return HintOutcome::kNone;
  off_t length = kWholeFileLength;
  if (probe) {
    // Only a regular file is read from: a byte read from anything else
    // could be one the inspection would not see.
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return HintOutcome::kNone;
    // Its last byte in memory stands for the whole file: a read of the
    // head alone does not bring in the tail.
    char byte = 0;
    iovec vector{&byte, 1};
    const off_t last = status.st_size > 0 ? status.st_size - 1 : 0;
    if (::preadv2(fd.Get(), &vector, 1, last, RWF_NOWAIT) >= 0) return HintOutcome::kInMemory;
    if (errno != EAGAIN) return HintOutcome::kNone;
    length = status.st_size <= kWholeFileLength ? status.st_size : kHeadLength;
  }
  // Refused for a FIFO (ESPIPE); a hint that fails is no hint.
  if (::posix_fadvise(fd.Get(), 0, length, POSIX_FADV_WILLNEED) != 0) return HintOutcome::kNone;
  return HintOutcome::kAsked;
#else
  static_cast<void>(folder_fd);
  static_cast<void>(name);
  static_cast<void>(probe);
  return HintOutcome::kNone;
#endif
}

}  // namespace

ReadAhead::ReadAhead() noexcept : misses_seen_(g_misses.load(std::memory_order_relaxed)) {}

namespace {

// No folder after the current one.
class NoUpcomingFolders final : public UpcomingFolders {
 public:
  Folder* At(int32_t /*index*/) const noexcept override { return nullptr; }
};

}  // namespace

void ReadAhead::BeforeInspection(const Folder& folder) noexcept { BeforeInspection(folder, NoUpcomingFolders()); }

void ReadAhead::BeforeInspection(const Folder& folder, const UpcomingFolders& upcoming) noexcept {
  if (!TurnOnIfMissed()) return;
  int32_t ahead = HintAhead(folder, kFilesAhead);
  // Past the current folder only when its batch seems to be its last; past
  // a folder read early only when that batch seems to be all it lists.
  const Folder* last = &folder;
  for (int32_t index = 0; index < kFoldersAhead && ahead < kFilesAhead && active_; ++index) {
    if (!last->BatchSeemsLast()) break;
    Folder* next = upcoming.At(index);
    if (next == nullptr) break;
    next->ReadFirstBatchEarly();
    ahead += HintAhead(*next, kFilesAhead - ahead);
    last = next;
  }
}

bool ReadAhead::TurnOnIfMissed() noexcept {
  if (active_) return true;
  const uint32_t misses = g_misses.load(std::memory_order_relaxed);
  if (misses == misses_seen_ && !g_always_on) return false;
  misses_seen_ = misses;
  active_ = true;
  cached_run_ = 0;
  hints_since_probe_ = 0;
  return true;
}

int32_t ReadAhead::HintAhead(const Folder& folder, int32_t limit) noexcept {
  visiting_ = &HintsOf(folder);
  const int32_t listed = folder.VisitListedFilesAhead(limit, Visit, this);
  visiting_ = nullptr;
  return listed;
}

ReadAhead::FolderHints& ReadAhead::HintsOf(const Folder& folder) noexcept {
  const FolderIdentity identity = folder.Identity();
  FolderHints* oldest = &hints_[0];
  for (FolderHints& hints : hints_) {
    if (hints.folder == &folder && hints.identity == identity) {
      hints.last_use = ++uses_;
      return hints;
    }
    if (hints.last_use < oldest->last_use) oldest = &hints;
  }
  *oldest = FolderHints{&folder, identity, false, 0, ++uses_};
  return *oldest;
}

void ReadAhead::Visit(void* context, NativeStringView name, uint64_t key) {
  ReadAhead& self = *static_cast<ReadAhead*>(context);
  FolderHints& hints = *self.visiting_;
  if (hints.any_key && key <= hints.last_key) return;  // hinted already
  hints.any_key = true;
  hints.last_key = key;
  if (!self.active_) return;  // went off earlier in this call
  const int folder_fd = static_cast<int>(hints.folder->NativeHandle());
  const bool probe = self.hints_since_probe_ == 0;
  self.hints_since_probe_ = (self.hints_since_probe_ + 1) % kProbeEvery;
  switch (Hint(folder_fd, name, probe)) {
    case HintOutcome::kNone:
      return;
    case HintOutcome::kInMemory:
      // Each probe stands for the files up to the next.
      self.cached_run_ += kProbeEvery;
      if (self.cached_run_ >= kCachedRunToStop && !g_always_on) {
        self.active_ = false;
        self.misses_seen_ = g_misses.load(std::memory_order_relaxed);
      }
      break;
    case HintOutcome::kAsked:
      if (probe) self.cached_run_ = 0;
      break;
  }
  if (g_hinted_hook != nullptr) g_hinted_hook(folder_fd, name);
}

void SetReadAheadAlwaysOn(bool always_on) noexcept { g_always_on = always_on; }

void SetFileHintedHook(FileHintedHook hook) noexcept { g_hinted_hook = hook; }

namespace posix {

ssize_t ReadNotingMisses(int fd, void* data, size_t count, bool& in_memory) noexcept {
  in_memory = false;
#ifdef RWF_NOWAIT
  iovec vector{data, count};
  const ssize_t got = ::preadv2(fd, &vector, 1, -1, RWF_NOWAIT);
  // Within one page a short count is the file's end, found in memory: no
  // miss. (Elsewhere a short count is only a short read: the caller reads
  // again.)
  if (got == 0 || static_cast<size_t>(got) == count || (got > 0 && count <= kPageSize)) {
    in_memory = true;
    return got;
  }
  if (got > 0) {
    // Part of the range was in memory: a miss, and the rest is read
    // plainly in the same call.
    g_misses.fetch_add(1, std::memory_order_relaxed);
    const ssize_t rest = posix::RetryOnInterrupt(
        [&] { return ::read(fd, static_cast<char*>(data) + got, count - static_cast<size_t>(got)); });
    return rest > 0 ? got + rest : got;
  }
  if (errno == EAGAIN) g_misses.fetch_add(1, std::memory_order_relaxed);
#endif
  return ::read(fd, data, count);
}

}  // namespace posix
}  // namespace tarvel::platform
