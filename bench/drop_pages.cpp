// Drops the page cache of every regular file under the given folders (links
// followed, as the scan follows them), so that the next run reads them from
// the device: posix_fadvise POSIX_FADV_DONTNEED on each file, after an
// fdatasync-free close. The pages of files other processes keep mapped may
// stay. Prints the number of files dropped. Linux only; a measuring tool,
// not product code.
// Usage: tarvel_drop_pages FOLDER...

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

long long dropped = 0;

int Drop(const char* path, const struct stat* status, int type, struct FTW* /*where*/) {
  if (type != FTW_F || !S_ISREG(status->st_mode)) return 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  if (posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0) ++dropped;
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarvel_drop_pages FOLDER...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    if (nftw(argv[i], Drop, 64, 0) != 0) {
      std::perror(argv[i]);
      return 1;
    }
  }
  std::printf("%lld\n", dropped);
  return 0;
}
