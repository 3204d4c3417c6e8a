// Writing a wrapped file: header tag, index block, the members from their
// sources, end byte and payload checksum. Shared by rezi and add.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/index.h"
#include "io/file.h"
#include "io/staged_output.h"
#include "ops/book_layout.h"
#include "ops/input.h"

namespace sonlink {

// Appends the inputs to `index` behind its last member, the first starting
// at index.end_offset; fails when the file, whose index block starts at
// `index_start`, could not be addressed.
void append_inputs(Index& index, const std::vector<Input>& inputs, std::uint64_t index_start);

// Where the index block of a file written with `book` (none: the plain
// header tag) starts.
std::uint64_t index_block_position(const BookLayout* book);

// The old members of a wrapped file, copied in front of the new inputs.
struct OldPayload {
  const File* file = nullptr;
  std::uint64_t start = 0;        // file position of old member 0
  std::uint64_t end = 0;          // file position of the old end byte
  std::uint64_t file_length = 0;  // the percentage display counts in the whole file
  // The CRC the old members had when they were written, where the old file
  // failed its checksum: the merged checksum goes on from it, so that the
  // damage stays visible. None: the CRC of the bytes copied.
  std::optional<std::uint32_t> crc;
};

struct WriteJob {
  const char* progress_word = "Wrapping";  // the verb of each input's progress line
  bool sync = false;                       // the file reaches the disk before it is closed
  std::vector<std::uint8_t> index_block;
  std::uint32_t end_offset = 0;  // the index's end offset: where the end byte goes
  int member_count = 0;
  std::optional<OldPayload> old_payload;
  const File* attributes_from = nullptr;  // gives the output its mode, owner and group
  std::vector<Input> inputs;
  // The book's layout in front of the index block; none: the plain header tag.
  const BookLayout* book = nullptr;
  // Where the layout has member checksums: those of the old members, in
  // front of the new inputs', which the copy gives.
  std::vector<std::uint32_t> old_member_crcs;
};

// Writes the whole file into `output`, which is empty, and closes it;
// every failure throws.
void write_wrapped_file(const WriteJob& job, OutputFile& output);

// Writes the whole file into the temporary file of `staged` and fails,
// naming `shown_target`, unless that file reads back as the wrapped file of
// the job (its index found, its offsets within the file).
void write_staged_file(const WriteJob& job, StagedOutput& staged, const std::string& shown_target);

// The final message naming the written file.
void print_created(const std::string& name);

// The percentage display of the old payload's copy: the text shown when the
// copy reaches position p (empty unless p is a multiple of step), and the
// next position at or behind p that shows one.
std::string copy_progress_text(std::uint64_t p, std::uint64_t step);
std::uint64_t next_progress_position(std::uint64_t p, std::uint64_t step);

}  // namespace sonlink
