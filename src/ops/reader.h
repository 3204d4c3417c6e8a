// Reading an existing wrapped file: finding its index block behind a leading
// ID3v2 tag, checking its format byte and payload checksum, and walking the
// stored entries. The file is only read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"

namespace sonlink {

// The most steps of the scan for the index magic.
constexpr int MAGIC_SCAN_STEPS = 16384;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct ExistingIndex {
  std::unique_ptr<std::FILE, FileCloser> stream;  // open until the walk has read the last entry
  std::uint64_t length = 0;
  std::uint64_t index_start = 0;  // file position of the magic; offsets count from here
  std::uint8_t format = 0;        // 0: old layout without checksum, 1: current
  int member_count = 0;
  std::uint32_t first_offset = 0;
  std::vector<std::uint32_t> offsets;  // offset[0] at open, the rest filled by the walk
};

// What the payload checksum test shows and does on a mismatch.
struct ChecksumCheck {
  enum class OnMismatch { ask, refuse, accept };
  bool show_progress = true;  // "Calculating CRC, please wait... OK" on standard error
  OnMismatch on_mismatch = OnMismatch::ask;
};

// Opens `path` and checks it; returns with the stream at the first name.
// Every failure reports and ends the run (a declined checksum question with 1).
ExistingIndex open_existing_index(const std::string& path, Mode mode,
                                  const ChecksumCheck& check = {});

// The file position at which the magic begins, found by the bounded scan
// from the current position; -1 when no step matched.
std::int64_t find_index_magic(std::FILE* stream);

// Reads name[k] and offset[k + 1] for every member in order, handing each
// name to `destination`, then closes the stream. A damaged index (a name over
// 511 bytes, the end of the file inside the index, offsets that decrease or
// point past the end of the file) ends the run.
void walk_index_entries(ExistingIndex& index,
                        const std::function<void(int k, const std::string& name)>& destination);

}  // namespace sonlink
