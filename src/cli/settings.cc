#include "cli/settings.h"

#include <optional>

#include "base/console.h"
#include "format/constants.h"
#include "io/file.h"

namespace sonlink {
namespace {

// Lines are read in pieces of at most this many bytes, line feed included;
// each piece counts as a line of its own.
constexpr std::size_t SETTINGS_PIECE_SIZE = TEXT_BUFFER_SIZE - 2;

constexpr std::string_view SETTINGS_KEY = "EXT=";
constexpr std::string_view MARKER_UPPER = "SONLINK";
constexpr std::string_view MARKER_LOWER = "sonlink";
constexpr std::string_view UNMARKED_PREFIX = "_SONLINK_";

// Reads a file in pieces of at most SETTINGS_PIECE_SIZE bytes, each ending
// with its line feed where one comes first. A read error counts as the end.
class PieceReader {
 public:
  explicit PieceReader(const File& file) : file_(file) {}

  bool next(std::string& piece) {
    piece.clear();
    while (piece.size() < SETTINGS_PIECE_SIZE) {
      if (used_ == buffer_.size() && !refill()) break;
      const char c = buffer_[used_++];
      piece.push_back(c);
      if (c == '\n') break;
    }
    return !piece.empty();
  }

 private:
  bool refill() {
    buffer_.resize(READ_SIZE);
    const ReadResult got = file_.read_at(position_, buffer_.data(), buffer_.size());
    buffer_.resize(got.error != 0 ? 0 : got.size);
    position_ += buffer_.size();
    used_ = 0;
    return !buffer_.empty();
  }

  static constexpr std::size_t READ_SIZE = std::size_t{64} * 1024;
  const File& file_;
  std::string buffer_;
  std::size_t used_ = 0;
  std::uint64_t position_ = 0;
};

// The settings file, or nullopt when neither candidate can be opened. Most
// runs have none, so a missing one is no exception (the first throw of a
// run costs it over half a millisecond).
std::optional<File> open_settings(std::string_view program_path) {
  if (std::optional<File> here = File::open_regular_if_there(std::string(SETTINGS_FILE_NAME))) {
    return here;
  }
  // A candidate too long for a text buffer is not tried.
  const std::string beside = settings_candidate_beside(program_path);
  if (beside.size() > MAX_TEXT_LENGTH) return std::nullopt;
  return File::open_regular_if_there(beside);
}

std::string suffix_from_value(std::string_view value, bool verbose) {
  if (value.find(MARKER_UPPER) != std::string_view::npos ||
      value.find(MARKER_LOWER) != std::string_view::npos) {
    return std::string(value);
  }
  if (verbose) out("Warning: your extension does not contain SONLINK string!\n");
  return std::string(UNMARKED_PREFIX) + std::string(value);
}

}  // namespace

std::string settings_candidate_beside(std::string_view program_path) {
  std::size_t at = program_path.find(PROGRAM_FILE_NAME);
  if (at == std::string_view::npos) return std::string(SETTINGS_FILE_NAME);
  return std::string(program_path.substr(0, at)) + std::string(SETTINGS_FILE_NAME);
}

std::string load_output_suffix(std::string_view program_path, bool verbose) {
  std::string suffix(DEFAULT_SUFFIX);
  const std::optional<File> file = open_settings(program_path);
  if (!file) return suffix;
  if (verbose) out("Reading configuration file...\n");

  PieceReader reader(*file);
  std::string piece;
  while (reader.next(piece)) {
    std::size_t key = piece.find(SETTINGS_KEY);
    if (key == std::string::npos) continue;
    if (piece.ends_with('\n')) piece.pop_back();
    if (piece.ends_with('\r')) piece.pop_back();
    suffix = suffix_from_value(std::string_view(piece).substr(key + SETTINGS_KEY.size()), verbose);
    if (verbose) outf("Using \"%s\" as extension.\n", suffix.c_str());
    break;
  }
  return suffix;
}

}  // namespace sonlink
