// Sizes and texts shared by every part of the wrapped-file format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sonlink {

// The version comes from the build (the project version in CMakeLists.txt).
constexpr std::string_view PROGRAM_VERSION = SONLINK_VERSION;

// Layout of a wrapped file: header tag at 0, index block at 460.
constexpr std::uint32_t HEADER_TAG_SIZE = 460;

constexpr int MAX_MEMBERS = 255;
constexpr std::uint8_t INDEX_FORMAT_VERSION = 1;
constexpr std::string_view INDEX_MAGIC = "LINK";
constexpr std::string_view DEFAULT_SUFFIX = "_SONLINK.mp3";

// Every text the program handles fits a buffer of this size with its
// terminating zero: names, the output name and the suffix are at most 511 bytes.
constexpr std::size_t TEXT_BUFFER_SIZE = 512;
constexpr std::size_t MAX_TEXT_LENGTH = TEXT_BUFFER_SIZE - 1;

// Home pages; each is exactly 30 bytes, as the header tag's layout needs.
constexpr std::string_view PROGRAM_HOME_PAGE = "https://sonlink.example.org/en";
constexpr std::string_view SPLITTER_HOME_PAGE = "https://sonpart.example.org/en";
static_assert(PROGRAM_HOME_PAGE.size() == 30 && SPLITTER_HOME_PAGE.size() == 30);

// Wrapped files address their members with 32-bit offsets, so no file may
// reach 2^32 bytes.
constexpr std::uint64_t MAX_WRAPPED_FILE_SIZE = 0xFFFFFFFFu;

}  // namespace sonlink
