/*
 * Works out by hand the bytes and screen text that the end-to-end tests compare with what the
 * programs produce. A wrapped file is the header tag, an index block of big-endian offsets and
 * names, the members and a closing NUL; the format-0 form is cut from that. The verbose listing
 * repeats the index block's size rule, so the two must change together.
 */
#include "support/sonlink_test.h"

#include "format/checksum.h"
#include "format/header_tag.h"

namespace sonlink::testing {
namespace {

void append_be32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

std::string progress_lines(const std::vector<std::string>& names, const char* verb) {
  std::string lines = "\n";
  const int n = static_cast<int>(names.size());
  for (int i = 0; i < n; ++i) {
    // Integer division rounds down: three names give 33, 66 and 100.
    lines += "  " + std::to_string((100 * i + 100) / n) + " %\t--> " + verb + " " +
             names[static_cast<std::size_t>(i)] + " ... OK\n";
  }
  return lines + "\n  Calculating CRC, please wait...\n";
}

std::string copy_display(std::uint64_t length, std::uint64_t start, std::uint64_t end) {
  std::string text = "Copying files from input file...  0%";
  // A length under 100 makes the step 0, so the loop tests it before taking the remainder.
  // Rounding down also lets the figure pass 100: length 250 gives step 2, and position 240 shows
  // 120%.
  const std::uint64_t step = length / 100;
  for (std::uint64_t p = start; p < end; ++p) {
    if (step != 0 && p % step == 0) {
      const std::uint64_t pct = p / step;
      text += std::string(pct > 9 ? "\b" : "") + "\b\b" + std::to_string(pct) + "%";
    }
  }
  return text + "\n\n";
}

std::string expected_wrapped_file(const std::vector<std::string>& names,
                                  const std::vector<std::string>& contents) {
  HeaderTag tag = HEADER_TAG_TEMPLATE;
  patch_header_tag(tag, static_cast<int>(names.size()));
  // Offsets count from the LINK05 marker. The fixed 20 bytes are 12 before the first offset, then
  // the end offset and four zeros; a name adds 4 + its length + 1. Two five-letter names give 40,
  // the first member's offset.
  std::uint32_t block_size = 20;
  for (const std::string& name : names)
    block_size += static_cast<std::uint32_t>(name.size()) + 5;

  std::string file(tag.begin(), tag.end());
  file += std::string("LINK05\x01", 7);
  file.push_back(static_cast<char>(names.size()));
  file += std::string(4, '\0');  // checksum, set below
  std::uint32_t offset = block_size;
  for (std::size_t k = 0; k < names.size(); ++k) {
    append_be32(file, offset);
    file += names[k];
    file.push_back('\0');
    offset += static_cast<std::uint32_t>(contents[k].size());
  }
  append_be32(file, offset);
  file += std::string(4, '\0');
  for (const std::string& content : contents)
    file += content;
  file.push_back('\0');
  // The sum starts behind its own field at 468, so storing it there leaves it valid. It covers the
  // closing NUL, which must be appended first.
  std::uint32_t crc = crc32_update(0, file.data() + 472, file.size() - 472);
  std::string stored;
  append_be32(stored, crc);
  file.replace(468, 4, stored);
  return file;
}

std::string format0_wrapped_file(const std::vector<std::string>& names,
                                 const std::vector<std::string>& contents) {
  std::string file = expected_wrapped_file(names, contents);
  file[466] = '\0';
  // Without the checksum field the members sit 4 bytes lower, so offset 40 becomes 36. The loop
  // makes one pass more than there are names, for the end offset.
  file.erase(468, 4);
  for (std::size_t pos = 468, k = 0; k <= names.size(); ++k) {
    std::string moved;
    append_be32(moved, be32_at(file, pos) - 4);
    file.replace(pos, 4, moved);
    pos += 4 + (k < names.size() ? names[k].size() + 1 : 0);
  }
  return file;
}

std::string ape_tag(const std::vector<std::pair<std::string, std::string>>& items) {
  const auto le32 = [](std::uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<char>(value >> shift & 0xFF));
    return bytes;
  };
  std::string body;
  for (const auto& [key, value] : items) {
    body += le32(static_cast<std::uint32_t>(value.size()));
    body += le32(0);
    body += key;
    body += '\0';
    body += value;
  }
  // Header and footer: the size counts the items and the footer.
  const auto frame = [&](std::uint32_t flags) {
    // The 32 is the length of one frame. Flag bit 31 says the tag has a header, bit 29 marks the
    // header itself.
    return "APETAGEX" + le32(2000) + le32(static_cast<std::uint32_t>(body.size() + 32)) +
           le32(static_cast<std::uint32_t>(items.size())) + le32(flags) + std::string(8, '\0');
  };
  return frame(0xA0000000u) + body + frame(0x80000000u);
}

std::string expected_listing(const std::string& operand, const std::vector<std::string>& names,
                             const std::vector<std::uint32_t>& sizes, bool verbose) {
  std::string text = "List of wrapped files in " + operand + ":\n";
  if (!verbose) {
    text += "\n";
    for (const std::string& name : names)
      text += name + "\n";
    return text + "\n";
  }
  text += "  #\tSize\t\tName\n --- --------\t--------\n";
  std::uint32_t end = 20;
  for (const std::string& name : names)
    end += static_cast<std::uint32_t>(name.size()) + 5;
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::string number = std::to_string(k + 1);
    // The padding allows for numbers of at most three digits.
    text += std::string(3 - number.size(), ' ') + number + ") " + std::to_string(sizes[k]) + "\t" +
            names[k] + "\n";
    end += sizes[k];
  }
  return text + " --- --------\t--------\n     " + std::to_string(end) + "\t" +
         std::to_string(names.size()) + " files\n";
}

}  // namespace sonlink::testing
