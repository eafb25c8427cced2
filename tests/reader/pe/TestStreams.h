#pragma once

// Streams and files for the tests of the image-bytes layer.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "reader/pe/Stream.h"
#include "support/TempFolder.h"

namespace tarvel::testing {

// A memory stream that can deliver short reads, claim a length beyond its
// bytes (so it ends early), and counts its disposals.
class ScriptedStream final : public Stream {
 public:
  explicit ScriptedStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    length_ = static_cast<int64_t>(bytes_.size());
  }

  int32_t max_read = INT32_MAX;  // largest count one Read delivers
  int dispose_count = 0;
  int read_calls = 0;

  void ClaimLength(int64_t length) { length_ = length; }

  bool CanRead() const override { return true; }
  bool CanSeek() const override { return true; }
  int64_t Length() const override { return length_; }
  int64_t Position() const override { return position_; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    const int64_t base = origin == SeekOrigin::kBegin ? 0 : origin == SeekOrigin::kCurrent ? position_ : length_;
    position_ = base + offset;
    return position_;
  }
  int32_t Read(std::span<uint8_t> destination) override {
    ++read_calls;
    const auto available = static_cast<int64_t>(bytes_.size()) - position_;
    if (available <= 0) return 0;
    const auto count = static_cast<int32_t>(
        std::min<int64_t>({static_cast<int64_t>(destination.size()), available, int64_t{max_read}}));
    std::memcpy(destination.data(), bytes_.data() + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
  }
  void Dispose() noexcept override { ++dispose_count; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t length_ = 0;
  int64_t position_ = 0;
};

// A file in the temporary folder, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(std::span<const uint8_t> bytes, const std::string& name = "image.bin") {
    folder_ = MakeTempFolder();
    path_ = folder_ / name;
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

}  // namespace tarvel::testing
