/*
 * Sends program output through stdio and takes answers straight from the input descriptor. A
 * failed write to standard output sets a flag and leaves through fail_system; finish_stdout,
 * called last, uses that flag to avoid a second report.
 */
#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "cli/run_end.h"

namespace sonlink {
namespace {

bool stdout_failed = false;

[[noreturn]] void fail_stdout() {
  stdout_failed = true;
  fail_system("standard output");
}

}  // namespace

void finish_stdout(int& status) {
  if (stdout_failed) return;
  // A flush can succeed although an earlier write failed, so the stream's error indicator is
  // tested too.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_system("standard output");
    status = FAILURE_STATUS;
  }
}

void out(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    fail_stdout();
  }
}

void outf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = std::vfprintf(stdout, format, args);
  va_end(args);
  if (written < 0) {
    fail_stdout();
  }
}

void out_flush() {
  if (std::fflush(stdout) != 0) {
    fail_stdout();
  }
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

bool answer_is_yes() {
  // A terminal shows buffered progress before the user answers.
  std::fflush(stdout);
  // read takes one byte and leaves the rest for the next question, where a buffered stream could
  // swallow more. At end of input got is 0, which counts as no.
  char answer = 0;
  ssize_t got;
  do {
    got = read(STDIN_FILENO, &answer, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1 && answer == 'y';
}

}  // namespace sonlink
