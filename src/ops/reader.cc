#include "ops/reader.h"

#include "cli/console.h"
#include "cli/run_end.h"
#include "format/checksum.h"
#include "format/constants.h"
#include "format/index_block.h"
#include "format/stream.h"

namespace sonlink {
namespace {

[[noreturn]] void fail_damaged(const char* what) {
  fail(std::string("Error: damaged index: ") + what + "!\n");
}

// Reads the next offset; it must not fall behind `previous` nor point past the end.
std::uint32_t read_offset(const ExistingIndex& index, std::uint32_t previous) {
  std::uint32_t offset = read_be32(index.stream.get());
  if (std::feof(index.stream.get())) fail_damaged("the file ends inside the index");
  if (offset < previous || index.index_start + offset > index.length) {
    fail_damaged("offsets decrease or point past the end of the file");
  }
  return offset;
}

void verify_payload_checksum(const ExistingIndex& index, const ChecksumCheck& check) {
  const std::uint32_t stored = read_be32(index.stream.get());
  const std::uint64_t start = index.index_start + FIRST_OFFSET_POS;
  const std::uint64_t end =
      index.length +
      static_cast<std::uint64_t>(static_cast<std::int64_t>(id3v1_tail_adjust(index.stream.get())));
  if (check.show_progress) err("Calculating CRC, please wait... ");
  const bool matches = range_crc32(index.stream.get(), start, end) == stored;
  if (matches) {
    if (check.show_progress) err("OK\n");
  } else if (check.on_mismatch == ChecksumCheck::OnMismatch::ask) {
    err("\nWARNING: Bad CRC. File might be damaged. Continue anyway? (y/n) ");
    if (!answer_is_yes()) end_run(1);
  } else if (check.on_mismatch == ChecksumCheck::OnMismatch::refuse) {
    fail("Error: bad CRC, the file might be damaged!\n");
  } else {
    report("Warning: bad CRC, the file might be damaged; going on.\n");
  }
  if (fseeko(index.stream.get(), static_cast<off_t>(start), SEEK_SET) != 0) fail_system("fseek");
}

}  // namespace

std::int64_t find_index_magic(std::FILE* stream) {
  std::int64_t pos = ftello(stream);
  for (int step = 0; step < MAGIC_SCAN_STEPS; ++step) {
    const std::int64_t start = pos;
    std::size_t matched = 0;
    while (matched < INDEX_MAGIC.size()) {
      int c = std::getc(stream);
      if (c == EOF) return -1;  // every further step would fail the same way
      ++pos;
      if (c != static_cast<unsigned char>(INDEX_MAGIC[matched])) break;
      ++matched;
    }
    if (matched == INDEX_MAGIC.size()) return start;
  }
  return -1;
}

ExistingIndex open_existing_index(const std::string& path, Mode mode, const ChecksumCheck& check) {
  ExistingIndex index;
  std::string problem;
  index.stream.reset(open_regular_file(path, problem));
  if (index.stream == nullptr) fail(problem);
  std::int64_t length = stream_length(index.stream.get());
  if (length < 0) fail_system(path);
  if (length == 0) fail("Error: file is empty!\n");
  index.length = static_cast<std::uint64_t>(length);

  const std::uint32_t scan_start = id3v2_body_size(index.stream.get(), 0);
  std::int64_t magic = -1;
  if (fseeko(index.stream.get(), scan_start, SEEK_SET) == 0)
    magic = find_index_magic(index.stream.get());
  if (magic < 0) fail("Error: this is not a valid sonlink file!\n");
  index.index_start = static_cast<std::uint64_t>(magic);

  std::getc(index.stream.get());  // the two version digits are informative only
  std::getc(index.stream.get());
  int format = std::getc(index.stream.get());
  index.format = format == EOF ? 255 : static_cast<std::uint8_t>(format);
  if (index.format == 0 && mode == Mode::add) {
    err("Warning: old index version. Updating to new version...\n");
  } else if (index.format > INDEX_FORMAT_VERSION) {
    fail("Error: This version of sonlink is too old for this file.\nGet the latest version at " +
         std::string(PROGRAM_HOME_PAGE) + "!\n");
  }
  int count = std::getc(index.stream.get());
  if (count == EOF) fail_damaged("the file ends inside the index");
  index.member_count = count;

  if (index.format == INDEX_FORMAT_VERSION) verify_payload_checksum(index, check);
  index.first_offset = read_offset(index, 0);
  index.offsets.assign(1, index.first_offset);
  return index;
}

void walk_index_entries(ExistingIndex& index,
                        const std::function<void(int k, const std::string& name)>& destination) {
  std::string name;
  for (int k = 0; k < index.member_count; ++k) {
    name.clear();
    int c;
    while ((c = std::getc(index.stream.get())) != 0) {
      if (c == EOF) fail_damaged("the file ends inside the index");
      if (name.size() == MAX_TEXT_LENGTH) fail_damaged("a stored name is longer than 511 bytes");
      name.push_back(static_cast<char>(c));
    }
    index.offsets.push_back(read_offset(index, index.offsets.back()));
    destination(k, name);
  }
  index.stream.reset();
}

}  // namespace sonlink
