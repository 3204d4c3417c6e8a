/*
 * Builds failure reports and throws them as Failure values. fail_system formats a name and an
 * error number with system_error_text and passes the text to fail, which throws. The two source
 * pointers are shared by all reports and stay null until they are installed; until then strerror
 * supplies the text and no name has a problem.
 */
#include "base/failure.h"
#include "base/shown_name.h"

#include <cstring>
#include <new>

namespace sonlink {

namespace {

ErrorTextSource error_text_source = nullptr;
NameProblemSource name_problem_source = nullptr;

}  // namespace

void set_error_text_source(ErrorTextSource source) {
  error_text_source = source;
}

void set_name_problem_source(NameProblemSource source) {
  name_problem_source = source;
}

std::string name_problem(std::string_view name) {
  return name_problem_source != nullptr ? name_problem_source(name) : "";
}

// A problem with the name takes the place of the error text, so error_number is then ignored. The
// name is escaped for display only; name_problem gets it unescaped.
std::string system_error_text(std::string_view name, int error_number) {
  std::string text = name_on_stderr(name);
  text += ": ";
  const std::string problem = name_problem(name);
  if (!problem.empty()) {
    text += problem;
  } else {
    text += error_text_source != nullptr ? error_text_source(error_number)
                                         : std::string(std::strerror(error_number));
  }
  text += '\n';
  return text;
}

Failure failure_of(const std::exception& exception) {
  if (dynamic_cast<const std::bad_alloc*>(&exception) != nullptr) {
    return Failure{FAILURE_STATUS, system_error_text("malloc", ENOMEM), {}};
  }
  return Failure{FAILURE_STATUS, "Error: " + std::string(exception.what()) + "\n", {}};
}

void fail(std::string message) {
  throw Failure{FAILURE_STATUS, std::move(message), {}};
}

void fail_system(std::string_view name, int error_number) {
  fail(system_error_text(name, error_number));
}

}  // namespace sonlink
