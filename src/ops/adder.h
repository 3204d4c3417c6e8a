// Adding files to an existing wrapped file: the merged index, the copy of the
// old members and the replacement of the old file by the temporary one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/index_block.h"
#include "ops/reader.h"
#include "ops/writer.h"

namespace sonlink {

// The largest index block a valid file can have: 255 names of 511 bytes.
constexpr std::uint64_t MAX_INDEX_BLOCK_SIZE = 20 + 255 * (4 + 511 + 1);

// Refuses more than 255 members in all, works out the merged block size B,
// and resizes and zeroes `buffer` to B bytes. Returns B.
std::uint32_t prepare_merged_index(const ExistingIndex& index,
                                   const std::vector<std::string>& new_inputs,
                                   std::vector<std::uint8_t>& buffer);

// The walk's destination in add mode: puts each old name at its place in the
// merged block (behind a zero offset field), refusing names that do not fit.
class ExistingNamePlacer {
 public:
  explicit ExistingNamePlacer(std::vector<std::uint8_t>& buffer) : buffer_(buffer) {}
  void operator()(int k, const std::string& name);

 private:
  std::vector<std::uint8_t>& buffer_;
  std::size_t position_ = FIRST_OFFSET_POS;  // moved past each offset field before a name
};

// Moves offset[0..M] by the growth of the index block, B - first_offset.
void shift_existing_offsets(std::vector<std::uint32_t>& offsets, int member_count,
                            std::uint32_t block_size, std::uint32_t first_offset);

// The percentage display of the old payload's copy: the text shown when the
// copy reaches position p (empty unless p is a multiple of step), and the
// next position at or behind p that shows one.
std::string copy_progress_text(std::uint64_t p, std::uint64_t step);
std::uint64_t next_progress_position(std::uint64_t p, std::uint64_t step);

// The add-mode steps inside the write sequence.
class Adder : public AddSteps {
 public:
  // `index` is the walked old index before its offsets were moved.
  Adder(std::string wrapped_path, const ExistingIndex& index);

  // Ends the run when the temporary file is the old wrapped file itself.
  void refuse_temporary_as_wrapped() const;

  void copy_old_payload(OutputFile& output, std::uint32_t& crc) override;
  void replace_wrapped_file() override;

 private:
  std::string wrapped_path_;
  std::uint64_t length_;
  std::uint64_t payload_start_;  // file position of old member 0
  std::uint64_t payload_end_;    // file position of the old end byte
};

}  // namespace sonlink
