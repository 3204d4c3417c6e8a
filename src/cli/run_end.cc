#include "cli/run_end.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace sonlink {

void end_run(int status) {
  throw RunEnd{status};
}

void fail(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  end_run(FAILURE_STATUS);
}

void fail_system(std::string_view name) {
  fail_system(name, errno);
}

void fail_system(std::string_view name, int error_number) {
  std::string report(name);
  report += ": ";
  report += std::strerror(error_number);
  report += '\n';
  fail(report);
}

}  // namespace sonlink
