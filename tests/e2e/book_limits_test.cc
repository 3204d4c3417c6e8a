// Books (-c) at the limits of their format: a header tag that its 28-bit
// size field could not hold, and a front that pushes the file to 4 GiB.
// Large members are sparse, so that nothing is allocated for them.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::uint32_t MAX_TAG_BODY = (1u << 28) - 1;
constexpr std::uint64_t MAX_FILE = 0xFFFFFFFFu;

constexpr const char* TOO_LARGE =
    "Error: the wrapped file would be 4 GiB or larger, more than its index can address!\n";

std::string synchsafe(std::uint32_t value) {
  std::string bytes;
  for (int shift : {21, 14, 7, 0})
    bytes.push_back(static_cast<char>(value >> shift & 0x7F));
  return bytes;
}

std::string be32(std::uint32_t value) {
  std::string bytes;
  for (int shift : {24, 16, 8, 0})
    bytes.push_back(static_cast<char>(value >> shift & 0xFF));
  return bytes;
}

std::string frame_header(const std::string& id, std::uint32_t size) {
  return id + be32(size) + "\0\0"s;
}

// Up to `size` bytes of `path` at `at`.
std::string read_at(const fs::path& path, std::uint64_t at, std::size_t size) {
  std::string bytes(size, '\0');
  const int fd = open(path.c_str(), O_RDONLY);
  const ssize_t got = pread(fd, bytes.data(), size, static_cast<off_t>(at));
  close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// The frames of the ID3v2 tag at the start of `path`, read header by header.
struct Frame {
  std::string id;
  std::uint64_t at = 0;  // of its header
  std::uint32_t size = 0;
};
struct Tag {
  std::uint32_t body_size = 0;
  std::vector<Frame> frames;
};
Tag read_tag(const fs::path& path) {
  Tag tag;
  const std::string head = read_at(path, 0, 10);
  for (int i = 6; i < 10; ++i)
    tag.body_size = tag.body_size << 7 | static_cast<unsigned char>(head[i]);
  for (std::uint64_t at = 10; at + 10 <= 10 + tag.body_size;) {
    const std::string frame = read_at(path, at, 10);
    if (frame[0] == '\0') break;
    const std::uint32_t size = be32_at(frame, 4);
    tag.frames.push_back({frame.substr(0, 4), at, size});
    at += 10 + size;
  }
  return tag;
}

// The length of each chapter's title, and the titles' first bytes.
struct Titles {
  std::vector<std::uint32_t> lengths;
  std::string heads;
};
Titles chapter_titles(const fs::path& path, const Tag& tag) {
  Titles titles;
  for (const Frame& frame : tag.frames) {
    if (frame.id != "CHAP") continue;
    const std::string body = read_at(path, frame.at + 10, 64);
    const std::size_t title = body.find('\0') + 1 + 16;  // its TIT2 frame
    titles.lengths.push_back(be32_at(body, title + 4) - 1);
    titles.heads += body.substr(title + 11, 4);
  }
  return titles;
}

class BookLimitsTest : public SonlinkTest {
 protected:
  BookLimitsTest() { audio = read_file(fs::path(SAMPLES_DIR) / "plain.mp3"); }

  // A member whose ID3v2 tag of `body_size` bytes holds one text frame or a
  // picture that fills it; the picture's zero bytes are a hole in the file.
  void put_member(const std::string& name, const std::string& frame_id, std::uint32_t body_size) {
    const std::uint32_t frame_size = body_size - 10;
    std::string head = "ID3\x03\0\0"s + synchsafe(body_size) + frame_header(frame_id, frame_size);
    if (frame_id == "APIC") {
      head += "\0image/jpeg\0\x03\0"s;
      put(name, head);
      fs::resize_file(dir / name, 10 + body_size);
    } else {
      put(name, head + '\0' + std::string(frame_size - 1, 'x'));
    }
    const int fd = open((dir / name).c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, audio.data(), audio.size()), static_cast<ssize_t>(audio.size()));
    close(fd);
  }

  // A sparse member of `size` bytes.
  void put_sparse(const std::string& name, std::uint64_t size) {
    put(name, "");
    fs::resize_file(dir / name, size);
  }

  // The header tag's size within its field, the index found and the payload sound.
  void expect_readable(const std::string& name, int members) {
    const Tag tag = read_tag(dir / name);
    EXPECT_LE(tag.body_size, MAX_TAG_BODY);
    const RunResult r = sonlink({"-l", name});
    EXPECT_EQ(r.err, CRC_OK);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n')),
              static_cast<int>(std::count(BANNER.begin(), BANNER.end(), '\n')) + 3 + members);
  }

  std::string audio;
};

TEST_F(BookLimitsTest, ACoverThatDoesNotFitIsLeftOut) {
  // The member's own tag is as large as a tag can be, nearly all cover.
  put_member("cover.mp3", "APIC", MAX_TAG_BODY);
  put("plain.mp3", audio);
  const std::string note =
      "Note: the book's header tag would pass 256 MiB, more than its size field holds: the cover "
      "is left out.\n";
  RunResult r = sonlink({"-c", "book", "cover.mp3", "plain.mp3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, note);
  EXPECT_EQ(r.out, BANNER + progress_lines({"cover.mp3", "plain.mp3"}) +
                       final_message("book_SONLINK.mp3"));
  Tag tag = read_tag(dir / "book_SONLINK.mp3");
  for (const Frame& frame : tag.frames)
    EXPECT_NE(frame.id, "APIC");
  expect_readable("book_SONLINK.mp3", 2);

  // An add keeps the book's tag as it stands: the cover does not come back.
  r = sonlink({"-a", "book_SONLINK.mp3", "plain.mp3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, CRC_OK);
  tag = read_tag(dir / "book_SONLINK.mp3");
  for (const Frame& frame : tag.frames)
    EXPECT_NE(frame.id, "APIC");
  expect_readable("book_SONLINK.mp3", 3);
}

TEST_F(BookLimitsTest, LongTitlesAreShortenedToOneLimit) {
  // 253 titles of 1.07 MB pass the size field by about a megabyte; one
  // file named again and again gives them all.
  constexpr std::uint32_t TITLE = 1'070'000;
  put_member("long.mp3", "TIT2", 10 + 1 + TITLE);
  put("short.mp3", audio);
  std::vector<std::string> args{"-c", "book", "short.mp3"};
  args.insert(args.end(), 253, "long.mp3");
  const auto note = [](std::uint32_t limit) {
    return "Note: the book's header tag would pass 256 MiB, more than its size field holds: the "
           "titles and the artist are cut to " +
           std::to_string(limit) + " bytes.\n";
  };
  const auto check_titles = [&](std::size_t members, const RunResult& r,
                                const std::string& before) {
    const Tag tag = read_tag(dir / "book_SONLINK.mp3");
    const Titles titles = chapter_titles(dir / "book_SONLINK.mp3", tag);
    ASSERT_EQ(titles.lengths.size(), members);
    EXPECT_EQ(titles.lengths[0], 5u);  // "short", the stored name: short titles stay whole
    EXPECT_EQ(titles.heads.substr(0, 4), "shor");
    const std::uint32_t limit = titles.lengths[1];
    EXPECT_LT(limit, TITLE);
    EXPECT_GT(limit, TITLE - 20'000);
    for (std::size_t k = 1; k < members; ++k) {
      EXPECT_EQ(titles.lengths[k], limit) << k;
      EXPECT_EQ(titles.heads.substr(4 * k, 4), "xxxx") << k;
    }
    EXPECT_EQ(r.err, before + note(limit));
    EXPECT_GT(tag.body_size, MAX_TAG_BODY - 1000);  // no shorter than it must be
  };
  RunResult r = sonlink(args);
  EXPECT_EQ(r.status, 0);
  check_titles(254, r, "");
  expect_readable("book_SONLINK.mp3", 254);

  r = sonlink({"-a", "book_SONLINK.mp3", "long.mp3"});
  EXPECT_EQ(r.status, 0);
  check_titles(255, r, CRC_OK);
  expect_readable("book_SONLINK.mp3", 255);
}

TEST_F(BookLimitsTest, TheFrontCountsTowards4GiB) {
  // A megabyte of cover in front of the index: the members and a plain
  // header tag would stay a thousand bytes below 4 GiB, the book would not.
  put_member("cover.mp3", "APIC", 1 << 20);
  const std::uint64_t cover = fs::file_size(dir / "cover.mp3");
  const std::uint64_t plain_front = 460 + 20 + (5 + 9) + (5 + 7) + 1;
  put_sparse("big.mp3", MAX_FILE - 1000 - plain_front - cover);
  RunResult r = sonlink({"-c", "huge", "cover.mp3", "big.mp3"});
  EXPECT_EQ(r.err, TOO_LARGE);
  EXPECT_EQ(r.status, 255);
  EXPECT_FALSE(exists("huge_SONLINK.mp3"));

  // The same for an add onto a book whose first member has the cover.
  ASSERT_EQ(sonlink({"-c", "book", "cover.mp3"}).status, 0);
  const std::string book = get("book_SONLINK.mp3");
  r = sonlink({"-a", "book_SONLINK.mp3", "big.mp3"});
  EXPECT_EQ(r.err, CRC_OK + std::string(TOO_LARGE));
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(get("book_SONLINK.mp3") == book);
  EXPECT_FALSE(exists("temp_SONLINK.mp3"));
}

}  // namespace
}  // namespace sonlink::testing
