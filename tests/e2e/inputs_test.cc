// How the inputs are gathered: their order, folders, wrapped files among
// them and the member limit.
#include <filesystem>

#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

// Ties each join to what it stored: one helper writes inputs whose names differ but whose bytes
// are the same, and the other reads the member order back through the program's own -l listing.
// With equal contents, only names and order can tell members apart.
class InputsTest : public SonlinkTest {
 protected:
  // Puts a copy of the sample plain.mp3 (no Info frame, so plain joins draw
  // no note on --chapters) under each name, folders made.
  void tracks(const std::vector<std::string>& names) {
    const std::string bytes = read_file(fs::path(SAMPLES_DIR) / "plain.mp3");
    for (const std::string& name : names) {
      // For a bare name such as intro.mp3 the parent is the test directory itself, which is
      // already there; create_directories accepts that without an error.
      fs::create_directories((dir / name).parent_path());
      put(name, bytes);
    }
  }
  // The member names of `wrapped` in their order.
  std::vector<std::string> members(const std::string& wrapped) {
    const RunResult r = sonlink({"-l", wrapped}, "");
    std::vector<std::string> names;
    // The names begin after the first colon that is followed by an empty line, so that heading has
    // to be in the output for the result to mean anything.
    std::string listing = r.out.substr(r.out.find(":\n\n") + 3);
    // An empty line, found as a line feed at position 0, ends the names; so does text with no line
    // feed left. From "a.mp3\nb.mp3\n\n", end is 5, then 5, then 0, which gives two names.
    for (std::size_t end; (end = listing.find('\n')) != 0 && end != std::string::npos;) {
      names.push_back(listing.substr(0, end));
      listing.erase(0, end + 1);
    }
    return names;
  }
};

TEST_F(InputsTest, ANoteWhereTheTextOrderIsNotTheNaturalOneAndSortMendsIt) {
  // As text, '.' sorts before '0' and '1' before '2', so Track 10 lands between Track 1 and Track
  // 2.
  const std::vector<std::string> as_text = {"CD2/Track 1.mp3", "CD2/Track 10.mp3",
                                            "CD2/Track 2.mp3"};
  const std::vector<std::string> natural = {"CD2/Track 1.mp3", "CD2/Track 2.mp3",
                                            "CD2/Track 10.mp3"};
  tracks(as_text);
  std::vector<std::string> args = {"book"};
  args.insert(args.end(), as_text.begin(), as_text.end());
  RunResult r = sonlink(args);
  EXPECT_EQ(r.status, 0);
  // The pair named is the first neighbouring one out of natural order: 1 before 10 is fine, 10
  // before 2 is not.
  EXPECT_EQ(r.err,
            "Note: the inputs are not in natural order (CD2/Track 10.mp3 comes before CD2/Track "
            "2.mp3); --sort joins them in natural order\n");
  EXPECT_EQ(r.out, BANNER + progress_lines(as_text) + final_message("book_SONLINK.mp3"));
  EXPECT_EQ(members("book_SONLINK.mp3"), as_text) << "joined as given";

  // -s among the option letters, or --sort wherever it stands: natural
  // order, no note.
  for (const std::string option : {"-cs", "--sort"}) {
    std::vector<std::string> sorted = args;
    // The two command lines become "-cs book ..." and "-c book ... --sort", so the long option is
    // tried behind the last input.
    sorted.insert(option == "-cs" ? sorted.begin() : sorted.end(), option);
    if (option == "--sort") sorted.insert(sorted.begin(), "-c");
    // The book from the run before still exists, so the overwrite question needs its "y".
    // Comparing the whole error text with that question also proves that the note is gone.
    r = sonlink(sorted, "y");
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.err, "Warning: book_SONLINK.mp3 exists, overwrite ? (y/n) ") << option;
    EXPECT_EQ(members("book_SONLINK.mp3"), natural) << option;
  }
  // An order given on purpose, against the text order, draws no note.
  tracks({"intro.mp3"});
  // 'C' sorts before 'i', so these inputs are not in text order either. The new output name keeps
  // the overwrite question out of the error text.
  r = sonlink({"-v", "other", "intro.mp3", "CD2/Track 2.mp3"});
  EXPECT_EQ(r.err, "");
}

TEST_F(InputsTest, RecursiveFoldersGiveTheirMp3FilesInTreeOrder) {
  tracks({"book/CD1/Track 1.mp3", "book/CD1/Track 10.mp3", "book/CD1/Track 2.mp3",
          "book/CD10/x.mp3", "book/CD2/track 1.MP3", "book/intro.mp3", "book/.hidden.mp3",
          "book/CD2/.sub/y.mp3", "extra.mp3"});
  put("book/cover.jpg", "\xFF\xD8\xFF\xE0");
  put("book/notes.txt", "notes");
  const RunResult r = sonlink({"out", "-r", "book", "extra.mp3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Numbers compare by value for folders as well as files, so CD2 comes before CD10. The .MP3
  // suffix counts, while .hidden.mp3 and all under .sub are left out. extra.mp3 stays last, as on
  // the command line.
  const std::vector<std::string> expected = {shown_path("book/CD1/Track 1.mp3"),
                                             shown_path("book/CD1/Track 2.mp3"),
                                             shown_path("book/CD1/Track 10.mp3"),
                                             shown_path("book/CD2/track 1.MP3"),
                                             shown_path("book/CD10/x.mp3"),
                                             shown_path("book/intro.mp3"),
                                             "extra.mp3"};
  EXPECT_EQ(r.out, BANNER + progress_lines(expected) + final_message("out_SONLINK.mp3"));
  EXPECT_EQ(members("out_SONLINK.mp3"), expected);

  // Without -r the folder is omitted as always; a book of folders alone
  // ends with a note on -r.
  RunResult plain = sonlink({"-v", "plain", "book", "extra.mp3"});
  EXPECT_EQ(plain.out, BANNER + "sonlink: omitting book directory\n" +
                           progress_lines({"extra.mp3"}) + final_message("plain_SONLINK.mp3"));
  // Omitting both folders leaves no members, yet the join succeeds and writes its file.
  RunResult folders = sonlink({"-c", "folders", "book", "book/CD1"});
  EXPECT_EQ(folders.status, 0);
  EXPECT_EQ(folders.out, BANNER + "sonlink: omitting book directory\nsonlink: omitting " +
                             "book/CD1 directory\n" + progress_lines({}) +
                             final_message("folders_SONLINK.mp3"));
  EXPECT_EQ(folders.err,
            "Note: every input was a folder, so the book has no members; -r (--recursive) joins "
            "the .mp3 files inside them\n");
}

TEST_F(InputsTest, AWrappedFileAmongTheInputsIsNamedAndJoinedAsOneMember) {
  tracks({"a.mp3", "b.mp3"});
  ASSERT_EQ(sonlink({"season", "a.mp3", "b.mp3"}).status, 0);
  ASSERT_EQ(sonlink({"-c", "book", "a.mp3", "b.mp3"}).status, 0);
  const RunResult r = sonlink({"week2", "season_SONLINK.mp3", "book_SONLINK.mp3", "a.mp3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string(
                       "Note: season_SONLINK.mp3 is a wrapped file; it is joined as one member\n") +
                       "Note: book_SONLINK.mp3 is a wrapped file; it is joined as one member\n" +
                       // The book's own Xing frame begins a member.
                       CHAPTERS_NOTE);
  // Three members, not five: the a.mp3 and b.mp3 inside each wrapped file are not unpacked into
  // the new index.
  EXPECT_EQ(members("week2_SONLINK.mp3"),
            (std::vector<std::string>{"season_SONLINK.mp3", "book_SONLINK.mp3", "a.mp3"}));
}

TEST_F(InputsTest, TheMemberLimitGivesItsNumbersAndForBooksHowToMakeVolumes) {
  std::vector<std::string> args = {"-c", "out"};
  // None of these files is created, so the count has to be refused before a missing input is
  // reported.
  for (int i = 0; i < 312; ++i)
    args.push_back("m" + std::to_string(i));
  const RunResult r = sonlink(args);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, BANNER);
  EXPECT_EQ(r.err,
            "Error: too many files to rezi!\n"
            "at most 255 files go into one wrapped file; 312 were given\n"
            "To make volumes, join them in runs of at most 255 (--sort keeps each run in natural "
            "order; the README shows how with sort -V and split).\n");
}

}  // namespace
}  // namespace sonlink::testing
