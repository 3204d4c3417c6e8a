// Playback warnings: a first audio frame too far behind the header tag for
// some players, and inputs that hold no MPEG audio. The file is written the
// same either way.
#include <filesystem>

#include "format/index.h"
#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

// The size of the index block for these names (a list of them in braces).
std::uint64_t block_size(const std::vector<std::string>& names) {
  return index_block_size(names);
}

namespace fs = std::filesystem;

std::string late_frame_warning(std::uint64_t distance) {
  return "Playback warning: the first audio frame lies " + std::to_string(distance) +
         " bytes behind the header tag, 64 KiB or more: some players (mpg123 and players built "
         "on it) will play nothing. Put a member with a small tag first (or join with --chapters); "
         "\"mpg123 "
         "--resync-limit -1\" plays it.\n";
}

// An ID3v2.3 tag of exactly `size` bytes: its header and zero padding.
std::string id3v2_tag(std::size_t size) {
  const std::size_t body = size - 10;
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');
  for (int shift : {21, 14, 7, 0})
    tag += static_cast<char>((body >> shift) & 0x7F);
  return tag + std::string(body, '\0');
}

class PlaybackTest : public SonlinkTest {
 protected:
  // Copies the sample `name` into the directory; returns its bytes.
  std::string sample(const std::string& name, const std::string& from = SAMPLES_DIR) {
    const std::string bytes = read_file(fs::path(from) / name);
    put(name, bytes);
    return bytes;
  }
  // Joins `names` into a new out_SONLINK.mp3 and checks everything but
  // standard error.
  RunResult join(const std::vector<std::string>& names) {
    fs::remove(dir / "out_SONLINK.mp3");
    std::vector<std::string> args = {"out"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = sonlink(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, BANNER + progress_lines(names) + final_message("out_SONLINK.mp3"));
    std::vector<std::string> contents;
    for (const std::string& name : names)
      contents.push_back(get(name));
    EXPECT_TRUE(get("out_SONLINK.mp3") == expected_wrapped_file(names, contents));
    return r;
  }
};

TEST_F(PlaybackTest, BundledSamplesOnlyPointToChapters) {
  const std::vector<std::string> names = {"cbr.mp3",   "vbr.mp3",   "mono.mp3",
                                          "id3v2.mp3", "id3v1.mp3", "plain.mp3"};
  for (const std::string& name : names)
    sample(name);
  EXPECT_EQ(join(names).err, CHAPTERS_NOTE);
  // Each sample first (all but plain.mp3 and mono.mp3 begin with an Info or
  // Xing frame), behind plain.mp3, and adding them all again.
  for (const std::string& name : names) {
    const bool tagged = name != "plain.mp3" && name != "mono.mp3";
    EXPECT_EQ(join({name, "cbr.mp3"}).err, tagged ? CHAPTERS_NOTE : "") << name;
    EXPECT_EQ(join({"plain.mp3", name}).err, name == "vbr.mp3" ? CHAPTERS_NOTE : "") << name;
  }
  std::vector<std::string> args = {"-a", "out_SONLINK.mp3"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult r = sonlink(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, CRC_OK + CHAPTERS_NOTE);
  // A book plays whole: no note.
  EXPECT_EQ(sonlink({"-c", "book", "vbr.mp3", "cbr.mp3"}).err, "");
}

TEST_F(PlaybackTest, LargeTagInTheFirstMemberWarnsInJoinAndAdd) {
  sample("big-tag.mp3", BIG_TAG_DIR);
  sample("cbr.mp3");
  put("notes.txt", "Chapter list\n1. The start\n2. The middle\n");

  // 70,000 bytes of tag behind the index block: the frame lies too far behind.
  RunResult r = join({"big-tag.mp3", "cbr.mp3"});
  EXPECT_EQ(r.err,
            late_frame_warning(block_size({"big-tag.mp3", "cbr.mp3"}) + 70000) + CHAPTERS_NOTE);

  // The same members the other way round play everywhere.
  EXPECT_EQ(join({"cbr.mp3", "big-tag.mp3"}).err, CHAPTERS_NOTE);
  r = sonlink({"-a", "out_SONLINK.mp3", "big-tag.mp3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, CRC_OK + CHAPTERS_NOTE);

  // Adding keeps the old first member; the grown index moves its frame further.
  join({"big-tag.mp3", "cbr.mp3"});
  r = sonlink({"-a", "out_SONLINK.mp3", "notes.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            CRC_OK +
                late_frame_warning(block_size({"big-tag.mp3", "cbr.mp3", "notes.txt"}) + 70000) +
                no_audio_warnings({"notes.txt"}) + CHAPTERS_NOTE);
}

TEST_F(PlaybackTest, FirstFrameAtTheMeasuredLimit) {
  const std::string audio = read_file(fs::path(SAMPLES_DIR) / "plain.mp3");
  const std::uint64_t block = block_size({"first.mp3", "plain.mp3"});
  sample("plain.mp3");
  // 65,535 bytes between the header tag and the frame still play; one more does not.
  for (std::uint64_t distance : {std::uint64_t{65535}, std::uint64_t{65536}}) {
    put("first.mp3", id3v2_tag(static_cast<std::size_t>(distance - block)) + audio);
    RunResult r = join({"first.mp3", "plain.mp3"});
    EXPECT_EQ(r.err, distance == 65536 ? late_frame_warning(distance) : "") << distance;
  }
}

TEST_F(PlaybackTest, InputsWithoutAudioAreNamedAndStillJoined) {
  sample("cbr.mp3");
  sample("vbr.mp3");
  std::string text;
  while (text.size() < 100000)
    text += "It was a bright cold day in April, and the clocks were striking thirteen.\n";
  put("notes.txt", text);
  put("noise.bin", pattern_bytes(100000, 14));
  put("empty.mp3", "");
  // A tag with no audio behind it, and audio that starts too far behind a tag.
  put("tag-only.mp3", id3v2_tag(4096));
  put("late.mp3", id3v2_tag(1000) + std::string(70000, '\0') + get("cbr.mp3"));
  RunResult r = join(
      {"cbr.mp3", "notes.txt", "empty.mp3", "noise.bin", "vbr.mp3", "tag-only.mp3", "late.mp3"});
  EXPECT_EQ(r.err, no_audio_warnings({"notes.txt", "noise.bin", "tag-only.mp3", "late.mp3"}) +
                       CHAPTERS_NOTE);
}

}  // namespace
}  // namespace sonlink::testing
