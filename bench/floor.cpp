// The floor for the folder-scan benchmark: the least work any scanner of the
// tree must do. Walks the folder breadth-first like `tarvel -r` (names that
// begin with "." are passed over, links followed), and for each regular file
// opens it, reads its first 4,096 bytes and closes it. Prints the number of
// files and bytes read. Linux only; this is a measuring tool, not product code.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace {

constexpr size_t kReadSize = 4096;

struct Totals {
  long long files = 0;
  long long bytes = 0;
};

// Closes the listing (and its descriptor) on every way out.
class Listing {
 public:
  explicit Listing(DIR* dir) : dir_(dir) {}
  ~Listing() {
    if (dir_ != nullptr) closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  DIR* Get() const { return dir_; }

 private:
  DIR* dir_;
};

bool ReadHead(int folder_fd, const char* name, Totals& totals) {
  const int fd = openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "open %s: %s\n", name, std::strerror(errno));
    return false;
  }
  unsigned char buffer[kReadSize];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got < 0) {
    std::fprintf(stderr, "read %s: %s\n", name, std::strerror(errno));
    return false;
  }
  ++totals.files;
  totals.bytes += got;
  return true;
}

bool ScanFolder(const std::string& path, std::deque<std::string>& pending, Totals& totals) {
  Listing listing(opendir(path.c_str()));
  if (listing.Get() == nullptr) {
    std::fprintf(stderr, "opendir %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const int folder_fd = dirfd(listing.Get());
  while (const dirent* entry = readdir(listing.Get())) {
    if (entry->d_name[0] == '.') continue;  // ".", ".." and hidden names
    unsigned char type = entry->d_type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat info;
      if (fstatat(folder_fd, entry->d_name, &info, 0) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      pending.push_back(path + "/" + entry->d_name);
    } else if (type == DT_REG) {
      if (!ReadHead(folder_fd, entry->d_name, totals)) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvel_floor FOLDER\n");
    return 2;
  }
  Totals totals;
  std::deque<std::string> pending{argv[1]};
  while (!pending.empty()) {
    const std::string path = std::move(pending.front());
    pending.pop_front();
    if (!ScanFolder(path, pending, totals)) return 1;
  }
  std::printf("files: %lld, bytes: %lld\n", totals.files, totals.bytes);
  return 0;
}
