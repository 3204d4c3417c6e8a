#include "base/console.h"

#include <cerrno>
#include <cstdarg>
#include <string>

namespace sonlink {
namespace {

bool (*terminal_test)(int descriptor) = nullptr;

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
  return terminal_test != nullptr && terminal_test(1);
}

bool stderr_is_terminal() {
  return terminal_test != nullptr && terminal_test(2);
}

void set_terminal_test(bool (*is_terminal)(int descriptor)) {
  terminal_test = is_terminal;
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
