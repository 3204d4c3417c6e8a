// The checksums of a book's members: one CRC-32 per member, in member
// order, in a PRIV frame of the book's header tag beside its chapters, so
// that damage is pinned to the member that holds it. Each covers the
// member's bytes as the index gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sonlink {

// The frame's owner, with its terminator.
constexpr std::string_view MEMBER_CHECKSUMS_OWNER{"SonLink member checksums\0", 25};

// The whole ID3v2.3 frame, header included: 10 + 25 + 4 bytes a member.
std::vector<std::uint8_t> encode_member_checksums(std::span<const std::uint32_t> crcs);

// The checksums in the body of a PRIV frame; nullopt unless it is this
// frame (its owner, and four bytes a member).
std::optional<std::vector<std::uint32_t>> decode_member_checksums(
    std::span<const std::uint8_t> priv_body);

// The member checksums of the ID3v2 tag that `tag` holds from its "ID3" on,
// nullopt when it has none.
std::optional<std::vector<std::uint32_t>> find_member_checksums(std::span<const std::uint8_t> tag);

}  // namespace sonlink
