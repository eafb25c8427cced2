/*
 * Creates a uniquely named temporary folder, fills it with files, folders, links, FIFOs and modes
 * on request, and deletes it in the destructor. Paths are joined to the root made by the
 * constructor, and the calls that add entries return the tree so that they can be chained. On
 * POSIX, very deep chains are built and removed through descriptors of open folders instead of
 * full paths. Failures while building throw, whereas failures while removing are ignored.
 */
#include "support/TempTree.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tarvel::testing {

namespace {

// Reads errno, so it has to follow the failing call before anything else can change it.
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
    // Returns false when the folder already exists, and another number is then tried; a tree never
    // adopts an existing folder.
    if (std::filesystem::create_directory(candidate)) {
      // Forward slashes match the separator that Path() inserts.
      root_ = candidate.generic_string();
      return;
    }
  }
}

TempTree::~TempTree() {
  std::error_code error;
  // The error_code overload reports failure without throwing, as a destructor must not let an
  // exception out.
  std::filesystem::remove_all(root_, error);
}

TempTree& TempTree::Symlink(std::string_view, std::string_view) {
  throw std::runtime_error("TempTree::Symlink is POSIX only");
}

TempTree& TempTree::MakeFifo(std::string_view) { throw std::runtime_error("TempTree::MakeFifo is POSIX only"); }

TempTree& TempTree::SetMode(std::string_view, unsigned) { throw std::runtime_error("TempTree::SetMode is POSIX only"); }

TempTree& TempTree::TouchBelow(const std::vector<std::string>&, std::string_view, std::string_view) {
  throw std::runtime_error("TempTree::TouchBelow is POSIX only");
}

#else

// mkdtemp replaces the X characters in place and creates the folder, so afterwards the pattern
// holds the real path.
TempTree::TempTree() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-test-XXXXXX").string();
  Check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp", pattern);
  root_ = pattern;
}

namespace {

// Removes the entry `name` of an open folder and, for a folder, all below
// it, relative to the folder above: paths of any depth, and permissions a
// test took away given back first. Failures are ignored.
void RemoveAt(int parent_fd, const char* name) {
  // With flags 0 this removes files, FIFOs and links themselves, not their targets. It fails for a
  // folder, which the rest of the function handles.
  if (::unlinkat(parent_fd, name, 0) == 0) return;
  // A failure shows in the open below. glibc's fortified headers mark the
  // call's result as one to use, which a cast to void does not satisfy.
  [[maybe_unused]] const int chmod_result = ::fchmodat(parent_fd, name, 0700, 0);
  // O_NOFOLLOW keeps the removal inside the tree: a link that could not be unlinked is not
  // entered.
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // On success the listing owns fd and closedir closes it; only the failure branch closes it
  // directly.
  if (DIR* listing = ::fdopendir(fd)) {
    // Names are gathered first, because deleting entries during readdir leaves open which ones it
    // still returns.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
    }
    // Each level keeps its folder open during the recursion, so descriptors and stack use grow
    // with the depth.
    for (const std::string& entry_name : names) RemoveAt(::dirfd(listing), entry_name.c_str());
    ::closedir(listing);
  } else {
    ::close(fd);
  }
  ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

}  // namespace

TempTree::~TempTree() { RemoveAt(AT_FDCWD, root_.c_str()); }

// Folders {"a", "b"} and name "f" give a/b/f below the root. Each name is a single component, so
// only its own length matters to the system calls.
TempTree& TempTree::TouchBelow(const std::vector<std::string>& folders, std::string_view name,
                               std::string_view content) {
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Check(fd >= 0, "open", root_);
  for (const std::string& folder : folders) {
    // An existing folder is accepted, so several calls can share the same chain.
    if (::mkdirat(fd, folder.c_str(), 0755) != 0 && errno != EEXIST) Check(false, "mkdirat", folder);
    // The next folder is opened before the current one is closed, because the lookup starts from
    // fd. At most two folder descriptors are open at once.
    const int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    Check(next >= 0, "openat", folder);
    fd = next;
  }
  const std::string file_name(name);
  const int file = ::openat(fd, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::close(fd);
  Check(file >= 0, "openat", file_name);
  // The content has to go out in one write; a shorter count is treated as a failure.
  const bool written = ::write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(file);
  Check(written, "write", file_name);
  return *this;
}

// The target is stored as given and need not exist; a relative one is resolved from the link's own
// folder. An entry already at that path makes the call throw.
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

// Creates nothing, so the entry must exist already. chmod is not subject to the umask, so the mode
// applies exactly. A folder set to 0 is opened up again by RemoveAt.
TempTree& TempTree::SetMode(std::string_view relative, unsigned mode) {
  Check(::chmod(Path(relative).c_str(), static_cast<mode_t>(mode)) == 0, "chmod", Path(relative));
  return *this;
}

#endif

// Plain joining without normalising: an empty argument gives the root with a trailing slash.
std::string TempTree::Path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

// For "a/b.txt" this makes a below the root; for "b.txt" the parent is the root itself, which
// create_directories accepts as existing.
void TempTree::MakeParents(std::string_view relative) {
  std::filesystem::path parent = std::filesystem::path(Path(relative)).parent_path();
  std::filesystem::create_directories(parent);
}

TempTree& TempTree::Touch(std::string_view relative, std::string_view content) {
  MakeParents(relative);
  // Binary mode keeps line ends as given on Windows, and trunc replaces the contents of an
  // existing file.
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
