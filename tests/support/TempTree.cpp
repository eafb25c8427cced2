#include "support/TempTree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <random>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tarvel::testing {

namespace {

void Check(bool ok, std::string_view what, const std::string& path) {
  if (!ok) throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path);
}

}  // namespace

#ifdef _WIN32

// Windows: a fresh folder under the temporary folder; the POSIX-only entries
// (links, FIFOs, modes) are not made there.
TempTree::TempTree() {
  std::random_device random;
  for (;;) {
    std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("tarvel-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      root_ = candidate.generic_string();
      return;
    }
  }
}

TempTree::~TempTree() {
  std::error_code error;
  std::filesystem::remove_all(root_, error);
}

TempTree& TempTree::Symlink(std::string_view, std::string_view) {
  throw std::runtime_error("TempTree::Symlink is POSIX only");
}

TempTree& TempTree::MakeFifo(std::string_view) { throw std::runtime_error("TempTree::MakeFifo is POSIX only"); }

TempTree& TempTree::SetMode(std::string_view, unsigned) {
  throw std::runtime_error("TempTree::SetMode is POSIX only");
}

#else

TempTree::TempTree() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-test-XXXXXX").string();
  Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp", pattern);
  root_ = pattern;
}

TempTree::~TempTree() {
  // Give back every permission a test took away so that removal succeeds.
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(root_.c_str(), 0700);
  std::filesystem::remove_all(root_, error);
}

TempTree& TempTree::Symlink(std::string_view relative, std::string_view target) {
  MakeParents(relative);
  Check(::symlink(std::string(target).c_str(), Path(relative).c_str()) == 0, "symlink", Path(relative));
  return *this;
}

TempTree& TempTree::MakeFifo(std::string_view relative) {
  MakeParents(relative);
  Check(::mkfifo(Path(relative).c_str(), 0600) == 0, "mkfifo", Path(relative));
  return *this;
}

TempTree& TempTree::SetMode(std::string_view relative, unsigned mode) {
  Check(::chmod(Path(relative).c_str(), static_cast<mode_t>(mode)) == 0, "chmod", Path(relative));
  return *this;
}

#endif

std::string TempTree::Path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

void TempTree::MakeParents(std::string_view relative) {
  std::filesystem::path parent = std::filesystem::path(Path(relative)).parent_path();
  std::filesystem::create_directories(parent);
}

TempTree& TempTree::Touch(std::string_view relative, std::string_view content) {
  MakeParents(relative);
  std::ofstream file(Path(relative), std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  Check(static_cast<bool>(file), "write", Path(relative));
  return *this;
}

TempTree& TempTree::MakeFolders(std::string_view relative) {
  std::filesystem::create_directories(Path(relative));
  return *this;
}

}  // namespace tarvel::testing
