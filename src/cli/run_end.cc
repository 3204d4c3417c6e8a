/*
 * Carries failure messages to standard error and ends runs by exception. The fail functions build
 * on report, which adds the shared prefix, and then on end_run, which throws RunEnd.
 */
#include "cli/run_end.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace sonlink {
namespace {

std::string message_prefix;

}  // namespace

void set_message_prefix(std::string_view prefix) {
  message_prefix = prefix;
}

void report(std::string_view message) {
  std::string text = message_prefix;
  text += message;
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void end_run(int status) {
  throw RunEnd{status};
}

void fail(std::string_view message) {
  report(message);
  end_run(FAILURE_STATUS);
}

void fail_system(std::string_view name) {
  // errno is read before any text is built, since later library calls could change it.
  fail_system(name, errno);
}

std::string system_error_text(std::string_view name, int error_number) {
  std::string text(name);
  text += ": ";
  text += std::strerror(error_number);
  text += '\n';
  return text;
}

void report_system(std::string_view name) {
  report(system_error_text(name, errno));
}

void fail_system(std::string_view name, int error_number) {
  fail(system_error_text(name, error_number));
}

}  // namespace sonlink
