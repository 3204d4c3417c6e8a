#include "base/failure.h"

#include <cstring>

namespace sonlink {

std::string system_error_text(std::string_view name, int error_number) {
  std::string text(name);
  text += ": ";
  text += std::strerror(error_number);
  text += '\n';
  return text;
}

void fail(std::string message) {
  throw Failure{FAILURE_STATUS, std::move(message), {}};
}

void fail_system(std::string_view name, int error_number) {
  fail(system_error_text(name, error_number));
}

}  // namespace sonlink
