// Joins made for players (-c, --chapters): the layout in front of the index
// block, and everything behind it as in a plain join.
#include <filesystem>
#include <map>

#include "format/checksum.h"
#include "format/mpeg_frame.h"
#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::uint32_t synchsafe_at(const std::string& bytes, std::size_t pos) {
  std::uint32_t value = 0;
  for (std::size_t i = pos; i < pos + 4; ++i)
    value = value << 7 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The frames of the ID3v2.3 tag at the start of `file`.
struct Tag {
  std::size_t size = 0;                                     // header included
  std::vector<std::pair<std::string, std::string>> frames;  // id, body

  std::string body(const std::string& id) const {
    for (const auto& [frame_id, body] : frames) {
      if (frame_id == id) return body;
    }
    return {};
  }
};

Tag read_tag(const std::string& file) {
  Tag tag;
  tag.size = 10 + synchsafe_at(file, 6);
  for (std::size_t at = 10; at + 10 <= tag.size && file[at] != '\0';) {
    const std::uint32_t size = be32_at(file, at + 4);
    tag.frames.emplace_back(file.substr(at, 4), file.substr(at + 10, size));
    at += 10 + size;
  }
  return tag;
}

struct ChapterFrame {
  std::string id;
  std::uint32_t start_ms, end_ms;
  std::string title_frame;  // the embedded TIT2 frame, header included
};

std::vector<ChapterFrame> chapters(const Tag& tag) {
  std::vector<ChapterFrame> out;
  for (const auto& [id, body] : tag.frames) {
    if (id != "CHAP") continue;
    const std::size_t end = body.find('\0');
    EXPECT_EQ(body.substr(end + 9, 8), std::string(8, '\xFF')) << "byte offsets unset";
    out.push_back({body.substr(0, end), be32_at(body, end + 1), be32_at(body, end + 5),
                   body.substr(end + 17)});
  }
  return out;
}

std::string text_frame(const std::string& id, const std::string& latin1) {
  std::string size(4, '\0');
  size[3] = static_cast<char>(latin1.size() + 1);
  return id + size + "\0\0\0"s + latin1;
}

// The index tag's head: the ID3v2.3 tag around an index block of `block` bytes.
std::string index_tag_head(std::uint32_t block) {
  const std::uint32_t body = 10 + 14 + block;
  std::string head = "ID3\x03\0\0"s;
  for (int shift : {21, 14, 7, 0})
    head.push_back(static_cast<char>(body >> shift & 0x7F));
  head += "PRIV";
  for (int shift : {24, 16, 8, 0})
    head.push_back(static_cast<char>((14 + block) >> shift & 0xFF));
  return head + "\0\0SonLink index\0"s;
}

// Frames of MPEG audio in [begin, end) of `bytes`, counted header by header
// (the samples have no junk between their frames).
std::uint64_t frame_count(const std::string& bytes, std::size_t begin, std::size_t end) {
  std::uint64_t frames = 0;
  for (std::size_t at = begin; at + 4 <= end; ++frames) {
    const auto header =
        parse_mpeg_frame_header(reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
    if (!header || at + header->length > end) break;
    at += header->length;
  }
  return frames;
}

class BookTest : public SonlinkTest {
 protected:
  std::string sample(const std::string& name, const std::string& from = SAMPLES_DIR) {
    const std::string bytes = read_file(fs::path(from) / name);
    put(name, bytes);
    return bytes;
  }
  RunResult join(const std::string& out, std::vector<std::string> names, bool chapters = true) {
    std::vector<std::string> args{out};
    if (chapters) args.insert(args.begin(), "-c");
    args.insert(args.end(), names.begin(), names.end());
    return sonlink(args);
  }
};

TEST_F(BookTest, FrontForPlayersThenThePlainFileFromTheIndexOn) {
  const std::vector<std::string> names = {"cbr.mp3", "id3v2.mp3", "plain.mp3"};
  std::vector<std::string> contents;
  for (const std::string& name : names)
    contents.push_back(sample(name));
  const RunResult r = join("book", names);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, BANNER + progress_lines(names) + final_message("book_SONLINK.mp3"));
  ASSERT_EQ(join("plain", names, false).status, 0);
  const std::string book = get("book_SONLINK.mp3");
  const std::string plain = get("plain_SONLINK.mp3");
  EXPECT_EQ(plain, expected_wrapped_file(names, contents));

  // The header tag: the template's frames up to TYER with the per-file bytes,
  // then the texts, the table of contents and one chapter per member.
  const Tag tag = read_tag(book);
  EXPECT_EQ(book.substr(0, 6), plain.substr(0, 6));
  EXPECT_EQ(book.substr(10, 307), plain.substr(10, 307));
  EXPECT_EQ(book.substr(tag.size - 18, 18), std::string(18, '\0'));
  EXPECT_EQ(tag.body("TIT2"), "\0book"s);  // no shared album: the output's name
  EXPECT_EQ(tag.body("CTOC"), "toc\0\x03\x03"s + "ch1\0ch2\0ch3\0"s);
  const std::vector<ChapterFrame> table = chapters(tag);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].title_frame, text_frame("TIT2", "cbr"));
  EXPECT_EQ(table[1].title_frame, text_frame("TIT2", "Second Tone"));
  EXPECT_EQ(table[2].title_frame, text_frame("TIT2", "plain"));

  // The Xing frame: CBR 128 kbit/s keeps its bitrate; six silent frames.
  const std::size_t xing = tag.size;
  EXPECT_EQ(book.substr(xing, 4), "\xFF\xFB\x90\x44"s);
  EXPECT_EQ(book.substr(xing + 4, 32), std::string(32, '\0'));
  EXPECT_EQ(book.substr(xing + 36, 8), "Xing\0\0\0\x0F"s);
  for (int k = 1; k <= 6; ++k)
    EXPECT_EQ(book.substr(xing + 417 * k, 417), "\xFF\xFB\x90\x44"s + std::string(413, '\0')) << k;

  // The index block in its tag, and from there on the plain file byte for byte.
  const std::size_t head = xing + 7 * 417;
  const std::uint32_t block = be32_at(plain, 472);
  EXPECT_EQ(book.substr(head, 34), index_tag_head(block));
  EXPECT_EQ(book.substr(head + 34), plain.substr(460));

  // Counts and times from the members' frames as decoders play them: an
  // Info frame behind bytes that are no frames (the index block in front of
  // cbr.mp3, the tag of id3v2.mp3) is not played; plain.mp3 has none.
  const bool info_skipped[] = {true, true, false};
  std::uint64_t frames = 6;
  std::vector<std::uint64_t> ends;
  std::size_t member = head + 34 + block;
  for (std::size_t k = 0; k < contents.size(); ++k) {
    const std::string& content = contents[k];
    const std::size_t tag_size = content.starts_with("ID3") ? 10 + synchsafe_at(content, 6) : 0;
    EXPECT_EQ(content.find("Info"), info_skipped[k] ? tag_size + 36 : std::string::npos) << k;
    frames += frame_count(content, tag_size, content.size()) - (info_skipped[k] ? 1 : 0);
    ends.push_back(frames * 1152 * 1000 / 44100);
    member += content.size();
  }
  EXPECT_EQ(be32_at(book, xing + 44), frames);
  EXPECT_EQ(be32_at(book, xing + 48), member - xing);  // the last member ends in a frame
  EXPECT_EQ(book[xing + 52], 0) << "seek table starts at 0";
  EXPECT_EQ(table[0].start_ms, 0u);
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (k > 0) {
      EXPECT_EQ(table[k].start_ms, table[k - 1].end_ms);
    }
    EXPECT_NEAR(table[k].end_ms, static_cast<double>(ends[k]), 1) << k;
  }
}

// A member's Info frame plays where the frames in front run straight into
// it, and not behind a tag: the Xing frame's count follows.
TEST_F(BookTest, AnInfoFramePlaysOnlyRightBehindFrames) {
  struct Case {
    std::vector<std::string> names;
    int skipped;  // Info frames not counted
  };
  const Case cases[] = {
      {{"plain.mp3", "cbr.mp3"}, 0},    // straight on from plain.mp3's last frame
      {{"plain.mp3", "id3v2.mp3"}, 1},  // behind its own ID3v2 tag
      {{"id3v1.mp3", "cbr.mp3"}, 2},    // both: behind the index block and the ID3v1 tag
      {{"cbr.mp3", "plain.mp3"}, 1},    // behind the index block
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[0] + " " + c.names[1]);
    const std::string out = "book" + std::to_string(++run);
    std::uint64_t frames = 6;
    for (const std::string& name : c.names) {
      const std::string content = sample(name);
      const std::size_t tag = content.starts_with("ID3") ? 10 + synchsafe_at(content, 6) : 0;
      frames += frame_count(content, tag, content.size());
    }
    ASSERT_EQ(join(out, c.names).status, 0);
    const std::string book = get(out + "_SONLINK.mp3");
    const std::size_t xing = read_tag(book).size;
    EXPECT_EQ(be32_at(book, xing + 44), frames - static_cast<std::uint64_t>(c.skipped));
  }
}

TEST_F(BookTest, ListsSplitsAndChecksAsAnyWrappedFile) {
  const std::vector<std::string> names = {"vbr.mp3", "id3v1.mp3"};
  std::vector<std::string> contents{sample(names[0]), sample(names[1])};
  ASSERT_EQ(join("book", names).status, 0);
  for (bool verbose : {false, true}) {
    const RunResult r = sonlink({verbose ? "-lv" : "-l", "book_SONLINK.mp3"});
    EXPECT_EQ(r.out, BANNER + expected_listing("book_SONLINK.mp3", names,
                                               {static_cast<std::uint32_t>(contents[0].size()),
                                                static_cast<std::uint32_t>(contents[1].size())},
                                               verbose));
    EXPECT_EQ(r.err, CRC_OK);
  }
  EXPECT_EQ(sonpart({"-t", "book_SONLINK.mp3"}).out, "book_SONLINK.mp3: OK\n");
  fs::create_directory(dir / "out");
  ASSERT_EQ(sonpart({"-d", "out", "book_SONLINK.mp3"}).status, 0);
  EXPECT_EQ(get("out/vbr.mp3"), contents[0]);
  EXPECT_EQ(get("out/id3v1.mp3"), contents[1]);
  // VBR: the lowest bitrate that holds the Xing data; chapter titles from ID3v1.
  const std::string book = get("book_SONLINK.mp3");
  const Tag tag = read_tag(book);
  EXPECT_EQ(book.substr(tag.size, 4), "\xFF\xFB\x30\x44"s);
  EXPECT_EQ(chapters(tag)[1].title_frame, text_frame("TIT2", "Third Tone"));
}

TEST_F(BookTest, AddingKeepsTheLayoutOfTheFileItAddsTo) {
  sample("cbr.mp3");
  sample("plain.mp3");
  sample("id3v2.mp3");
  ASSERT_EQ(sonlink({"-c", "--title", "T", "book", "cbr.mp3"}).status, 0);
  RunResult r = sonlink({"-a", "book_SONLINK.mp3", "plain.mp3", "id3v2.mp3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, CRC_OK);
  std::string book = get("book_SONLINK.mp3");
  Tag tag = read_tag(book);
  EXPECT_EQ(tag.body("CTOC"), "toc\0\x03\x03"s + "ch1\0ch2\0ch3\0"s);
  EXPECT_EQ(book.substr(tag.size, 4), "\xFF\xFB\x90\x44"s);
  ASSERT_EQ(sonlink({"-c", "all", "cbr.mp3", "plain.mp3", "id3v2.mp3", "--title=T"}).status, 0);
  EXPECT_EQ(book, get("all_SONLINK.mp3")) << "the same as joining all at once";

  // A plain file stays plain; -a -c makes it a book.
  ASSERT_EQ(sonlink({"-v", "plain", "cbr.mp3"}).status, 0);
  ASSERT_EQ(sonlink({"-a", "plain_SONLINK.mp3", "plain.mp3"}).status, 0);
  EXPECT_EQ(get("plain_SONLINK.mp3"),
            expected_wrapped_file({"cbr.mp3", "plain.mp3"},
                                  {read_file(dir / "cbr.mp3"), read_file(dir / "plain.mp3")}));
  ASSERT_EQ(sonlink({"-ac", "--title", "T", "plain_SONLINK.mp3", "id3v2.mp3"}).status, 0);
  EXPECT_EQ(get("plain_SONLINK.mp3"), get("all_SONLINK.mp3"));
}

// The member checksums of a book's header tag, or an empty text.
std::string member_checksums(const std::string& book) {
  for (const auto& [id, body] : read_tag(book).frames) {
    if (id == "PRIV" && body.starts_with("SonLink member checksums\0"s)) return body.substr(25);
  }
  return {};
}

std::string crcs_of(const std::vector<std::string>& contents) {
  std::string crcs;
  for (const std::string& c : contents) {
    const std::uint32_t crc = crc32_update(0, c.data(), c.size());
    for (int shift : {24, 16, 8, 0})
      crcs.push_back(static_cast<char>(crc >> shift & 0xFF));
  }
  return crcs;
}

// Each member's own checksum pins damage to the member that holds it: the
// test names it, the listing marks it, a rescue writes it as damaged, and an
// add that goes on despite it keeps it visible.
TEST_F(BookTest, EachMemberCarriesItsOwnChecksum) {
  const std::vector<std::string> names = {"cbr.mp3", "plain.mp3", "id3v2.mp3"};
  std::vector<std::string> contents;
  for (const std::string& name : names)
    contents.push_back(sample(name));
  ASSERT_EQ(join("book", names).status, 0);
  const std::string book = get("book_SONLINK.mp3");
  EXPECT_EQ(member_checksums(book), crcs_of(contents));
  // The plain layout stays as it is.
  ASSERT_EQ(join("plain", names, false).status, 0);
  EXPECT_EQ(member_checksums(get("plain_SONLINK.mp3")), "");

  // A byte of member 2 changed.
  std::string damaged = book;
  const std::size_t at = book.size() - 1 - contents[2].size() - 100;
  damaged[at] ^= 1;
  put("damaged.mp3", damaged);
  put("cut.mp3", book.substr(0, book.size() - 3));
  RunResult r = sonpart({"-t", "book_SONLINK.mp3", "damaged.mp3", "cut.mp3"});
  EXPECT_EQ(r.out,
            "book_SONLINK.mp3: OK\n"
            "damaged.mp3: Error: bad CRC, the file might be damaged!\n"
            "  member 1 (cbr.mp3): OK\n"
            "  member 2 (plain.mp3): bad checksum\n"
            "  member 3 (id3v2.mp3): OK\n"
            "cut.mp3: truncated: 3 bytes missing\n"
            "  member 1 (cbr.mp3): OK\n"
            "  member 2 (plain.mp3): OK\n"
            "  member 3 (id3v2.mp3): 2 of its " +
                std::to_string(contents[2].size()) + " bytes missing\n");
  EXPECT_EQ(r.status, 1);

  r = sonlink({"-lv", "damaged.mp3"}, "y");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\t" + names[1] + "\t(bad checksum)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("cbr.mp3\t("), std::string::npos);

  // A rescue trusts the members whose own checksum matches.
  fs::create_directory(dir / "out");
  r = sonpart({"--rescue", "-d", "out", "damaged.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "sonpart: Warning: bad CRC, the file might be damaged; going on.\n"
            "sonpart: damaged.mp3: member 2 (plain.mp3) cannot be trusted: its own checksum "
            "does not match; written as " +
                shown_path("out/plain.mp3.damaged") + "\n");
  EXPECT_EQ(get("out/cbr.mp3"), contents[0]);
  EXPECT_EQ(get("out/id3v2.mp3"), contents[2]);
  EXPECT_TRUE(exists("out/plain.mp3.damaged"));

  // Gone on with "y", an add keeps the stored checksums: the damage stays
  // with its member, and undone it leaves the book a join of all makes.
  const std::string added = sample("vbr.mp3");
  r = sonlink({"-a", "damaged.mp3", "vbr.mp3"}, "y");
  ASSERT_EQ(r.status, 0) << r.err;
  r = sonpart({"-t", "damaged.mp3"});
  EXPECT_EQ(r.out,
            "damaged.mp3: Error: bad CRC, the file might be damaged!\n"
            "  member 1 (cbr.mp3): OK\n"
            "  member 2 (plain.mp3): bad checksum\n"
            "  member 3 (id3v2.mp3): OK\n"
            "  member 4 (vbr.mp3): OK\n");
  ASSERT_EQ(
      sonlink({"-c", "--title", "book", "all", "cbr.mp3", "plain.mp3", "id3v2.mp3", "vbr.mp3"})
          .status,
      0);
  std::string merged = get("damaged.mp3");
  const std::string all = get("all_SONLINK.mp3");
  ASSERT_EQ(merged.size(), all.size());
  merged[all.size() - 1 - added.size() - contents[2].size() - 100] ^= 1;
  EXPECT_EQ(merged, all);
}

// A book made without member checksums behaves as before; an add gives it
// them only where its payload checksum vouches for the old members.
TEST_F(BookTest, BooksWithoutMemberChecksums) {
  const std::vector<std::string> names = {"cbr.mp3", "plain.mp3"};
  for (const std::string& name : names)
    sample(name);
  sample("id3v2.mp3");
  ASSERT_EQ(join("book", names).status, 0);
  std::string book = get("book_SONLINK.mp3");
  const std::size_t owner = book.find("SonLink member checksums");
  ASSERT_NE(owner, std::string::npos);
  book[owner + 23] = 'X';  // another owner's frame now
  put("old.mp3", book);
  std::string damaged = book;
  damaged[damaged.size() - 2] ^= 1;
  put("damaged.mp3", damaged);
  RunResult r = sonpart({"-t", "old.mp3", "damaged.mp3"});
  EXPECT_EQ(r.out, "old.mp3: OK\ndamaged.mp3: Error: bad CRC, the file might be damaged!\n");

  ASSERT_EQ(sonlink({"-a", "old.mp3", "id3v2.mp3"}).status, 0);
  // The add keeps the book's title, which a join takes from its output's name.
  ASSERT_EQ(sonlink({"-c", "--title", "book", "all", "cbr.mp3", "plain.mp3", "id3v2.mp3"}).status,
            0);
  EXPECT_EQ(get("old.mp3"), get("all_SONLINK.mp3"));  // checksums made from a sound payload
  ASSERT_EQ(sonlink({"-a", "damaged.mp3", "id3v2.mp3"}, "y").status, 0);
  EXPECT_EQ(member_checksums(get("damaged.mp3")), "");
  // Checksums that disagree with a sound payload are not the members': the
  // file tests OK, and an add makes them anew.
  std::string wrong = get("book_SONLINK.mp3");
  wrong[owner + 25] ^= 1;
  put("wrong.mp3", wrong);
  EXPECT_EQ(sonpart({"-t", "wrong.mp3"}).out, "wrong.mp3: OK\n");
  ASSERT_EQ(sonlink({"-a", "wrong.mp3", "id3v2.mp3"}).status, 0);
  EXPECT_EQ(get("wrong.mp3"), get("all_SONLINK.mp3"));
  // A damaged plain file made a book gets none either.
  std::string plain = expected_wrapped_file({"a.mp3"}, {"AAAA"});
  plain[plain.size() - 2] ^= 1;
  put("plain.mp3", plain);
  ASSERT_EQ(sonlink({"-ac", "plain.mp3", "id3v2.mp3"}, "y").status, 0);
  EXPECT_EQ(member_checksums(get("plain.mp3")), "");
  EXPECT_EQ(sonpart({"-t", "plain.mp3"}).out,
            "plain.mp3: Error: bad CRC, the file might be damaged!\n");
}

TEST_F(BookTest, MembersOfOtherStreamsCountInTheFirstOnesFrames) {
  const std::string cbr = sample("cbr.mp3");
  const std::string mono = sample("mono.mp3");
  put("notes.txt", "not audio at all");
  const RunResult r = join("book", {"cbr.mp3", "mono.mp3", "notes.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Playback warning: the members are not one stream: member 2 (mono.mp3) is 22.05 kHz "
            "mono, member 1 is 44.1 kHz stereo. Players show the whole length, but VLC, "
            "Chromium and MPD stop part way, and sox plays the other members at the wrong "
            "speed. Re-encode those members to the first one's rate and channels (e.g. ffmpeg "
            "-i IN.mp3 -ar 44100 -ac 2 OUT.mp3) and join again.\n" +
                no_audio_warnings({"notes.txt"}));
  const std::string book = get("book_SONLINK.mp3");
  const Tag tag = read_tag(book);
  // A Xing frame of the first member's stream at its lowest bitrate that
  // holds it; mono.mp3's 576-sample frames at 22.05 kHz last as long as
  // 1152-sample ones at 44.1 kHz, so they count one for one (cbr.mp3's
  // Info frame, behind the index block, not).
  EXPECT_EQ(book.substr(tag.size, 4), "\xFF\xFB\x30\x44"s);
  EXPECT_EQ(book.substr(tag.size + 36, 4), "Xing");
  const std::uint64_t frames =
      6 + frame_count(cbr, 0, cbr.size()) - 1 + frame_count(mono, 0, mono.size());
  EXPECT_EQ(be32_at(book, tag.size + 44), frames);
  const std::vector<ChapterFrame> table = chapters(tag);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_NEAR(table[0].end_ms, 2000, 200);
  EXPECT_NEAR(table[1].end_ms, 4000, 300);
  EXPECT_EQ(table[2].start_ms, table[2].end_ms) << "no audio: a chapter of length 0";
  EXPECT_EQ(table[2].title_frame, text_frame("TIT2", "notes.txt"));
}

// Members as real libraries hold them: titles in APEv2 and ID3v1 tags, an
// ID3v2.4 tag with plain big-endian frame sizes, an APE footer that claims
// more than the member, a free-format stream.
TEST_F(BookTest, RealWorldMembersGetTheirTitlesAndLengths) {
  const std::string audio = sample("plain.mp3");
  const double audio_ms = static_cast<double>(frame_count(audio, 0, audio.size()) * 1152) / 44.1;
  auto le32 = [](std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  };
  auto be32 = [&](std::uint32_t v) {
    std::string out = le32(v);
    return std::string(out.rbegin(), out.rend());
  };
  auto ape = [&](const std::string& title, std::uint32_t claimed) {
    const std::string item =
        le32(static_cast<std::uint32_t>(title.size())) + le32(0) + "Title\0"s + title;
    return item + "APETAGEX" + le32(2000) +
           le32(claimed != 0 ? claimed : static_cast<std::uint32_t>(item.size() + 32)) + le32(1) +
           le32(0) + std::string(8, '\0');
  };
  auto v1 = [](const std::string& title) {
    std::string tag = "TAG" + std::string(125, '\0');
    tag.replace(3, title.size(), title);
    return tag;
  };
  const std::string v24_frames = "TPE1"s + be32(200) + "\0\0\0"s + std::string(199, 'x') + "TIT2"s +
                                 be32(12) + "\0\0\0Chapter One"s;
  std::string v24 = "ID3\x04\0\0\0\0"s;
  v24 += static_cast<char>(v24_frames.size() >> 7);
  v24 += static_cast<char>(v24_frames.size() & 0x7F);
  put("ape.mp3", audio + ape("From APE", 0) + v1("From v1"));
  put("v1.mp3", audio + v1("From v1"));
  put("damaged.mp3", audio + ape("Damaged", 10000000));
  put("v24.mp3", v24 + v24_frames + audio);
  sample("free-1.mp3", BOOKS_DIR);
  const std::vector<std::string> names = {"plain.mp3", "ape.mp3",     "v1.mp3",
                                          "v24.mp3",   "damaged.mp3", "free-1.mp3"};
  const RunResult r = join("book", names);
  EXPECT_EQ(r.err, "");
  const std::vector<ChapterFrame> table = chapters(read_tag(get("book_SONLINK.mp3")));
  ASSERT_EQ(table.size(), names.size());
  const char* titles[] = {"plain", "From APE", "From v1", "Chapter One", "damaged", "Part 1"};
  const double lengths[] = {audio_ms, audio_ms, audio_ms, audio_ms, audio_ms, 4050};
  for (std::size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(table[k].title_frame, text_frame("TIT2", titles[k]));
    EXPECT_NEAR(table[k].end_ms - table[k].start_ms, lengths[k], k == 0 ? 160 : 60);
  }
}

TEST_F(BookTest, ALargeFirstTagPlaysAndTheBookTakesTheSharedTexts) {
  sample("big-tag.mp3", BIG_TAG_DIR);
  sample("cbr.mp3");
  EXPECT_EQ(join("book", {"big-tag.mp3", "cbr.mp3"}).err, "");
  for (const std::string name : {"cover-1.mp3", "cover-2.mp3"})
    sample(name, BOOKS_DIR);
  ASSERT_EQ(sonlink({"--chapters", "cover", "cover-1.mp3", "cover-2.mp3"}).status, 0);
  const std::string book = get("cover_SONLINK.mp3");
  const Tag tag = read_tag(book);
  // Both members are CBR 128 kbit/s, but the cover inside the stream would
  // put byte-counting seeks early: the Xing frame has the lowest bitrate
  // that holds it (48 kbit/s), not the members' one.
  EXPECT_EQ(book.substr(tag.size, 4), "\xFF\xFB\x30\x44"s);
  EXPECT_EQ(tag.body("TIT2"), "\0The Book"s);
  EXPECT_EQ(tag.body("TALB"), "\0The Book"s);
  EXPECT_EQ(tag.body("TPE1"), "\0A. Writer"s);
  EXPECT_GT(tag.body("APIC").size(), 300000u);
  EXPECT_EQ(chapters(tag)[0].title_frame, text_frame("TIT2", "Part 1"));
}

// Long members are walked in parts on several threads. Here every frame
// carries false headers every 50 bytes, which make chains of frames beside
// the real one: a part that enters one of them is walked again from where
// the part in front of it stopped, so the counts are those of one walk from
// the start.
TEST_F(BookTest, LongMembersWalkedInPartsCountAsOneWalk) {
  const std::string header = "\xFF\xFB\x90\x64"s;
  std::string frame = header + pattern_bytes(413, 9);
  for (std::size_t at = 50; at + 4 < frame.size(); at += 50)
    frame.replace(at, 4, header);
  const std::size_t frames_each = 100000;  // 41.7 MB: two parts each
  std::string member;
  member.reserve(frame.size() * frames_each);
  for (std::size_t i = 0; i < frames_each; ++i)
    member += frame;
  put("one.mp3", member);
  put("two.mp3", member);
  const RunResult r = join("long", {"one.mp3", "two.mp3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string book = get("long_SONLINK.mp3");
  const Tag tag = read_tag(book);
  const std::size_t xing = tag.size;
  EXPECT_EQ(be32_at(book, xing + 44), 6 + 2 * frames_each);
  EXPECT_EQ(be32_at(book, xing + 48), book.size() - 1 - xing);
  const std::vector<ChapterFrame> table = chapters(tag);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].end_ms, (6 + frames_each) * 1152 * 1000 / 44100);
  EXPECT_EQ(table[1].end_ms, (6 + 2 * frames_each) * 1152 * 1000 / 44100);
  // A straight seek table for frames of one size.
  for (std::size_t i = 1; i < 100; ++i) {
    const int entry = static_cast<unsigned char>(book[xing + 52 + i]);
    EXPECT_NEAR(entry, static_cast<double>(i) * 256 / 100, 1.5) << i;
  }
}

}  // namespace
}  // namespace sonlink::testing

namespace sonlink::testing {
namespace {

// An MP3 file of the sample cbr.mp3's audio behind an ID3v2.3 tag of these
// Latin-1 text frames.
std::string tagged_track(const std::vector<std::pair<std::string, std::string>>& texts) {
  std::string frames;
  for (const auto& [id, text] : texts)
    frames += text_frame(id, text);
  std::string tag = "ID3\x03\0\0"s;
  for (int shift : {21, 14, 7, 0})
    tag.push_back(static_cast<char>(frames.size() >> shift & 0x7F));
  return tag + frames + read_file(fs::path(SAMPLES_DIR) / "cbr.mp3");
}

// The picture an APIC frame's body holds: MIME type, picture type, data.
std::tuple<std::string, int, std::string> picture_of(const std::string& apic) {
  const std::size_t mime_end = apic.find('\0', 1);
  return {apic.substr(1, mime_end - 1), static_cast<unsigned char>(apic[mime_end + 1]),
          apic.substr(mime_end + 3)};
}

// The bytes of a small JPEG picture (its signature is all that counts).
std::string jpeg() {
  return "\xFF\xD8\xFF\xE0 a picture"s;
}

TEST_F(BookTest, TheBookTakesTheAlbumUpToItsDiscNumberAndACoverBesideIt) {
  fs::create_directories(dir / "CD1");
  fs::create_directories(dir / "CD2");
  put("CD1/01.mp3", tagged_track({{"TALB", "M\xE4rchen (CD 1)"}, {"TPE2", "Grimm"}}));
  put("CD2/01.mp3", tagged_track({{"TALB", "M\xE4rchen (CD 2)"}, {"TPE2", "Grimm"}}));
  put("CD1/Cover.JPG", jpeg());
  put("CD1/folder.png", "\x89PNG\r\n\x1A\n a picture"s);
  RunResult r = sonlink({"-c", "book", "CD1/01.mp3", "CD2/01.mp3"});
  ASSERT_EQ(r.status, 0) << r.err;
  Tag tag = read_tag(get("book_SONLINK.mp3"));
  EXPECT_EQ(tag.body("TIT2"), "\0M\xE4rchen"s);
  EXPECT_EQ(tag.body("TALB"), tag.body("TIT2"));
  EXPECT_EQ(tag.body("TPE1"), "\0Grimm"s);
  EXPECT_EQ(picture_of(tag.body("APIC")), std::make_tuple("image/jpeg"s, 3, jpeg()));

  // Members that share nothing: the output's name; the first member's own
  // front cover goes before a picture beside it.
  put("CD1/02.mp3", tagged_track({{"TALB", "Other"}}));
  r = sonlink({"-c", "Saga.mp3", "CD1/01.mp3", "CD1/02.mp3"});
  ASSERT_EQ(r.status, 0) << r.err;
  tag = read_tag(get("Saga_SONLINK.mp3"));
  EXPECT_EQ(tag.body("TIT2"), "\0Saga"s);
  EXPECT_EQ(tag.body("TPE1"), "\0File wrapped with SonLink"s) << "no shared artist: the usual";
  sample("cover-1.mp3", BOOKS_DIR);
  r = sonlink({"-c", "own", "cover-1.mp3", "CD1/01.mp3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::get<2>(picture_of(read_tag(get("own_SONLINK.mp3")).body("APIC"))).size(), 300000u);
}

TEST_F(BookTest, TitleArtistAndCoverFromTheCommandLine) {
  sample("cbr.mp3");
  sample("id3v2.mp3");
  put("front.jpg", jpeg());
  // The long options stand anywhere and take no place of an operand.
  const std::string title = "Die B\xC3\xBC"s + "cher";
  RunResult r = sonlink({"--title", title, "-c", "book", "cbr.mp3", "--cover=front.jpg",
                         "id3v2.mp3", "--artist", "-A-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            BANNER + progress_lines({"cbr.mp3", "id3v2.mp3"}) + final_message("book_SONLINK.mp3"));
  Tag tag = read_tag(get("book_SONLINK.mp3"));
  EXPECT_EQ(tag.body("TIT2"), "\0Die B\xFC"s + "cher");
  EXPECT_EQ(tag.body("TALB"), tag.body("TIT2"));
  EXPECT_EQ(tag.body("TPE1"), "\0-A-"s);
  EXPECT_EQ(picture_of(tag.body("APIC")), std::make_tuple("image/jpeg"s, 3, jpeg()));

  // With -a onto a book they replace what the book had.
  put("back.png", "\x89PNG\r\n\x1A\n other"s);
  r = sonlink({"-a", "book_SONLINK.mp3", "cbr.mp3", "--title", "Neu", "--cover", "back.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  tag = read_tag(get("book_SONLINK.mp3"));
  EXPECT_EQ(tag.body("TIT2"), "\0Neu"s);
  EXPECT_EQ(tag.body("TALB"), "\0Neu"s);
  EXPECT_EQ(tag.body("TPE1"), "\0-A-"s);
  EXPECT_EQ(std::get<0>(picture_of(tag.body("APIC"))), "image/png");
  EXPECT_EQ(chapters(tag).size(), 3u);
}

TEST_F(BookTest, PicturesAreRefusedWhereTheyDoNotBelong) {
  sample("cbr.mp3");
  put("cover.jpg", jpeg());
  put("notes.txt", "not a picture");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"-c", "book", "cbr.mp3", "cover.jpg"},
            "Error: cover.jpg is a picture, not MP3 audio; to make it the book's cover, give it as "
            "--cover cover.jpg!\n"},
           {{"-c", "--cover", "notes.txt", "book", "cbr.mp3"},
            "Error: notes.txt is not a JPEG or PNG picture!\n"},
           {{"-c", "--cover", "none.jpg", "book", "cbr.mp3"},
            "none.jpg: No such file or directory\n"},
           {{"--title", "T", "book", "cbr.mp3", "cover.jpg"},
            "Error: --title, --artist and --cover are for books: join with -c, or add with -ac to "
            "make a plain file a book!\n"}}) {
    const RunResult r = sonlink(c.args);
    EXPECT_EQ(r.status, 255) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(exists("book_SONLINK.mp3")) << c.err;
  }
  // A plain join keeps any file, a picture too.
  EXPECT_EQ(sonlink({"plain", "cbr.mp3", "cover.jpg"}).status, 0);
}

}  // namespace
}  // namespace sonlink::testing
