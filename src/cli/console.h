// Console conventions: progress and results on standard output, errors and
// questions on standard error. A failed write to standard output ends the run.
#pragma once

#include <cstdio>
#include <string_view>

namespace sonlink {

// Writes text to standard output; a failure ends the run with -1.
void out(std::string_view text);

// printf-style write to standard output; a failure ends the run with -1.
void outf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output; a failure ends the run with -1.
void out_flush();

// Flushes standard output at the end of a run; a failure not reported yet is
// reported and turns `status` into -1.
void finish_stdout(int& status);

// Writes text to standard error (its failures cannot be reported anywhere).
void err(std::string_view text);
void errf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads exactly one byte from standard input: true only for a lower-case 'y'.
// The caller has already written its question, ending in " (y/n) ".
bool answer_is_yes();

}  // namespace sonlink
