/*
 * Turns a list of CRC-32 values into a complete PRIV frame and back. Encoding writes header and
 * body, while decoding takes the body alone, as the frame walk in find_member_checksums hands it
 * over. The owner string tells this frame from other PRIV frames.
 */
#include "format/member_checksums.h"

#include <algorithm>

#include "format/coding.h"
#include "format/id3.h"

namespace sonlink {

std::vector<std::uint8_t> encode_member_checksums(std::span<const std::uint32_t> crcs) {
  const std::size_t body = MEMBER_CHECKSUMS_OWNER.size() + 4 * crcs.size();
  std::vector<std::uint8_t> frame(10 + body, 0);
  std::copy_n("PRIV", 4, frame.begin());
  // The size leaves out the 10 header bytes: three checksums give 25 + 12 = 37 in a frame of 47
  // bytes.
  put_be32(&frame[4], static_cast<std::uint32_t>(body));  // flags 0, 0
  std::copy(MEMBER_CHECKSUMS_OWNER.begin(), MEMBER_CHECKSUMS_OWNER.end(), frame.begin() + 10);
  std::size_t at = 10 + MEMBER_CHECKSUMS_OWNER.size();
  for (const std::uint32_t crc : crcs) {
    put_be32(&frame[at], crc);
    at += 4;
  }
  return frame;
}

std::optional<std::vector<std::uint32_t>> decode_member_checksums(
    std::span<const std::uint8_t> priv_body) {
  const std::size_t owner = MEMBER_CHECKSUMS_OWNER.size();
  // The length is tested first so that std::equal stays inside the body. The owner alone gives an
  // empty list, not nullopt.
  if (priv_body.size() < owner || (priv_body.size() - owner) % 4 != 0 ||
      !std::equal(MEMBER_CHECKSUMS_OWNER.begin(), MEMBER_CHECKSUMS_OWNER.end(),
                  priv_body.begin())) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> crcs;
  for (std::size_t at = owner; at < priv_body.size(); at += 4)
    crcs.push_back(get_be32(&priv_body[at]));
  return crcs;
}

std::optional<std::vector<std::uint32_t>> find_member_checksums(std::span<const std::uint8_t> tag) {
  std::optional<std::vector<std::uint32_t>> found;
  for_each_id3v2_frame(tag, [&found](std::string_view id, std::span<const std::uint8_t> body) {
    // Frames of other owners decode to nullopt and leave found empty, so the first matching frame
    // wins.
    if (!found && id == "PRIV") found = decode_member_checksums(body);
  });
  return found;
}

}  // namespace sonlink
