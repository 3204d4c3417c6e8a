// The new members of a join or add, as measured before anything is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <optional>

#include "io/file.h"
#include "ops/audio_scan.h"
#include "ops/chapters.h"

namespace sonlink {

// A new member: its operand (the stored name), measured length, identity,
// and where its audio begins.
struct Input {
  std::string name;
  std::uint64_t length = 0;
  FileId id{};
  AudioStart audio;
  std::optional<MemberInfo> book;  // read for a book for players
  // The file measured, kept open so that it is the one copied; null where
  // the process may not keep every input open (it is then opened again and
  // must be the same file).
  std::shared_ptr<const File> file;
};

// What measuring reads of each input beyond its length and audio start.
enum class BookInfo {
  none,
  without_cover,
  first_cover,  // the first input's cover too
};

// Opens each input once to measure it and look for its audio; every failure
// throws.
std::vector<Input> measure_inputs(const std::vector<std::string>& names,
                                  BookInfo book = BookInfo::none);

}  // namespace sonlink
