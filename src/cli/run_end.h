// Ending a run. A failing step writes its message and throws RunEnd; the
// entry catches it and returns its status as the process's exit status.
#pragma once

#include <string>
#include <string_view>

namespace sonlink {

// Exit status of every failure; the shell sees 255.
constexpr int FAILURE_STATUS = -1;

struct RunEnd {
  int status;
};

// Text put in front of every failure message ("" for sonlink, "sonpart: "
// for the splitter).
void set_message_prefix(std::string_view prefix);

// Writes the prefix and `message` to standard error, without ending the run.
void report(std::string_view message);

// The system error report for a name: "name: <system's text for the error>\n".
std::string system_error_text(std::string_view name, int error_number);

// Writes the prefix and the system error report for `name` (errno), without
// ending the run.
void report_system(std::string_view name);

// Ends the run with `status`, printing nothing.
[[noreturn]] void end_run(int status);

// Writes the prefix and `message` to standard error and ends the run with -1.
[[noreturn]] void fail(std::string_view message);

// Writes the prefix and "name: <text of errno>\n" to standard error and ends
// the run with -1.
[[noreturn]] void fail_system(std::string_view name);

// The same for an explicit error number.
[[noreturn]] void fail_system(std::string_view name, int error_number);

}  // namespace sonlink
