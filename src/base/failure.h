// The one failure value. A failing step throws it; the entry that catches it
// prints it and turns its status into the exit status.
#pragma once

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

namespace sonlink {

// Exit status of every failure; the shell sees 255.
constexpr int FAILURE_STATUS = -1;

struct Failure {
  int status = FAILURE_STATUS;
  std::string message;  // for standard error; may be empty (a declined question)
  // Text that closes a progress line left open on standard output; printed
  // there before the message.
  std::string stdout_text;
};

// The system error report for a name: "name: <system's text for the error>\n"
// (or the name's problem, see below).
std::string system_error_text(std::string_view name, int error_number);

// Where the system's text for an error number comes from: strerror, unless
// the platform layer, which may hand out error numbers of its own, installs
// its own source when the process starts.
using ErrorTextSource = std::string (*)(int error_number);
void set_error_text_source(ErrorTextSource source);

// Where the platform knows that a name can never be a file's (one with a
// wild card, on Windows), what the report says in place of the system's
// text: why, and what to write instead; empty for every other name. The
// platform layer installs the source when the process starts.
using NameProblemSource = std::string (*)(std::string_view name);
void set_name_problem_source(NameProblemSource source);
std::string name_problem(std::string_view name);

// The failure value of an exception that is not one, for the entries to
// report: status -1, and its text ("malloc: <system error>" when memory ran
// out).
Failure failure_of(const std::exception& exception);

// Throws a failure with status -1 and `message`.
[[noreturn]] void fail(std::string message);

// Throws the system error report for `name` as a failure with status -1.
[[noreturn]] void fail_system(std::string_view name, int error_number = errno);

}  // namespace sonlink
