// Memory and time of the folder walk on trees shaped to grow it: builds
//   comb   a spine of 100 folders, each holding 1,000 empty folders besides
//          the next one (100,100 folders; the walk's queue never holds more
//          than 1,001);
//   chain  one folder inside the other, DEPTH deep (default 20,000; the
//          queue never holds more than one),
// then runs `tarvel -r` over each (standard output to /dev/null) and a floor
// walk in a child of this program: the same breadth-first walk of folders by
// openat relative to the parent and getdents, nothing kept but the queue of
// open folders. For each it prints the peak RSS and the wall time (best of
// RUNS), and the ratio of tarvel's time to the floor's.
// Target: tarvel's peak RSS at most 8 MiB on both trees, time linear in the
// depth.
// Usage: tarvel_walk_memory TARVEL [DEPTH...]   (several depths: one chain
// each, to see how time grows). Environment: RUNS (default 3), TMPDIR,
// COLD=1 (sync and drop the kernel's caches before each run: needs root;
// the times are then cold, best of RUNS as well).
// Linux only; a measuring tool, not product code.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

int MakeAndOpen(int parent, const char* name) {
  if (::mkdirat(parent, name, 0755) != 0) Fail("mkdirat");
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("openat");
  return fd;
}

void BuildComb(int root) {
  int spine = ::dup(root);
  for (int level = 0; level < 100; ++level) {
    for (int tooth = 0; tooth < 1000; ++tooth) {
      const std::string name = "t" + std::to_string(tooth);
      if (::mkdirat(spine, name.c_str(), 0755) != 0) Fail("mkdirat");
    }
    const int next = MakeAndOpen(spine, "s");
    ::close(spine);
    spine = next;
  }
  ::close(spine);
}

void BuildChain(int root, int depth) {
  int folder = ::dup(root);
  for (int level = 0; level < depth; ++level) {
    const int next = MakeAndOpen(folder, "d");
    ::close(folder);
    folder = next;
  }
  ::close(folder);
}

// The floor: breadth-first over folders, each opened relative to its
// parent as it is listed, held open in the queue.
int FloorWalk(const char* root_path) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::deque<int> queue{::open(root_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  char buffer[4096];
  long folders = 0;
  while (!queue.empty()) {
    const int fd = queue.front();
    queue.pop_front();
    ++folders;
    for (;;) {
      const long filled = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (filled <= 0) break;
      for (long position = 0; position < filled;) {
        const char* record = buffer + position;
        unsigned short length = 0;
        std::memcpy(&length, record + 16, sizeof length);
        const char* name = record + 19;
        if (record[18] == DT_DIR && name[0] != '.') {
          queue.push_back(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        position += length;
      }
    }
    ::close(fd);
  }
  return folders > 0 ? 0 : 1;
}

struct Measure {
  long peak_rss_kib = 0;
  double seconds = 0;
  int status = 0;
};

bool Cold() {
  const char* cold = std::getenv("COLD");
  return cold != nullptr && std::strcmp(cold, "1") == 0;
}

void DropCaches() {
  ::sync();
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::write(fd, "3", 1) != 1) Fail("drop_caches (COLD=1 needs root)");
  ::close(fd);
}

Measure RunOnce(const char* tarvel, const std::string& root) {
  if (Cold()) DropCaches();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    if (tarvel == nullptr) _exit(FloorWalk(root.c_str()));
    ::execl(tarvel, tarvel, "-r", root.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4");
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return {usage.ru_maxrss, elapsed.count(), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

Measure Best(const char* tarvel, const std::string& root, int runs) {
  Measure best = RunOnce(tarvel, root);
  for (int run = 1; run < runs; ++run) {
    const Measure next = RunOnce(tarvel, root);
    if (next.seconds < best.seconds) best.seconds = next.seconds;
    if (next.peak_rss_kib > best.peak_rss_kib) best.peak_rss_kib = next.peak_rss_kib;
    if (next.status != 0) best.status = next.status;
  }
  return best;
}

bool Report(const char* tarvel, const char* label, const std::string& root, int runs) {
  const Measure tool = Best(tarvel, root, runs);
  const Measure floor = Best(nullptr, root, runs);
  constexpr long kTargetKib = 8192;
  std::printf("%-5s %-14s tarvel %8ld KiB %8.3f s   floor %8ld KiB %8.3f s   time x%.2f   %s\n",
              Cold() ? "cold" : "warm", label, tool.peak_rss_kib, tool.seconds, floor.peak_rss_kib, floor.seconds,
              floor.seconds > 0 ? tool.seconds / floor.seconds : 0.0,
              tool.status != 0                  ? "FAILED (exit status)"
              : tool.peak_rss_kib <= kTargetKib ? "ok"
                                                : "OVER 8 MiB");
  std::fflush(stdout);
  return tool.status == 0 && tool.peak_rss_kib <= kTargetKib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tarvel_walk_memory TARVEL [DEPTH...]\n");
    return 2;
  }
  const char* runs_text = std::getenv("RUNS");
  const int runs = runs_text != nullptr && std::atoi(runs_text) > 0 ? std::atoi(runs_text) : 3;
  std::vector<int> depths;
  for (int i = 2; i < argc; ++i) depths.push_back(std::atoi(argv[i]));
  if (depths.empty()) depths.push_back(20000);

  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp != nullptr ? tmp : "/tmp") + "/tarvel-walk.XXXXXX";
  if (::mkdtemp(work.data()) == nullptr) Fail("mkdtemp");
  const int work_fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (work_fd < 0) Fail("open");

  bool ok = true;
  {
    const int comb = MakeAndOpen(work_fd, "comb");
    BuildComb(comb);
    ::close(comb);
    ok &= Report(argv[1], "comb 100,100", work + "/comb", runs);
  }
  for (const int depth : depths) {
    const std::string name = "chain" + std::to_string(depth);
    const int chain = MakeAndOpen(work_fd, name.c_str());
    BuildChain(chain, depth);
    ::close(chain);
    ok &= Report(argv[1], ("chain " + std::to_string(depth)).c_str(), work + "/" + name, runs);
  }
  ::close(work_fd);
  // GNU rm removes trees of any depth (it works relative to open folders).
  const std::string remove = "rm -rf '" + work + "'";
  if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", work.c_str());
  return ok ? 0 : 1;
}
