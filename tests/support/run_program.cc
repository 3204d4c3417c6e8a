#include "support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sonlink::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "sonlink-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string pattern_bytes(std::size_t length, std::uint32_t seed) {
  std::string bytes(length, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

std::uint32_t be32_at(const std::string& bytes, std::size_t pos) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(pos + i));
  }
  return value;
}

Child::Child(const std::string& executable, const std::vector<std::string>& args,
             const RunOptions& options) {
  std::string pattern = (fs::temp_directory_path() / "sonlink-io-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  io_ = pattern;
  const fs::path out_path = io_ / "stdout", err_path = io_ / "stderr";

  std::vector<std::string> argv_storage;
  argv_storage.push_back(options.argv0.value_or(executable));
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_storage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    dup2(pipe_fds[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    close(pipe_fds[1]);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const std::string& entry : options.env)
      putenv(const_cast<char*>(entry.c_str()));
    execv(executable.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[0]);
  input_ = pipe_fds[1];
  if (options.input) {
    send(*options.input);
    close_input();
  }
}

Child::~Child() {
  if (!waited_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  std::error_code ignored;
  fs::remove_all(io_, ignored);
}

void Child::send(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(input_, text.data() + done, text.size() - done);
    if (n <= 0) break;  // the child stopped reading
    done += static_cast<std::size_t>(n);
  }
}

void Child::close_input() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

bool Child::wait_for_err(const std::string& text, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    std::error_code ec;
    if (fs::exists(io_ / "stderr", ec) &&
        read_file(io_ / "stderr").find(text) != std::string::npos) {
      return true;
    }
    usleep(5000);
  }
  return false;
}

void Child::kill(int signal) {
  ::kill(pid_, signal);
}

RunResult Child::wait() {
  close_input();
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
  result.out = read_file(io_ / "stdout");
  result.err = read_file(io_ / "stderr");
  return result;
}

RunResult run_program(const std::string& executable, const std::vector<std::string>& args,
                      const RunOptions& options) {
  RunOptions with_input = options;
  if (!with_input.input) with_input.input = "";
  Child child(executable, args, with_input);
  return child.wait();
}

}  // namespace sonlink::testing
