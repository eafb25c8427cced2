#pragma once

// Streams and files for the tests of the image-bytes layer.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/pe/BufferedStream.h"
#include "reader/pe/Stream.h"
#include "support/TempTree.h"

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

// A stream over memory with a read buffer of its own, counting the reads of
// what lies under the buffer.
class CountingBufferedStream final : public BufferedStream {
 public:
  explicit CountingBufferedStream(std::vector<uint8_t> bytes) : BufferedStream(0), bytes_(std::move(bytes)) {}

  int source_reads = 0;

  bool CanRead() const override { return true; }
  bool CanSeek() const override { return true; }
  int64_t Length() const override { return static_cast<int64_t>(bytes_.size()); }
  void Dispose() noexcept override {}

 protected:
  int32_t ReadSource(int64_t position, std::span<uint8_t> destination) override {
    ++source_reads;
    const auto available = static_cast<int64_t>(bytes_.size()) - position;
    if (available <= 0) return 0;
    const auto count = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(destination.size()), available));
    std::memcpy(destination.data(), bytes_.data() + position, static_cast<size_t>(count));
    return count;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// A file in a temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(std::span<const uint8_t> bytes, const std::string& name = "image.bin") : path_(tree_.Path(name)) {
    tree_.Touch(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  const std::string& Path() const { return path_; }

 private:
  TempTree tree_;
  std::string path_;
};

}  // namespace tarvel::testing
