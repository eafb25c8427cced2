#include "platform/FileMapping.h"

#include "platform/MappingTestHook.h"
#include "platform/win32/Win32.h"

namespace tarvel::platform {

namespace {

ViewMappedHook g_view_mapped_hook = nullptr;

uint64_t AllocationGranularity() {
  static const uint64_t kGranularity = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return uint64_t{info.dwAllocationGranularity};
  }();
  return kGranularity;
}

class Win32MappedView final : public MappedView {
 public:
  Win32MappedView(void* base, const uint8_t* data) : base_(base), data_(data) {}
  Win32MappedView(const Win32MappedView&) = delete;
  Win32MappedView& operator=(const Win32MappedView&) = delete;
  ~Win32MappedView() override { UnmapViewOfFile(base_); }

  const uint8_t* Data() const noexcept override { return data_; }

 private:
  void* base_;
  const uint8_t* data_;
};

class Win32FileMapping final : public FileMapping {
 public:
  Win32FileMapping(win32::UniqueHandle mapping, const File& file) : mapping_(std::move(mapping)), file_(&file) {}

  std::unique_ptr<MappedView> CreateView(int64_t offset, int32_t size) const override {
    // Size 0 would map to the end of the file; the ports agree on no view.
    if (offset < 0 || size <= 0) return nullptr;
    // Views begin at the allocation granularity; the requested byte lies
    // `delta` bytes into the view.
    const uint64_t start = static_cast<uint64_t>(offset);
    const uint64_t aligned = start - start % AllocationGranularity();
    const uint64_t delta = start - aligned;
    void* base = MapViewOfFile(mapping_.Get(), FILE_MAP_READ, static_cast<DWORD>(aligned >> 32),
                               static_cast<DWORD>(aligned & 0xFFFFFFFFu),
                               static_cast<SIZE_T>(delta + static_cast<uint64_t>(size)));
    if (base == nullptr) return nullptr;
    auto view = std::make_unique<Win32MappedView>(base, static_cast<const uint8_t*>(base) + delta);
    if (g_view_mapped_hook != nullptr) g_view_mapped_hook(*file_);
    return view;
  }

 private:
  win32::UniqueHandle mapping_;
  const File* file_;  // borrowed, for the test hook
};

}  // namespace

std::unique_ptr<FileMapping> FileMapping::Create(const File& file) {
  // An empty file has nothing to map, and only disk files can be mapped.
  if (!file.IsRegularFile() || file.Length() == 0) return nullptr;
  // Maximum size 0 and 0: the whole file at its current length. No security
  // attributes: the handle is not inherited by child processes.
  HANDLE mapping = CreateFileMappingW(win32::ToHandle(file.NativeHandle()), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) win32::ThrowIOException(GetLastError());
  return std::make_unique<Win32FileMapping>(win32::UniqueHandle(mapping), file);
}

// A mapped file cannot be cut short on Windows: no page is ever lost.
LostPageMark LostPageMark::Of(const void* /*data*/, size_t /*size*/) noexcept { return LostPageMark(); }

uint64_t MappedViewsSpoiledOnThisThread() noexcept { return 0; }

void SetViewMappedHook(ViewMappedHook hook) noexcept { g_view_mapped_hook = hook; }

}  // namespace tarvel::platform
