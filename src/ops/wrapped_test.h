// The test of a wrapped file as a split would read it (sonpart -t).
#pragma once

#include <string>

namespace sonlink {

// The message of a file whose payload checksum does not match.
inline constexpr const char* BAD_CHECKSUM = "Error: bad CRC, the file might be damaged!\n";

// Reads `path`, writing nothing, and prints one line on standard output:
// "PATH: OK" or what is wrong with the file; under a damaged book that
// carries a checksum per member, a line for each member. False when the file
// is not sound.
bool test_wrapped_file(const std::string& path);

}  // namespace sonlink
