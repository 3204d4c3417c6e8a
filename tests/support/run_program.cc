/*
 * Runs programs as child processes and collects their exit status and output. Child forks and
 * executes one program whose output goes to files in a temporary directory, or to a pipe or
 * terminal that the test reads; the waiting methods watch that output while the child runs, and
 * wait() ends the input, drains what is left and reaps the child. run_program does all this in one
 * call. StoppedRun and run_traced start the program through strace, the first to halt it at a
 * chosen system call, the second to count calls or apply strace expressions.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sonlink::testing {

namespace fs = std::filesystem;

namespace {

const char* from_environment(const char* variable, const char* built) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty counts as unset.
  return value != nullptr && *value != '\0' ? value : built;
}

}  // namespace

const char* sonlink_exe() {
  return from_environment("SONLINK_EXE", SONLINK_BUILT_EXE);
}

const char* sonpart_exe() {
  return from_environment("SONPART_EXE", SONPART_BUILT_EXE);
}

bool testing_windows_build() {
  const char* target = std::getenv("SONLINK_TEST_TARGET");
  return target != nullptr && std::string_view(target) == "windows";
}

std::string shown_path(std::string path) {
  if (testing_windows_build()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

namespace {

// A pipe whose buffer is full; returns its write end, sets the read end and
// the number of bytes already in it.
int full_pipe(int& read_end, std::size_t& filled) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, '#');
  ssize_t n;
  // The write end does not block here, so the loop stops with an error once the buffer is full
  // instead of hanging.
  while ((n = write(fds[1], block.data(), block.size())) > 0)
    filled += static_cast<std::size_t>(n);
  // Blocking again: the child shares this setting, and its first write must wait for a reader
  // rather than fail with EAGAIN.
  fcntl(fds[1], F_SETFL, 0);
  read_end = fds[0];
  return fds[1];
}

// A pseudo-terminal that passes output through unchanged, wide enough that
// no line of the programs wraps; returns its terminal side and sets the
// master side.
int open_terminal(int& master) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  termios settings;
  tcgetattr(terminal, &settings);
  // With output processing on, the terminal could turn each \n into \r\n.
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(terminal, TCSANOW, &settings);
  const winsize size{60, 200, 0, 0};
  ioctl(terminal, TIOCSWINSZ, &size);
  return terminal;
}

}  // namespace

Child::Child(const std::string& executable, const std::vector<std::string>& args,
             const RunOptions& options) {
  std::string pattern = (fs::temp_directory_path() / "sonlink-io-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  io_ = pattern;
  const fs::path out_path = io_ / "stdout", err_path = io_ / "stderr";

  std::vector<std::string> argv_storage;
  argv_storage.push_back(options.argv0.value_or(executable));
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  // These pointers lead into argv_storage, which must be complete before they are taken and must
  // not change until execv.
  std::vector<char*> argv;
  for (std::string& arg : argv_storage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  int child_out = -1;
  if (options.hold_stdout) child_out = full_pipe(output_, filler_);
  if (options.stdout_terminal || options.console) child_out = open_terminal(output_);
  const int child_err = options.stderr_terminal ? open_terminal(error_output_) : -1;
  if (options.stdout_closed_pipe) {
    int closed[2];
    if (pipe(closed) != 0) throw std::runtime_error("pipe failed");
    // With no reader left before the child starts, its first write to standard output meets a
    // broken pipe.
    close(closed[0]);
    child_out = closed[1];
  }
  console_ = options.console;
  // Created here, not in the child: a child killed at once still leaves both.
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) throw std::runtime_error("cannot create the output files");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // On a console all three streams are the same terminal, and the input pipe goes unused. The
    // dup2 calls must come before closefrom, which closes their sources.
    dup2(console_ ? child_out : pipe_fds[0], 0);
    dup2(child_out >= 0 ? child_out : out, 1);
    dup2(console_ ? child_out : child_err >= 0 ? child_err : err, 2);
    // This also closes the inherited write end of the child's own input pipe; if that stayed open,
    // the child would never see the end of its input.
    closefrom(3);  // the child starts with no descriptor but 0, 1 and 2, as from a shell
    std::signal(SIGPIPE, SIG_DFL);  // as from a shell
    for (int fd : options.closed_fds)
      close(fd);
    // Status 126 means the directory could not be entered, 127 that the program could not be
    // executed. _exit leaves without flushing stream buffers copied from the test process. The
    // directory changes first, so a relative executable path is looked up from cwd.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const std::string& entry : options.env)
      putenv(const_cast<char*>(entry.c_str()));
    execv(executable.c_str(), argv.data());
    _exit(127);
  }
  // The parent drops its copies of the child's ends. With child_out still open here, wait() would
  // never see the end of the output; with the read end of the input open, send() could block on a
  // child that is gone.
  close(pipe_fds[0]);
  close(out);
  close(err);
  if (child_out >= 0) close(child_out);
  if (child_err >= 0) close(child_err);
  input_ = pipe_fds[1];
  // Given input is written whole and then closed, so an empty string means end of input at once.
  // Without it the pipe stays open for send() until close_input() or wait().
  if (options.input) {
    send(*options.input);
    close_input();
  }
}

Child::~Child() {
  // SIGKILL ends even a stopped child. wait() then reaps it and reads the files in io_, so the
  // directory may be removed only afterwards.
  if (!waited_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (output_ >= 0) close(output_);
  if (error_output_ >= 0) close(error_output_);
  std::error_code ignored;
  fs::remove_all(io_, ignored);
}

void Child::send(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, hence the loop. On a console, text written to the
    // master side reaches the child as typed input.
    ssize_t n = write(console_ ? output_ : input_, text.data() + done, text.size() - done);
    if (n <= 0) break;  // the child stopped reading
    done += static_cast<std::size_t>(n);
  }
}

void Child::close_input() {
  // May be called again: wait() does so even when the constructor has already closed the pipe.
  if (input_ >= 0) close(input_);
  input_ = -1;
}

namespace {

bool wait_for_text(const fs::path& file, const std::string& text, int timeout_ms) {
  // Only the sleeps are counted, not the time spent reading: a limit of 1000 ms means up to 200
  // looks at the whole file.
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    std::error_code ec;
    if (fs::exists(file, ec) && read_file(file).find(text) != std::string::npos) return true;
    usleep(5000);
  }
  return false;
}

}  // namespace

bool Child::wait_for_err(const std::string& text, int timeout_ms) {
  return wait_for_text(io_ / "stderr", text, timeout_ms);
}

bool Child::wait_for_out(const std::string& text, int timeout_ms) {
  // Sees only output that goes to the file. With standard output on a terminal or a pipe the file
  // stays empty and this times out.
  return wait_for_text(io_ / "stdout", text, timeout_ms);
}

bool Child::wait_for_console(const std::string& text, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    // The whole text read so far is converted anew each round, because a control sequence may be
    // cut between two reads. Text found by an earlier call therefore matches again.
    if (console_text(terminal_).find(text) != std::string::npos) return true;
    pollfd ready{output_, POLLIN, 0};
    if (poll(&ready, 1, 5) <= 0) continue;
    char block[4096];
    const ssize_t n = read(output_, block, sizeof block);
    if (n <= 0) return false;  // the child ended
    // These bytes are gone from the terminal, so they are kept for wait(), which puts them in
    // front of what it drains.
    terminal_.append(block, static_cast<std::size_t>(n));
  }
  return false;
}

bool Child::running() {
  if (waited_) return false;
  siginfo_t info{};
  // WNOWAIT leaves an ended child to be reaped, so wait() can still fetch its status. With
  // WNOHANG, a si_pid still at 0 means that the child has not ended.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

void Child::kill(int signal) {
  ::kill(pid_, signal);
}

RunResult Child::wait() {
  // A child that reads to the end of its input could otherwise never finish. On a console this
  // closes only the unused pipe.
  close_input();
  // Read until every writer is gone (a terminal reports that as EIO), from
  // both at once, so that a child blocked on one is never waited for on the other.
  std::string drained, drained_err;
  // Noted before the loop, which sets the descriptors to -1 as they end.
  const bool captured = output_ >= 0, captured_err = error_output_ >= 0;
  std::vector<std::pair<int*, std::string*>> open_ends;
  if (captured) open_ends.emplace_back(&output_, &drained);
  if (captured_err) open_ends.emplace_back(&error_output_, &drained_err);
  while (!open_ends.empty()) {
    std::vector<pollfd> fds;
    fds.reserve(open_ends.size());
    for (const auto& [fd, text] : open_ends)
      fds.push_back(pollfd{*fd, POLLIN, 0});
    // After an interrupted poll all revents are still 0, so the round below does nothing and poll
    // is called again.
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    // Backwards, so that erasing an end does not shift those still to be visited: fds[i] and
    // open_ends[i] keep belonging together.
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      char block[65536];
      const ssize_t n = read(*open_ends[i].first, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        open_ends[i].second->append(block, static_cast<std::size_t>(n));
        continue;
      }
      close(*open_ends[i].first);
      *open_ends[i].first = -1;
      open_ends.erase(open_ends.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  int wstatus = 0;
  while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  RunResult result;
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  // The filler that full_pipe wrote comes out first and is cut off: after 4096 bytes of filler,
  // "abc" from the child gives "abc".
  result.out = captured ? terminal_ + drained.substr(filler_) : read_file(io_ / "stdout");
  result.err = captured_err ? drained_err : read_file(io_ / "stderr");
  return result;
}

StoppedRun::StoppedRun(const std::string& exe, const std::vector<std::string>& args,
                       const RunOptions& opts, const std::string& syscalls,
                       const std::filesystem::path& path, int when)
    : trace_(log_dir_ / "trace") {
  // The log goes to a file of its own, so that standard error holds what the program writes. -f
  // follows threads and child processes, and -P keeps to calls that concern the path.
  std::vector<std::string> strace_args = {"-f", "-o", trace_.string()};
  if (!path.empty()) strace_args.insert(strace_args.end(), {"-P", path.string()});
  // For the syscall "rename" and a when of 2 this reads "inject=rename:signal=SIGSTOP:when=2": the
  // program is stopped at its second rename.
  const std::string inject = "inject=" + syscalls + ":signal=SIGSTOP:when=" + std::to_string(when);
  strace_args.insert(strace_args.end(), {"-e", "trace=" + syscalls, "-e", inject, exe});
  strace_args.insert(strace_args.end(), args.begin(), args.end());
  // LeakSanitizer cannot work in a traced process (sanitizer builds).
  RunOptions traced = opts;
  traced.env.emplace_back("LSAN_OPTIONS=detect_leaks=0");
  strace_ = std::make_unique<Child>("/usr/bin/strace", strace_args, traced);
}

StoppedRun::~StoppedRun() {
  // Killing strace alone could leave the stopped program behind. This runs before the member
  // strace_ is destroyed, which ends strace itself.
  if (traced_ > 0) ::kill(traced_, SIGKILL);
}

bool StoppedRun::wait_for_stop() {
  const bool stopped = wait_until([&] {
    std::error_code ec;
    return std::filesystem::exists(trace_, ec) &&
           read_file(trace_).find("--- stopped by SIGSTOP ---") != std::string::npos;
  });
  // The program is strace's child. It is looked up even after a timeout, so that the destructor
  // can still kill it.
  traced_ = child_of(strace_->pid());
  return stopped && traced_ > 0;
}

RunResult StoppedRun::resume() {
  // strace counts the calls of each thread apart: a worker thread may stop
  // at its own call of that number later, and is continued as well.
  std::atomic<bool> ended{false};
  const int traced = traced_;
  std::thread continuer([&ended, traced] {
    while (!ended.load()) {
      ::kill(traced, SIGCONT);
      usleep(20000);
    }
  });
  RunResult r = strace_->wait();
  ended.store(true);
  continuer.join();
  // The process has ended and its number may be given to another, so the destructor must not
  // signal it.
  traced_ = -1;
  return r;
}

TracedRun run_traced(const std::string& exe, const std::vector<std::string>& args,
                     const RunOptions& opts, const std::vector<std::string>& expressions,
                     const std::filesystem::path& path, const std::string& counted) {
  const TempDir log_dir;
  const fs::path trace = log_dir / "trace";
  std::vector<std::string> strace_args = {"-f", "-o", trace.string()};
  if (!path.empty()) strace_args.insert(strace_args.end(), {"-P", path.string()});
  for (const std::string& expression : expressions)
    strace_args.insert(strace_args.end(), {"-e", expression});
  strace_args.push_back(exe);
  strace_args.insert(strace_args.end(), args.begin(), args.end());
  RunOptions traced = opts;
  traced.env.emplace_back("LSAN_OPTIONS=detect_leaks=0");
  TracedRun run;
  run.result = run_program("/usr/bin/strace", strace_args, traced);
  if (!counted.empty()) {
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      // The blank and the bracket make the name match whole: "open" does not count "openat(". A
      // call that strace logs in two parts counts once, as the "resumed" line has no bracket right
      // after the name.
      if (line.find(" " + counted + "(") != std::string::npos) ++run.calls;
    }
  }
  return run;
}

bool can_trace() {
  if (access("/usr/bin/strace", X_OK) != 0) {
    ADD_FAILURE() << "strace is missing: install the Debian package strace "
                     "(scripts/install-deps --tests installs it)";
    return false;
  }
  // Tried once per test process. Where strace is installed but fails to run a program, the result
  // is false without a test failure.
  static const bool works = [] {
    RunOptions options;
    return run_program("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}, options).status == 0;
  }();
  return works;
}

std::string console_text(const std::string& drawn) {
  std::string text;
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    if (drawn[k] == '\r') continue;
    if (drawn[k] != '\x1b' || k + 1 >= drawn.size() || drawn[k + 1] != '[') {
      text.push_back(drawn[k]);
      continue;
    }
    // A control sequence: ESC [ parameters final-letter. Only moving the
    // cursor forward (over blanks) leaves anything to read.
    std::size_t end = k + 2;
    while (end < drawn.size() && !std::isalpha(static_cast<unsigned char>(drawn[end])))
      ++end;
    // "a", ESC [3C, "b" gives "a   b"; ESC [C without a number moves by one blank; ESC [2J leaves
    // nothing.
    if (end < drawn.size() && drawn[end] == 'C') {
      const std::string count = drawn.substr(k + 2, end - k - 2);
      text.append(count.empty() ? 1 : std::stoul(count), ' ');
    }
    // The loop's own step then passes the final letter. A sequence cut off by the end of the text
    // ends the loop.
    k = end;
  }
  return text;
}

bool wait_until(const std::function<bool()>& condition) {
  // About 10 seconds of sleeping at most, with one last look after it; time spent in the condition
  // is not counted.
  for (int waited = 0; waited < 10000; waited += 2) {
    if (condition()) return true;
    usleep(2000);
  }
  return condition();
}

int child_of(int parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  int pid = -1;
  // The first child listed is taken. With no child, or no such process, the read fails and -1
  // remains.
  children >> pid;
  return pid;
}

std::string descriptor_target(int pid, int fd) {
  std::error_code ec;
  fs::path target =
      fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
  // Empty when the link cannot be read, as for a descriptor that is not open or a process that has
  // ended.
  return ec ? std::string() : target.string();
}

RunResult run_program(const std::string& executable, const std::vector<std::string>& args,
                      const RunOptions& options) {
  RunOptions with_input = options;
  // Unset input becomes empty input, so a program that reads finds the end at once instead of
  // waiting.
  if (!with_input.input) with_input.input = "";
  Child child(executable, args, with_input);
  return child.wait();
}

}  // namespace sonlink::testing
