// Stress of files that change underneath a scan (Linux): copies of one
// assembly in a folder, a second process that keeps cutting each copy short
// (in turn to 4 KiB and to a length inside a page, four fifths in) and
// writing it back whole, and `tarvel -r` run over the folder again and
// again meanwhile. Counts the runs that died by a signal and the
// lines that no state of the files explains:
//   - a report line other than "N. <copy>: <the file's own text>" with the
//     numbers in sequence;
//   - a standard error line other than a failure "IOException: Unexpected
//     stream end." (a block that came up short, copied or mapped) with its
//     location line, or "<copy>: <message>" for a copy the reader met while
//     it was cut short (its headers read short: a true account of the file
//     at that moment).
// Counts and prints the outcomes that are right too.
// Exits 1 when a run died by a signal or a wrong line was seen.
//
// Usage: tarvel_cut_stress TARVEL ASSEMBLY [RUNS [COPIES]]   (300 and 16)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Run {
  std::string output;
  std::string error;
  int exit_status = -1;
  int signal = 0;
};

Run RunTool(const std::string& tool, const std::vector<std::string>& arguments, const std::string& scratch) {
  const std::string out_path = scratch + "/out", err_path = scratch + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> storage{tool};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Run run;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.output = ReadAll(out_path);
  run.error = ReadAll(err_path);
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Cuts each copy short and writes it back whole, over and over, until
// killed. A cut inside a page leaves that page mapped with zeros past the
// new end, which read without a fault.
[[noreturn]] void CutForever(const std::vector<std::string>& copies, const std::string& content) {
  const off_t lengths[2] = {4096, static_cast<off_t>(content.size() / 5 * 4 + 77)};
  for (size_t round = 0;; ++round) {
    for (const std::string& copy : copies) {
      if (::truncate(copy.c_str(), lengths[round % 2]) != 0) continue;
      const int fd = ::open(copy.c_str(), O_WRONLY);
      if (fd < 0) continue;
      size_t done = 0;
      while (done < content.size()) {
        const ssize_t written = ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (written <= 0) break;
        done += static_cast<size_t>(written);
      }
      ::close(fd);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TARVEL ASSEMBLY [RUNS [COPIES]]\n", argv[0]);
    return 2;
  }
  const std::string tool = argv[1];
  const std::string content = ReadAll(argv[2]);
  const int runs = argc > 3 ? std::atoi(argv[3]) : 300;
  const int copy_count = argc > 4 ? std::atoi(argv[4]) : 16;

  char pattern[] = "/tmp/tarvel-cut-stress-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const std::string root = pattern;
  const std::string folder = root + "/tree";
  std::filesystem::create_directory(folder);
  std::vector<std::string> copies;
  for (int i = 0; i < copy_count; ++i) {
    copies.push_back(folder + "/copy" + std::to_string(i) + ".dll");
    std::ofstream(copies.back(), std::ios::binary) << content;
  }
  // The file's own text, from a run before anything changes.
  const Run pristine = RunTool(tool, {copies.front()}, root);
  if (pristine.exit_status != 0 || pristine.output.size() < 3) {
    std::fprintf(stderr, "the assembly gives no report text\n");
    return 2;
  }
  const std::string text = pristine.output.substr(0, pristine.output.size() - 2);

  const pid_t cutter = ::fork();
  if (cutter == 0) CutForever(copies, content);

  int deaths = 0, wrong_lines = 0, cut_failures = 0, malformed_lines = 0, whole_runs = 0;
  std::string first_wrong;
  for (int run_index = 0; run_index < runs; ++run_index) {
    const Run run = RunTool(tool, {"-r", folder}, root);
    if (run.signal != 0) ++deaths;
    int number = 0;
    for (const std::string& line : Lines(run.output)) {
      bool known = false;
      ++number;
      for (const std::string& copy : copies) {
        known = known || line == std::to_string(number) + ". " + copy + ": " + text + "\r";
      }
      if (!known && ++wrong_lines == 1) first_wrong = "stdout: " + line;
    }
    const std::vector<std::string> error_lines = Lines(run.error);
    for (size_t i = 0; i < error_lines.size(); ++i) {
      const std::string& line = error_lines[i];
      if (line == "IOException: Unexpected stream end.\r" && i + 1 < error_lines.size() &&
          error_lines[i + 1].rfind("   at ", 0) == 0) {
        ++cut_failures;
        ++i;
        continue;
      }
      bool malformed = false;
      for (const std::string& copy : copies) malformed = malformed || line.rfind(copy + ": ", 0) == 0;
      if (malformed) {
        ++malformed_lines;
      } else if (++wrong_lines == 1) {
        first_wrong = "stderr: " + line;
      }
    }
    if (run.signal == 0 && run.exit_status == 0 && number == copy_count) ++whole_runs;
  }
  ::kill(cutter, SIGKILL);
  ::waitpid(cutter, nullptr, 0);
  std::filesystem::remove_all(root);

  std::printf("runs %d, copies %d of %zu bytes\n", runs, copy_count, content.size());
  std::printf("died by a signal: %d\n", deaths);
  std::printf("wrong lines: %d%s%s\n", wrong_lines, first_wrong.empty() ? "" : ", first: ", first_wrong.c_str());
  std::printf("ended with 'Unexpected stream end.': %d\n", cut_failures);
  std::printf("malformed-image lines for a copy met while cut short: %d\n", malformed_lines);
  std::printf("runs that reported every copy: %d\n", whole_runs);
  return deaths == 0 && wrong_lines == 0 ? 0 : 1;
}
