// The fixed ID3v2.3 tag at the start of every wrapped file.
#pragma once

#include <array>
#include <cstdint>

#include "format/constants.h"

namespace sonlink {

using HeaderTag = std::array<std::uint8_t, HEADER_TAG_SIZE>;

// The 460 template bytes: tag header, twelve frames and 18 bytes of padding.
extern const HeaderTag HEADER_TAG_TEMPLATE;

// Sets the per-file bytes: the TRCK digits at 21 and 22 (member count mod 100)
// and the TENC version digits at 47 and 49. No other byte changes.
void patch_header_tag(HeaderTag& tag, int member_count);

}  // namespace sonlink
