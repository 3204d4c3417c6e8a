/*
 * Checks the order in which names are sorted for a listener, with runs of digits compared as
 * numbers, and the search for a list that was sorted as text instead. natural_less compares two
 * names; first_out_of_natural_order looks through a whole list and gives a position or nothing.
 */
#include "ops/natural_order.h"

#include <gtest/gtest.h>

#include "io/file.h"

namespace sonlink {
namespace {

TEST(NaturalOrder, NumbersByValueFoldersBeforeFilesCaseAsThePlatform) {
  struct Case {
    const char* first;
    const char* second;
  };
  // Each pair in natural order.
  for (const Case& c :
       {Case{"Track 2.mp3", "Track 10.mp3"}, Case{"CD2/Track 9.mp3", "CD10/a.mp3"},
        Case{"9.mp3", "10.mp3"}, Case{"a9b.mp3", "a9c.mp3"}, Case{"Track 2.mp3", "Track 2a.mp3"},
        Case{"99999999999999999999.mp3", "100000000000000000000.mp3"},
        Case{"CD1/Track 10.mp3", "CD2/Track 1.mp3"}, Case{"book/CD1/x.mp3", "book/a.mp3"},
        Case{"b", "b/a.mp3"}}) {
    // Both directions are tested, since a sort needs a strict order. The pair of 20 and 21 digits
    // exceeds 64 bits, so numbers must be compared without converting them to an integer of that
    // size.
    EXPECT_TRUE(natural_less(c.first, c.second)) << c.first << " < " << c.second;
    EXPECT_FALSE(natural_less(c.second, c.first)) << c.second << " < " << c.first;
  }
  // Leading zeros do not count: equal keys, kept as given.
  EXPECT_FALSE(natural_less("01.mp3", "1.mp3"));
  EXPECT_FALSE(natural_less("1.mp3", "01.mp3"));
  // By bytes B (42 hex) comes before a (61 hex); where case is ignored, b comes after a.
  EXPECT_EQ(natural_less("B.mp3", "a.mp3"), !WINDOWS_FILE_NAMES);
  // Elsewhere the backslash (5C hex) is a plain character that sorts behind the dot (2E hex).
  EXPECT_EQ(natural_less("a\\b.mp3", "a.mp3"), WINDOWS_FILE_NAMES) << "a folder on Windows";
}

TEST(NaturalOrder, OutOfOrderWhereNumbersWereComparedAsText) {
  using Names = std::vector<std::string>;
  // The position is that of the earlier name of the pair: Track 10 at 1 stands in front of Track
  // 2.
  EXPECT_EQ(
      first_out_of_natural_order(Names{"CD2/Track 1.mp3", "CD2/Track 10.mp3", "CD2/Track 2.mp3"}),
      std::optional<std::size_t>{1});
  EXPECT_EQ(first_out_of_natural_order(Names{"Track 2.mp3", "Track 10.mp3"}), std::nullopt);
  EXPECT_EQ(first_out_of_natural_order(Names{"CD1/a.mp3", "CD10/a.mp3", "CD2/a.mp3"}),
            std::optional<std::size_t>{1});
  // An order of their own, where letters decide: no note.
  EXPECT_EQ(first_out_of_natural_order(Names{"intro.mp3", "01.mp3", "02.mp3"}), std::nullopt);
  EXPECT_EQ(first_out_of_natural_order(Names{"vbr.mp3", "mono.mp3"}), std::nullopt);
  // Sorting as text would also put ch1 first, so this order was chosen and is not reported.
  EXPECT_EQ(first_out_of_natural_order(Names{"ch3.mp3", "ch1.mp3"}), std::nullopt);
  EXPECT_EQ(first_out_of_natural_order(Names{}), std::nullopt);
}

}  // namespace
}  // namespace sonlink
