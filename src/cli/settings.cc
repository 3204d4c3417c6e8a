#include "cli/settings.h"

#include <cstdio>

#include "cli/console.h"
#include "format/constants.h"
#include "format/stream.h"

namespace sonlink {
namespace {

// Lines are read in pieces of at most this many bytes, line feed included;
// each piece counts as a line of its own.
constexpr std::size_t SETTINGS_PIECE_SIZE = TEXT_BUFFER_SIZE - 2;

constexpr std::string_view SETTINGS_KEY = "EXT=";
constexpr std::string_view MARKER_UPPER = "SONLINK";
constexpr std::string_view MARKER_LOWER = "sonlink";
constexpr std::string_view UNMARKED_PREFIX = "_SONLINK_";

// The next piece of the file, or false at its end (or on a read error).
bool read_piece(std::FILE* file, std::string& piece) {
  piece.clear();
  int c;
  while (piece.size() < SETTINGS_PIECE_SIZE && (c = std::getc(file)) != EOF) {
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece.empty();
}

std::FILE* open_settings(std::string_view program_path) {
  std::string ignored;
  std::FILE* file = open_regular_file(std::string(SETTINGS_FILE_NAME), ignored);
  if (file != nullptr) return file;
  // A candidate too long for a text buffer is not tried.
  std::string beside = settings_candidate_beside(program_path);
  if (beside.size() > MAX_TEXT_LENGTH) return nullptr;
  return open_regular_file(beside, ignored);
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
  std::FILE* file = open_settings(program_path);
  if (file == nullptr) return suffix;
  if (verbose) out("Reading configuration file...\n");

  std::string piece;
  while (read_piece(file, piece)) {
    std::size_t key = piece.find(SETTINGS_KEY);
    if (key == std::string::npos) continue;
    if (piece.ends_with('\n')) piece.pop_back();
    if (piece.ends_with('\r')) piece.pop_back();
    suffix = suffix_from_value(std::string_view(piece).substr(key + SETTINGS_KEY.size()), verbose);
    if (verbose) outf("Using \"%s\" as extension.\n", suffix.c_str());
    break;
  }
  std::fclose(file);
  return suffix;
}

}  // namespace sonlink
