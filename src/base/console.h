// Console conventions: progress and results on standard output, errors and
// questions on standard error. A failed write to standard output is a failure.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/failure.h"

namespace sonlink {

// Writes text to standard output; a failure throws the report for
// "standard output".
void out(std::string_view text);

// printf-style write to standard output; fails like out().
void outf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output; fails like out().
void out_flush();

// Writes text to standard error (its failures cannot be reported anywhere).
void err(std::string_view text);
void errf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when standard output (error) is a terminal. The platform layer
// installs the test, given the descriptor 1 or 2, when the process starts;
// without one the answer is false.
bool stdout_is_terminal();
bool stderr_is_terminal();
void set_terminal_test(bool (*is_terminal)(int descriptor));

// Reads exactly one byte from standard input: true only for a lower-case 'y'.
// The caller has already written its question, ending in " (y/n) ".
bool answer_is_yes();

// Prints a caught failure: its stdout_text on standard output, then `prefix`
// and its message on standard error (nothing when the message is empty).
void print_failure(const Failure& failure, std::string_view prefix = "");

// Flushes standard output at the end of a run; a failure not reported yet is
// reported (behind `prefix`) and turns `status` into -1.
void finish_stdout(int& status, std::string_view prefix = "");

}  // namespace sonlink
