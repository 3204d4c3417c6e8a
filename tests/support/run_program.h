// Running a built executable as a child process for end-to-end tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonlink::testing {

// The programs under test: those named by the environment variables
// SONLINK_EXE and SONPART_EXE when they are set (wrappers that run the
// Windows build under Wine, for instance), else the ones of this build.
const char* sonlink_exe();
const char* sonpart_exe();
#define SONLINK_EXE ::sonlink::testing::sonlink_exe()
#define SONPART_EXE ::sonlink::testing::sonpart_exe()

// True when the programs under test are the Windows build
// (SONLINK_TEST_TARGET=windows).
bool testing_windows_build();

// `path` with '/' as the programs under test show it: with '\' on Windows.
std::string shown_path(std::string path);

// Skips the current test on the Windows build, giving the reason.
#define SKIP_ON_WINDOWS(reason) \
  if (::sonlink::testing::testing_windows_build()) GTEST_SKIP() << (reason)

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status 0..255, or -1 when killed by a signal
  int signal = 0;   // the signal that ended the child, if any
};

struct RunOptions {
  std::filesystem::path cwd;
  std::optional<std::string> input;  // standard input; nullopt: empty (end of input at once)
  std::optional<std::string> argv0;  // argument 0; defaults to the executable's path
  std::vector<std::string> env;      // extra NAME=value entries
  std::vector<int> closed_fds;       // descriptors the child starts without (0, 1 or 2)
  // Standard output is a pipe that is already full: the child blocks at its
  // first write there and goes on only when wait() drains the pipe.
  bool hold_stdout = false;
  bool stdout_terminal = false;     // standard output is a pseudo-terminal (no output processing)
  bool stderr_terminal = false;     // standard error is another one
  bool stdout_closed_pipe = false;  // standard output is a pipe that nobody reads any more
  // Standard input, output and error are one pseudo-terminal, as in a
  // terminal window: under Wine, a console of the program's own. send()
  // types on it; its output is the terminal's.
  bool console = false;
};

RunResult run_program(const std::string& executable, const std::vector<std::string>& args,
                      const RunOptions& options);

// A child that runs while the test talks to it through a standard input pipe.
// Its standard output and error are collected in files.
class Child {
 public:
  Child(const std::string& executable, const std::vector<std::string>& args,
        const RunOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(const std::string& text);
  void close_input();
  // Waits until standard error holds `text` (or the child ended); true if it does.
  bool wait_for_err(const std::string& text, int timeout_ms = 10000);
  // The same for standard output (not a held one); true if it does.
  bool wait_for_out(const std::string& text, int timeout_ms = 10000);
  // The same for the text of a console (RunOptions::console).
  bool wait_for_console(const std::string& text, int timeout_ms = 30000);
  // True while the child has not ended.
  bool running();
  void kill(int signal);
  RunResult wait();
  int pid() const { return pid_; }

 private:
  std::filesystem::path io_;
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;        // read end of a held pipe or the terminal's master side
  int error_output_ = -1;  // the master side of standard error's terminal
  std::size_t filler_ = 0;
  bool console_ = false;
  std::string terminal_;  // what the console showed so far
  bool waited_ = false;
};

// The text that Wine's console draws on a terminal, without its cursor
// sequences: what a user reads in the window.
std::string console_text(const std::string& drawn);

// Polls until `condition` holds, at most 10 s; true if it came to hold.
bool wait_until(const std::function<bool()>& condition);

// The pid of the process that the (single-threaded) process `parent` started.
int child_of(int parent);

// What descriptor `fd` of the process refers to ("" when it is closed).
std::string descriptor_target(int pid, int fd);

// A fresh directory under the system's temporary directory (or under
// `parent`), removed at the end.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A run under strace that stops at the `when`th `syscalls` call (on `path`,
// an absolute path as the run names it, if one is given) until resume().
// strace counts each thread's calls apart: every thread stops at its own
// `when`th call, and resume() continues them all.
class StoppedRun {
 public:
  StoppedRun(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opts,
             const std::string& syscalls, const std::filesystem::path& path = {}, int when = 1);
  ~StoppedRun();
  StoppedRun(const StoppedRun&) = delete;
  StoppedRun& operator=(const StoppedRun&) = delete;
  // Waits until the run stops at the chosen call; false if it never does.
  // strace notes the stop once the process is in it.
  bool wait_for_stop();
  int pid() const { return traced_; }
  RunResult resume();

 private:
  TempDir log_dir_;
  std::filesystem::path trace_;
  std::unique_ptr<Child> strace_;
  int traced_ = -1;
};

// Whether strace can trace here (it needs ptrace, which a container may forbid).
bool can_trace();

// A run under strace, followed into its threads, with the given -e
// expressions (such as "inject=pread64:error=EIO:when=3"), limited to the
// calls on `path` (an absolute path as the run names it) if one is given.
// `calls` counts the lines in the trace that show a call of `counted`.
struct TracedRun {
  RunResult result;
  int calls = 0;
};
TracedRun run_traced(const std::string& exe, const std::vector<std::string>& args,
                     const RunOptions& opts, const std::vector<std::string>& expressions,
                     const std::filesystem::path& path = {}, const std::string& counted = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Deterministic filler bytes of the given length.
std::string pattern_bytes(std::size_t length, std::uint32_t seed);

std::uint32_t be32_at(const std::string& bytes, std::size_t pos);

// The CRC-32 of all of `bytes` in one pass.
std::uint32_t crc_of(const std::string& bytes);

// A descriptor closed at the end of its scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace sonlink::testing
