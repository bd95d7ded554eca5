// Several processes sharing one log through several roll-overs, each a
// log_writer (it lies beside this program) in one host tree: every line is
// kept whole, in exactly one file and in order; each roll-over happens once,
// and every rolled copy holds a full file.
#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxFileSize = 1048576;

fs::path ThisProgram() {
#ifdef _WIN32
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
#else
  return fs::read_symlink("/proc/self/exe");
#endif
}

#ifdef _WIN32
const char kWriterName[] = "log_writer.exe";
#else
const char kWriterName[] = "log_writer";
#endif

std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
  return text;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the programs given, all at once, and waits for them; their exit codes.
std::vector<int> RunAll(const std::vector<std::vector<std::string>>& commands) {
  std::vector<int> codes;
#ifdef _WIN32
  std::vector<PROCESS_INFORMATION> started;
  for (const auto& command : commands) {
    std::string line;
    for (const std::string& word : command) line += "\"" + word + "\" ";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
      codes.push_back(-1);
      continue;
    }
    started.push_back(process);
  }
  for (PROCESS_INFORMATION& process : started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    codes.push_back(static_cast<int>(code));
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
  }
#else
  std::vector<pid_t> started;
  for (const auto& command : commands) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      codes.push_back(-1);
      continue;
    }
    started.push_back(pid);
  }
  for (pid_t pid : started) {
    int status = 0;
    waitpid(pid, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
#endif
  return codes;
}

// Host/bin/log_writer with plugin.ini at level 600, and Host/Logs/.
class SharedLogTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("shared_log_test." + std::to_string(std::time(nullptr)) + "." +
             std::to_string(reinterpret_cast<std::uintptr_t>(this) & 0xffff));
    fs::create_directories(root_ / "Host/bin");
    fs::create_directories(Day());
    fs::copy_file(ThisProgram().parent_path() / kWriterName, root_ / "Host/bin" / kWriterName);
    std::ofstream(root_ / "Host/bin/plugin.ini") << "[Common]\nLogLevel=600\n";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path Day() const { return root_ / "Host/Logs" / Today(); }
  fs::path Log(int copy = 0) const {
    return Day() / (copy == 0 ? "log_writer.log" : "log_writer.log." + std::to_string(copy));
  }

  // `writers` processes writing `lines` lines each; the mean time per line
  // of each, in nanoseconds.
  std::vector<double> Write(int writers, int lines) {
    std::vector<std::vector<std::string>> commands;
    for (int id = 0; id < writers; ++id) {
      commands.push_back({(root_ / "Host/bin" / kWriterName).string(), std::to_string(id),
                          std::to_string(lines),
                          (root_ / ("timing." + std::to_string(id))).string()});
    }
    for (int code : RunAll(commands)) EXPECT_EQ(code, 0);
    std::vector<double> timings;
    for (int id = 0; id < writers; ++id) {
      double ns = 0;
      std::ifstream(root_ / ("timing." + std::to_string(id))) >> ns;
      timings.push_back(ns);
    }
    return timings;
  }

  fs::path root_;
};

// A file of whole filler lines of about `size` bytes, its lines marked.
void WriteFiller(const fs::path& path, const std::string& mark, std::uintmax_t size) {
  std::ofstream out(path, std::ios::binary);
  const std::string line = mark + std::string(99 - mark.size(), '-') + "\n";
  for (std::uintmax_t written = 0; written + line.size() <= size; written += line.size()) {
    out << line;
  }
}

// Starting from a log just below the size with five older copies, as a day
// of use leaves it: four writers through several roll-overs.
TEST_F(SharedLogTest, WritersThroughSeveralRollOversKeepEveryLineOnceInOrder) {
  WriteFiller(Log(), "current", kMaxFileSize - 1000);
  for (int copy = 1; copy <= 5; ++copy) {
    WriteFiller(Log(copy), "old" + std::to_string(copy), kMaxFileSize);
  }
  const int writers = 4;
  const int lines = 4000;
  const std::vector<double> timings = Write(writers, lines);

  // The files from the oldest to the newest, and how many roll-overs made
  // new copies: those that begin with the old current file's lines or the
  // writers'.
  std::vector<std::uintmax_t> sizes;
  int rollOvers = 0;
  for (int copy = 1; copy <= 5; ++copy) {
    const std::string head = ReadAll(Log(copy)).substr(0, 7);
    if (head.empty() || head.rfind("old", 0) == 0) break;
    ++rollOvers;
  }
  ASSERT_GE(rollOvers, 1);
  // The older copies moved down by as many places, the oldest deleted.
  for (int copy = rollOvers + 1; copy <= 5; ++copy) {
    EXPECT_EQ(ReadAll(Log(copy)).substr(0, 4), "old" + std::to_string(copy - rollOvers))
        << "copy " << copy;
  }

  std::string text;
  for (int copy = rollOvers; copy >= 0; --copy) {
    std::error_code missing;
    const std::uintmax_t size = fs::file_size(Log(copy), missing);
    sizes.push_back(missing ? 0 : size);
    if (copy > 0) {
      EXPECT_GE(size, kMaxFileSize) << "copy " << copy;
    }
    text += ReadAll(Log(copy));
  }
  EXPECT_LT(fs::file_size(Log()), kMaxFileSize);

  // Every writer's lines, each whole and once, in the order written.
  std::map<int, int> next;
  std::size_t whole = 0, broken = 0, outOfOrder = 0, current = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("current", 0) == 0) {
      ++current;
      continue;
    }
    int id = -1, seq = -1;
    const std::size_t at = line.find(": INFO [");
    const std::size_t message = line.find("writer ");
    if (at == std::string::npos || message == std::string::npos ||
        std::sscanf(line.c_str() + message, "writer %d line %d", &id, &seq) != 2 ||
        line.size() != message + 7 + 1 + 6 + 6 + 1 + 120 + (id >= 10 ? 1 : 0) ||
        line.find(std::string(120, '.')) == std::string::npos) {
      ++broken;
      continue;
    }
    ++whole;
    if (seq != next[id]) ++outOfOrder;
    next[id] = seq + 1;
  }
  std::cout << "writers " << writers << " lines each " << lines << ": roll-overs " << rollOvers
            << ", lines kept " << whole << " of " << writers * lines << ", broken " << broken
            << ", out of order " << outOfOrder << ", sizes (oldest first)";
  for (std::uintmax_t size : sizes) std::cout << " " << size;
  std::cout << ", ns per line";
  for (double ns : timings) std::cout << " " << static_cast<long>(ns);
  std::cout << std::endl;
  EXPECT_EQ(whole, static_cast<std::size_t>(writers * lines));
  EXPECT_EQ(broken, 0u);
  EXPECT_EQ(outOfOrder, 0u);
  EXPECT_EQ(current, (kMaxFileSize - 1000) / 100);
}

// One writer alone, for the per-line time without contention.
TEST_F(SharedLogTest, OneWriterRollsOverEachFullFileOnce) {
  const std::vector<double> timings = Write(1, 16000);
  std::cout << "one writer: ns per line " << static_cast<long>(timings[0]) << std::endl;
  int copies = 0;
  while (copies < 5 && fs::exists(Log(copies + 1))) ++copies;
  EXPECT_GE(copies, 1);
  EXPECT_LT(fs::file_size(Log()), kMaxFileSize);
  for (int copy = 1; copy <= copies; ++copy) {
    EXPECT_GE(fs::file_size(Log(copy)), kMaxFileSize);
  }
}

}  // namespace
