// Stress of files that change underneath a scan (Linux): copies of
// assemblies in a folder, a second process that keeps cutting each copy
// short (in turn to 4 KiB and to lengths inside a page at one, two, three
// and four fifths of the file) and writing it back whole, and `tarvel -r`
// run over the folder again and again meanwhile. Give assemblies with
// metadata blocks of different sizes (copied whole up to 64 KiB, lazily a
// chunk at a time above, mapped above 64 MiB), so that each kind of block
// is cut while read. Counts the runs that died
// by a signal and the lines that no state of the files explains:
//   - a report line other than "N. <copy>: <the copy's own text>" with the
//     numbers in sequence;
//   - a standard error line other than a failure "IOException: Unexpected
//     stream end." (a block that came up short, copied or mapped, or a file
//     that changed under what was read of it) followed by the line that
//     names the copy and its location line, or "<copy>: <message>" for a
//     copy the reader met while it was cut short (its headers read short: a
//     true account of the file at that moment).
// Counts and prints the outcomes that are right too.
// Exits 1 when a run died by a signal or a wrong line was seen.
//
// Usage: tarvel_cut_stress TARVEL ASSEMBLY [RUNS [COPIES [ASSEMBLY...]]]
//        (300 runs, 16 copies of each assembly)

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

// One copy in the folder, with the bytes it is written back with.
struct Copy {
  std::string path;
  const std::string* content;
  const std::string* text;  // its report text, from a run before any change
};

// The lengths a copy is cut to, in turn: 4 KiB (its headers are left, its
// metadata is not), then inside a page at each fifth of the file. A cut
// inside a page leaves that page mapped with zeros past the new end, which
// read without a fault; a copied block read across a cut may hold zeros.
std::vector<off_t> CutLengths(const std::string& content) {
  std::vector<off_t> lengths{4096};
  for (size_t fifth = 1; fifth <= 4; ++fifth) lengths.push_back(static_cast<off_t>(content.size() / 5 * fifth + 77));
  return lengths;
}

// Cuts each copy short and writes it back whole, over and over, until killed.
[[noreturn]] void CutForever(const std::vector<Copy>& copies) {
  for (size_t round = 0;; ++round) {
    for (const Copy& copy : copies) {
      const std::vector<off_t> lengths = CutLengths(*copy.content);
      if (::truncate(copy.path.c_str(), lengths[round % lengths.size()]) != 0) continue;
      const int fd = ::open(copy.path.c_str(), O_WRONLY);
      if (fd < 0) continue;
      const std::string& content = *copy.content;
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
    std::fprintf(stderr, "usage: %s TARVEL ASSEMBLY [RUNS [COPIES [ASSEMBLY...]]]\n", argv[0]);
    return 2;
  }
  const std::string tool = argv[1];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 300;
  const int copy_count = argc > 4 ? std::atoi(argv[4]) : 16;
  std::vector<std::string> assemblies{argv[2]};
  for (int i = 5; i < argc; ++i) assemblies.emplace_back(argv[i]);

  char pattern[] = "/tmp/tarvel-cut-stress-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const std::string root = pattern;
  const std::string folder = root + "/tree";
  std::filesystem::create_directory(folder);
  // Stable storage: the copies point into these.
  std::vector<std::string> contents(assemblies.size());
  std::vector<std::string> texts(assemblies.size());
  std::vector<Copy> copies;
  size_t total_bytes = 0;
  for (size_t a = 0; a < assemblies.size(); ++a) {
    contents[a] = ReadAll(assemblies[a]);
    total_bytes += contents[a].size();
    for (int i = 0; i < copy_count; ++i) {
      copies.push_back(
          Copy{folder + "/copy" + std::to_string(a) + "-" + std::to_string(i) + ".dll", &contents[a], &texts[a]});
      std::ofstream(copies.back().path, std::ios::binary) << contents[a];
    }
    // The file's own text, from a run before anything changes.
    const Run pristine = RunTool(tool, {copies.back().path}, root);
    if (pristine.exit_status != 0 || pristine.output.size() < 3) {
      std::fprintf(stderr, "%s gives no report text\n", assemblies[a].c_str());
      return 2;
    }
    texts[a] = pristine.output.substr(0, pristine.output.size() - 2);
  }

  const pid_t cutter = ::fork();
  if (cutter == 0) CutForever(copies);

  int deaths = 0, wrong_lines = 0, cut_failures = 0, malformed_lines = 0, whole_runs = 0;
  std::string first_wrong;
  for (int run_index = 0; run_index < runs; ++run_index) {
    const Run run = RunTool(tool, {"-r", folder}, root);
    if (run.signal != 0) ++deaths;
    int number = 0;
    for (const std::string& line : Lines(run.output)) {
      bool known = false;
      ++number;
      for (const Copy& copy : copies) {
        known = known || line == std::to_string(number) + ". " + copy.path + ": " + *copy.text + "\r";
      }
      if (!known && ++wrong_lines == 1) first_wrong = "stdout: " + line;
    }
    const std::vector<std::string> error_lines = Lines(run.error);
    for (size_t i = 0; i < error_lines.size(); ++i) {
      const std::string& line = error_lines[i];
      if (line == "IOException: Unexpected stream end.\r" && i + 2 < error_lines.size() &&
          error_lines[i + 2].rfind("   at ", 0) == 0) {
        bool named = false;
        for (const Copy& copy : copies)
          named = named || error_lines[i + 1] == "   while inspecting '" + copy.path + "'\r";
        if (named) {
          ++cut_failures;
          i += 2;
          continue;
        }
      }
      bool malformed = false;
      for (const Copy& copy : copies) malformed = malformed || line.rfind(copy.path + ": ", 0) == 0;
      if (malformed) {
        ++malformed_lines;
      } else if (++wrong_lines == 1) {
        first_wrong = "stderr: " + line;
      }
    }
    if (run.signal == 0 && run.exit_status == 0 && static_cast<size_t>(number) == copies.size()) ++whole_runs;
  }
  ::kill(cutter, SIGKILL);
  ::waitpid(cutter, nullptr, 0);
  std::filesystem::remove_all(root);

  std::printf("runs %d, %zu copies of %zu assemblies (%zu bytes in all)\n", runs, copies.size(), assemblies.size(),
              total_bytes);
  std::printf("died by a signal: %d\n", deaths);
  std::printf("wrong lines: %d%s%s\n", wrong_lines, first_wrong.empty() ? "" : ", first: ", first_wrong.c_str());
  std::printf("ended with 'Unexpected stream end.': %d\n", cut_failures);
  std::printf("malformed-image lines for a copy met while cut short: %d\n", malformed_lines);
  std::printf("runs that reported every copy: %d\n", whole_runs);
  return deaths == 0 && wrong_lines == 0 ? 0 : 1;
}
