// Fixture for end-to-end tests of the sonlink executable in a fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace sonlink::testing {

inline const std::string BANNER =
    "SonLink 0.5 - join mp3 files into one playable file that can be split again\n"
    "Home page: https://sonlink.example.org/en\n";

inline const std::string HELP =
    "HELP INFORMATION - type \"man sonlink\" to see complete documentation\n"
    "USAGE\n"
    "\tsonlink [options] OUTPUTFILE MP3FILE1 MP3FILE2 [MP3FILE3]...\n"
    "\nDESCRIPTION\n"
    "\tSonLink joins two or more mp3 files in one large playable mp3\n"
    "\twithout losing filename and ID3 informations. You will obtain\n"
    "\ta file named OUTPUTFILE_SONLINK.mp3. Do not remove the SONLINK\n"
    "\tstring because it's useful to let split program to detect that\n"
    "\tfile is wrapped with this utility.\n"
    "\tTO SPLIT FILE USE SonPart: https://sonpart.example.org/en\n"
    "\nOPTIONS\n"
    "\t-a  Add the specified files to an existing rezi file\n"
    "\t-l  List files wrapped in OUTPUTFILE. (-lv for complete infos)\n"
    "\t-v  Verbose mode. Will display additional informations.\n"
    "\nEXAMPLES\n"
    "\tsonlink album.mp3 01.mp3 02.mp3 03.mp3 04.mp3\n"
    "\tsonlink -a album_SONLINK.mp3 ACDC*.mp3\n";

// What --help prints: the help text with the options beyond the usual ones
// and their examples.
inline const std::string FULL_HELP =
    HELP.substr(0, HELP.find("\nEXAMPLES\n")) +
    "\t-c  (--chapters) Join for players: one chapter per file, the whole\n"
    "\t    length, seeking that lands, the album's title, artist and cover.\n"
    "\t-s  (--sort) Join the files in natural order: Track 2 before Track 10.\n"
    "\t-r  (--recursive) A folder stands for the .mp3 files below it.\n"
    "\t--title TEXT, --artist TEXT, --cover FILE\n"
    "\t    A book's own title, artist and cover (JPEG or PNG), with -c or -a.\n" +
    HELP.substr(HELP.find("\nEXAMPLES\n")) +
    "\tsonlink -c book.mp3 part*.mp3\n"
    "\tsonlink -csr --cover cover.jpg book.mp3 CD1 CD2\n";

inline const std::string CRC_OK = "Calculating CRC, please wait... OK\n";

// The line after a plain join whose first member has an Info/Xing frame, or
// with a VBR member.
inline const std::string CHAPTERS_NOTE =
    "Note: some players (MPD, sox, and those that trust the first member's Info/Xing frame) "
    "stop after the first member of this file; --chapters makes one that plays whole.\n";

inline std::string final_message(const std::string& name) {
  return "\n" + name +
         " has been created successfully!\nUse sonpart to dewrap file; download at "
         "https://sonpart.example.org/en!\n";
}

// The playback warning for each input that holds no MPEG audio, in order.
inline std::string no_audio_warnings(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names)
    text +=
        "Playback warning: no MPEG audio found in " + name + ": players will stop or skip there.\n";
  return text;
}

// The progress lines of a rezi or add run over `names`, from the blank line
// behind the index block to the end of the checksum notice.
std::string progress_lines(const std::vector<std::string>& names, const char* verb = "Wrapping");

// The copy display of an add whose old file of `length` bytes has its
// members from `start` to `end`, position by position as the format counts it.
std::string copy_display(std::uint64_t length, std::uint64_t start, std::uint64_t end);

// A wrapped file as the format defines it, built independently of the writer.
std::string expected_wrapped_file(const std::vector<std::string>& names,
                                  const std::vector<std::string>& contents);

// The same members behind a format-0 index block (no checksum field).
std::string format0_wrapped_file(const std::vector<std::string>& names,
                                 const std::vector<std::string>& contents);

// The listing sonlink -l or -lv prints for a file with these members.
std::string expected_listing(const std::string& operand, const std::vector<std::string>& names,
                             const std::vector<std::uint32_t>& sizes, bool verbose);

// An APEv2 tag with header and footer, holding these items (key, value), as
// ReplayGain tools append it to a file.
std::string ape_tag(const std::vector<std::pair<std::string, std::string>>& items);

// Tails that tag editors append to a finished file; a reader leaves them out.
inline const std::string ID3V1_TAIL = "TAG" + std::string(125, 't');
inline const std::string APE_TAIL =
    ape_tag({{"MP3GAIN_MINMAX", "104,210"}, {"MP3GAIN_UNDO", "-002,-002,N"}});

class SonlinkTest : public ::testing::Test {
 protected:
  SonlinkTest() = default;
  explicit SonlinkTest(const std::filesystem::path& parent) : dir(parent) {}

  RunResult sonlink(const std::vector<std::string>& args,
                    std::optional<std::string> input = std::nullopt,
                    std::vector<std::string> env = {}) {
    RunOptions options;
    options.cwd = dir.path();
    options.input = std::move(input);
    options.env = std::move(env);
    return run_program(SONLINK_EXE, args, options);
  }
  RunResult sonpart(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir.path();
    return run_program(SONPART_EXE, args, options);
  }
  void put(const std::string& name, const std::string& bytes) { write_file(dir / name, bytes); }
  std::string get(const std::string& name) { return read_file(dir / name); }
  bool exists(const std::string& name) { return std::filesystem::exists(dir / name); }
  // The temporary files of joins and adds ("temp_SONLINK.mp3" and unique
  // names beside it) left in `folder` of the test directory.
  std::vector<std::string> temporary_files(const std::string& folder = ".") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("temp_SONLINK")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

}  // namespace sonlink::testing
