// The file helpers of the test support, which build for Windows as well.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "format/checksum.h"
#include "support/run_program.h"

namespace sonlink::testing {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& parent) {
  std::random_device random;
  // A round tries a name ending in 8 random hex digits. Only an existing directory of that name
  // leads to another round: other failures, such as a missing parent, throw.
  while (true) {
    char ending[16];
    std::snprintf(ending, sizeof ending, "%08x", static_cast<unsigned>(random()));
    path_ = parent / (std::string("sonlink-test-") + ending);
    if (fs::create_directory(path_)) return;  // false: the name was taken
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken the owner's rights on the directory away, and without them its entries
  // could not be removed. Errors are dropped, since a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string pattern_bytes(std::size_t length, std::uint32_t seed) {
  std::string bytes(length, '\0');
  // The + 1 starts seed 0 at 1, as a zero state would stay zero. The first round then ends at
  // 0x42021, so the first byte is 0x21.
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

std::uint32_t be32_at(const std::string& bytes, std::size_t pos) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // at() throws when fewer than 4 bytes are left. The bytes 00 00 01 02 give 258.
    value = (value << 8) | static_cast<unsigned char>(bytes.at(pos + i));
  }
  return value;
}

std::uint32_t crc_of(const std::string& bytes) {
  return crc32_update(0, bytes.data(), bytes.size());
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace sonlink::testing
