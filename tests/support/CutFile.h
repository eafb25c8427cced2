#pragma once

// Cutting a file short under a reader, for the seams that run between a
// file's bytes being mapped or copied and the reader reading them.

#include <cstdint>
#include <filesystem>

namespace tarvel::testing {

// Cuts the file at `path` to `length` bytes (nothing when it has that length
// already); with `write_back`, its old bytes are then written back whole, so
// only its modification time tells the change.
void CutFileShort(const std::filesystem::path& path, std::uintmax_t length, bool write_back);

}  // namespace tarvel::testing
