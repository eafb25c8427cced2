/*
 * Changes a file's length on disk, saving its bytes beforehand when they are to be put back.
 */
#include "support/CutFile.h"

#include <fstream>
#include <iterator>
#include <string>

namespace tarvel::testing {

void CutFileShort(const std::filesystem::path& path, std::uintmax_t length, bool write_back) {
  if (std::filesystem::file_size(path) == length) return;
  std::string old_bytes;
  if (write_back) {
    std::ifstream in(path, std::ios::binary);
    old_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::resize_file(path, length);
  // Adding in to out opens the existing file without emptying it first.
  if (write_back) std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << old_bytes;
}

}  // namespace tarvel::testing
