/*
 * Derives a book's title in two ways and compares it with the one expected: from the album texts
 * of its members, or from the name of the output. The tests are plain calls on fixed inputs and
 * share no state.
 */
#include "ops/book_texts.h"

#include <gtest/gtest.h>

namespace sonlink {
namespace {

TEST(BookTexts, TheAlbumTheMembersShareUpToADiscNumber) {
  struct Case {
    std::vector<std::string> albums;
    const char* title;
  };
  // An empty title means no shared album: the bases differ, a member has no album, or nothing is
  // left once the disc number is off, as with CD1 and CD2. A number with no disc word stays, so
  // 1999 and 2000 count as different albums.
  for (const Case& c : {
           Case{{"Märchen", "Märchen"}, "Märchen"},
           Case{{"Märchen (CD 1)", "Märchen (CD 2)"}, "Märchen"},
           Case{{"Saga - Disc 1", "Saga - Disc 2", "Saga - Disc 10"}, "Saga"},
           Case{{"Saga Part 1", "Saga Part 3"}, "Saga"},
           Case{{"Saga CD1", "Saga CD2"}, "Saga"},
           Case{{"Saga [disk 1/2]", "Saga [Disk 2/2]"}, "Saga"},
           Case{{"Saga (CD 1 of 2)", "Saga"}, "Saga"},
           Case{{"Saga (CD 1)", "Other (CD 2)"}, ""},
           Case{{"Saga", ""}, ""},
           Case{{"Best of 1999", "Best of 2000"}, ""},
           Case{{"CD1", "CD2"}, ""},
           Case{{"Saga (Live)", "Saga (Live)"}, "Saga (Live)"},
           Case{{"Saga (Live)", "Saga (Studio)"}, ""},
       }) {
    EXPECT_EQ(shared_album(c.albums), c.title) << c.albums.front();
  }
}

TEST(BookTexts, TitleFromTheOutputName) {
  EXPECT_EQ(title_from_output_name("book_SONLINK.mp3", "_SONLINK.mp3"), "book");
  EXPECT_EQ(title_from_output_name("out/Märchen_SONLINK.mp3", "_SONLINK.mp3"), "Märchen");
  EXPECT_EQ(title_from_output_name("saga.MP3", "_SONLINK.mp3"), "saga");
  // Taking the whole suffix off would leave an empty title, so only the extension goes.
  EXPECT_EQ(title_from_output_name("_SONLINK.mp3", "_SONLINK.mp3"), "_SONLINK");
}

}  // namespace
}  // namespace sonlink
