/*
 * Checks the percentage shown while a file is copied. The copy jumps from one position with a new
 * percentage to the next, and the tests hold that display against one that asks at every byte. A
 * step is a hundredth of the file length in whole bytes.
 */
#include "ops/writer.h"

#include <gtest/gtest.h>

#include "support/expect_failure.h"

namespace sonlink {
namespace {

// The display for copying [start, end) of a file of `length` bytes, as the
// copy shows it: only at the positions next_progress_position yields.
std::string shown(std::uint64_t length, std::uint64_t start, std::uint64_t end) {
  const std::uint64_t step = length / 100;
  std::string text;
  // The search starts at p + 1, since starting at p would yield the same position again and never
  // end.
  for (std::uint64_t p = next_progress_position(start, step); p < end;
       p = next_progress_position(p + 1, step)) {
    text += copy_progress_text(p, step);
  }
  return text;
}

// The same by testing every position.
std::string shown_byte_by_byte(std::uint64_t length, std::uint64_t start, std::uint64_t end) {
  const std::uint64_t step = length / 100;
  std::string text;
  for (std::uint64_t p = start; p < end; ++p)
    text += copy_progress_text(p, step);
  return text;
}

std::string last_percentage(const std::string& display) {
  std::size_t end = display.rfind('%');
  // The number stands between the last backspace and the percent sign. With no display at all both
  // searches give npos, and the result is empty.
  std::size_t begin = display.rfind('\b', end) + 1;
  return display.substr(begin, end - begin);
}

TEST(CopyProgress, WorkedExamples) {
  struct Case {
    std::uint64_t length;
    std::uint64_t start;
    const char* first;
    const char* last;
  };
  // For 10000 bytes the step is 100, so the first position from 502 on is 600, or 6%. For 1000050
  // it is rounded down to 10000, so 100% falls at 1000000, still before the end; for 1000000 it
  // would fall on the end, and 99% is the last.
  for (const Case& c : {Case{10000, 502, "\b\b6%", "99"}, Case{1000000, 502, "\b\b1%", "99"},
                        Case{1000050, 600, "\b\b1%", "100"}}) {
    const std::string display = shown(c.length, c.start, c.length - 1);
    EXPECT_EQ(display, shown_byte_by_byte(c.length, c.start, c.length - 1)) << c.length;
    EXPECT_EQ(display.substr(0, std::string(c.first).size()), c.first) << c.length;
    EXPECT_EQ(last_percentage(display), c.last) << c.length;
  }
}

TEST(CopyProgress, BackspacesKeepTheLastDigitInPlace) {
  EXPECT_EQ(copy_progress_text(900, 100), "\b\b9%");
  // One backspace more than at 9% puts the 1 a column further left and the 0 where the 9 was.
  EXPECT_EQ(copy_progress_text(1000, 100), "\b\b\b10%");
  EXPECT_EQ(copy_progress_text(10000, 100), "\b\b\b100%");
  EXPECT_EQ(copy_progress_text(901, 100), "");
}

TEST(CopyProgress, FilesUnder100BytesShowNothingMore) {
  // 99 / 100 is 0 in whole numbers, and a step of 0 must give no text, not a division by it.
  EXPECT_EQ(shown(99, 20, 98), "");
  EXPECT_EQ(copy_progress_text(0, 0), "");
}

}  // namespace
}  // namespace sonlink
