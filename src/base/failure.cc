#include "base/failure.h"

#include <cstring>

namespace sonlink {

namespace {

ErrorTextSource error_text_source = nullptr;

}  // namespace

void set_error_text_source(ErrorTextSource source) {
  error_text_source = source;
}

std::string system_error_text(std::string_view name, int error_number) {
  std::string text(name);
  text += ": ";
  text += error_text_source != nullptr ? error_text_source(error_number)
                                       : std::string(std::strerror(error_number));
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
