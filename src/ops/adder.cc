/*
 * Steps for merging new members into an old wrapped file: sizing the grown index block, placing
 * the old names in it, moving the old offsets, copying the old members and renaming the result.
 * The block size from prepare_merged_index() sets both the room for the names and the growth of
 * the offsets. The rename expects the finished file under TEMP_OUTPUT_NAME in the working
 * directory.
 */
#include "ops/adder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli/console.h"
#include "cli/run_end.h"
#include "format/checksum.h"
#include "format/constants.h"
#include "format/index_block.h"
#include "format/stream.h"
#include "ops/output_name.h"

namespace sonlink {

std::uint32_t prepare_merged_index(const ExistingIndex& index,
                                   const std::vector<std::string>& new_inputs,
                                   std::vector<std::uint8_t>& buffer) {
  if (index.member_count + new_inputs.size() > static_cast<std::size_t>(MAX_MEMBERS)) {
    fail("Error: too many file to rezi in this file!\n");
  }
  // Both blocks count the fixed 20 bytes; an old format-0 block lacks the
  // 4-byte checksum field.
  const std::uint64_t fixed = index.format == 0 ? 16 : 20;
  // The old first offset already covers the old names, and both terms count the fixed part, so it
  // is taken off once. With a first offset of 100 and 50 for the new names' block, the result is
  // 130, or 134 from format 0, which gains the checksum field.
  const std::uint64_t size =
      index.first_offset + static_cast<std::uint64_t>(index_block_size(new_inputs)) - fixed;
  if (index.first_offset < fixed || size > MAX_INDEX_BLOCK_SIZE) {
    fail("Error: damaged index: the first member does not follow the index block!\n");
  }
  try {
    // The zeros also serve as the name terminators, which ExistingNamePlacer steps over without
    // writing.
    buffer.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    fail_system("malloc", ENOMEM);
  }
  return static_cast<std::uint32_t>(size);
}

// Called once for each old name, in index order, as position_ carries over between calls. A 5-byte
// name moves it by 4 + 5 + 1 = 10.
void ExistingNamePlacer::operator()(int, const std::string& name) {
  position_ += 4;  // the offset field in front of the name
  // Room is needed for the name, its terminator and the final offset and trailer.
  if (position_ + name.size() + 1 + 8 > buffer_.size()) {
    fail("Error: damaged index: the stored names do not fit the index block!\n");
  }
  std::memcpy(&buffer_[position_], name.data(), name.size());
  position_ += name.size() + 1;
}

void shift_existing_offsets(std::vector<std::uint32_t>& offsets, int member_count,
                            std::uint32_t block_size, std::uint32_t first_offset) {
  // Growing from 100 to 130 adds 30 to each offset, the end offset at [member_count] included, so
  // the first one equals the new block size. The end is checked before anything is changed.
  const std::uint32_t growth = block_size - first_offset;
  check_wrapped_size(std::uint64_t{offsets[static_cast<std::size_t>(member_count)]} + growth);
  for (int k = 0; k <= member_count; ++k)
    offsets[static_cast<std::size_t>(k)] += growth;
}

// Backspaces go over the percentage shown before: two over "8%" for "9%", three over " 9%" for
// "10%". Positions between steps give no text.
std::string copy_progress_text(std::uint64_t p, std::uint64_t step) {
  if (step == 0 || p % step != 0) return "";
  const std::uint64_t pct = p / step;
  std::string text = pct > 9 ? "\b" : "";
  return text + "\b\b" + std::to_string(pct) + "%";
}

std::uint64_t next_progress_position(std::uint64_t p, std::uint64_t step) {
  // A file under 100 bytes has no step: its display stays at the initial 0.
  if (step == 0) return UINT64_MAX;
  // Rounds up to a multiple of step: with step 50, 101 gives 150 and 150 stays 150.
  return (p + step - 1) / step * step;
}

// Turns offsets relative to the index into positions in the old file, so `index` must still hold
// the offsets as read, before they are shifted.
Adder::Adder(std::string wrapped_path, const ExistingIndex& index)
    : wrapped_path_(std::move(wrapped_path)),
      length_(index.length),
      payload_start_(index.index_start + index.first_offset),
      payload_end_(index.index_start + index.offsets.back()) {}

// Device and inode are compared because links or another spelling can lead to the same file, which
// would then be both source and destination of the copy. When either name cannot be examined,
// nothing is refused.
void Adder::refuse_temporary_as_wrapped() const {
  struct stat temp, wrapped;
  if (stat(std::string(TEMP_OUTPUT_NAME).c_str(), &temp) == 0 &&
      stat(wrapped_path_.c_str(), &wrapped) == 0 && temp.st_dev == wrapped.st_dev &&
      temp.st_ino == wrapped.st_ino) {
    fail("Error: " + wrapped_path_ + " is the temporary file " + std::string(TEMP_OUTPUT_NAME) +
         "; move it or work in another directory!\n");
  }
}

void Adder::copy_old_payload(OutputFile& output, std::uint32_t& crc) {
  std::string problem;
  std::FILE* old_file = open_regular_file(wrapped_path_, problem);
  if (old_file == nullptr) fail(problem);
  if (fseeko(old_file, static_cast<off_t>(payload_start_), SEEK_SET) != 0) {
    std::fclose(old_file);
    fail_system("fseek");
  }
  out("Copying files from input file...  0%");
  out_flush();
  const std::uint64_t step = length_ / 100;
  std::uint64_t p = payload_start_;
  // Asking from p + 1 keeps the loop moving: at 150 with step 50, asking from p would return 150
  // again. With step 0 the whole payload is copied in one round.
  while (p < payload_end_) {
    const std::string text = copy_progress_text(p, step);
    if (!text.empty()) {
      out(text);
      out_flush();
    }
    // Copy up to the next position that shows a percentage.
    const std::uint64_t stop = std::min(payload_end_, next_progress_position(p + 1, step));
    const std::uint64_t copied =
        read_blocks(old_file, stop - p, [&](const std::uint8_t* data, std::size_t size) {
          output.write(data, size);
          crc = crc32_update(crc, data, size);
        });
    if (copied != stop - p) {
      std::fclose(old_file);
      out("\n");
      fail("Error: " + wrapped_path_ + " changed while it was copied!\n");
    }
    p = stop;
  }
  std::fclose(old_file);
  out("\n\n");
}

void Adder::replace_wrapped_file() {
  // One atomic rename: the old file stays whole until the new one takes its name.
  if (std::rename(std::string(TEMP_OUTPUT_NAME).c_str(), wrapped_path_.c_str()) != 0) {
    // The temporary file is left in place, so the user can still rename it.
    fail("Error: could not rename temp_SONLINK.mp3! Do it manually.\n");
  }
}

}  // namespace sonlink
