#include "base/console.h"

#include <cerrno>
#include <cstdarg>
#include <optional>
#include <string>

namespace sonlink {
namespace {

bool (*terminal_test)(int descriptor) = nullptr;

// What standard output and error are, asked once: a stream does not change
// what it is during a run, and every name printed asks.
std::optional<bool> terminal_answers[3];

bool is_terminal(int descriptor) {
  if (terminal_test == nullptr) return false;
  std::optional<bool>& answer = terminal_answers[descriptor];
  if (!answer) answer = terminal_test(descriptor);
  return *answer;
}

bool stdout_failed = false;

[[noreturn]] void fail_stdout() {
  const int error_number = errno;
  stdout_failed = true;
  fail_system("standard output", error_number);
}

}  // namespace

void out(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) fail_stdout();
}

void outf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = std::vfprintf(stdout, format, args);
  va_end(args);
  if (written < 0) fail_stdout();
}

void out_flush() {
  if (std::fflush(stdout) != 0) fail_stdout();
}

void err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void errf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

bool stdout_is_terminal() {
  return is_terminal(1);
}

bool stderr_is_terminal() {
  return is_terminal(2);
}

void set_terminal_test(bool (*is_terminal)(int descriptor)) {
  terminal_test = is_terminal;
  for (std::optional<bool>& answer : terminal_answers)
    answer.reset();
}

bool answer_is_yes() {
  // A terminal shows buffered progress before the user answers.
  std::fflush(stdout);
  // Unbuffered, so that exactly the one byte of the answer is taken from the input.
  static const bool unbuffered = std::setvbuf(stdin, nullptr, _IONBF, 0) == 0;
  (void)unbuffered;
  int answer;
  do {
    std::clearerr(stdin);
    answer = std::getc(stdin);
  } while (answer == EOF && std::ferror(stdin) && errno == EINTR);
  return answer == 'y';
}

void print_failure(const Failure& failure, std::string_view prefix) {
  if (!failure.stdout_text.empty() && !stdout_failed) {
    std::fwrite(failure.stdout_text.data(), 1, failure.stdout_text.size(), stdout);
    std::fflush(stdout);  // a later failure of standard output is reported at the end
  }
  if (failure.message.empty()) return;
  std::string text(prefix);
  text += failure.message;
  err(text);
}

void finish_stdout(int& status, std::string_view prefix) {
  if (stdout_failed) return;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    print_failure(Failure{FAILURE_STATUS, system_error_text("standard output", errno), {}}, prefix);
    status = FAILURE_STATUS;
  }
}

}  // namespace sonlink
