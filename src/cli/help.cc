/*
 * Prints the banner, the help text and the version, and recognises an option given alone. The
 * texts go through out and outf, so a failed write to standard output is handled there and not
 * here. The program's version comes from one constant, shared by the banner and print_version.
 */
#include "cli/help.h"

#include "base/console.h"
#include "format/constants.h"

namespace sonlink {

// A string_view need not end in a null byte, so each is printed with its length. The precision of
// "%.*s" must be an int, and a variadic call does not convert size_t to it, hence the casts.
void print_banner() {
  outf("SonLink %.*s - join mp3 files into one playable file that can be split again\n",
       static_cast<int>(PROGRAM_VERSION.size()), PROGRAM_VERSION.data());
  outf("Home page: %.*s\n", static_cast<int>(PROGRAM_HOME_PAGE.size()), PROGRAM_HOME_PAGE.data());
}

// with_chapters adds lines in two places, the options and the examples; a new option of that kind
// belongs behind the same test in both.
void print_help(bool with_chapters) {
  out("HELP INFORMATION - type \"man sonlink\" to see complete documentation\n");
  out("USAGE\n");
  out("\tsonlink [options] OUTPUTFILE MP3FILE1 MP3FILE2 [MP3FILE3]...\n");
  out("\nDESCRIPTION\n");
  out("\tSonLink joins two or more mp3 files in one large playable mp3\n");
  out("\twithout losing filename and ID3 informations. You will obtain\n");
  out("\ta file named OUTPUTFILE_SONLINK.mp3. Do not remove the SONLINK\n");
  out("\tstring because it's useful to let split program to detect that\n");
  out("\tfile is wrapped with this utility.\n");
  outf("\tTO SPLIT FILE USE SonPart: %.*s\n", static_cast<int>(SPLITTER_HOME_PAGE.size()),
       SPLITTER_HOME_PAGE.data());
  out("\nOPTIONS\n");
  out("\t-a  Add the specified files to an existing rezi file\n");
  out("\t-l  List files wrapped in OUTPUTFILE. (-lv for complete infos)\n");
  out("\t-v  Verbose mode. Will display additional informations.\n");
  if (with_chapters) {
    out("\t-c  (--chapters) Join for players: one chapter per file, the whole\n");
    out("\t    length, seeking that lands, the album's title, artist and cover.\n");
    out("\t-s  (--sort) Join the files in natural order: Track 2 before Track 10.\n");
    out("\t-r  (--recursive) A folder stands for the .mp3 files below it.\n");
    out("\t--title TEXT, --artist TEXT, --cover FILE\n");
    out("\t    A book's own title, artist and cover (JPEG or PNG), with -c or -a.\n");
  }
  out("\nEXAMPLES\n");
  out("\tsonlink album.mp3 01.mp3 02.mp3 03.mp3 04.mp3\n");
  out("\tsonlink -a album_SONLINK.mp3 ACDC*.mp3\n");
  if (with_chapters) {
    out("\tsonlink -c book.mp3 part*.mp3\n");
    out("\tsonlink -csr --cover cover.jpg book.mp3 CD1 CD2\n");
  }
}

void print_version(std::string_view program) {
  outf("%.*s %.*s\n", static_cast<int>(program.size()), program.data(),
       static_cast<int>(PROGRAM_VERSION.size()), PROGRAM_VERSION.data());
}

// True only when the option is the sole argument; with any operand beside it the answer is false.
// The comparison is of the text, not of the pointers, because option is a string_view.
bool asks_for(std::string_view option, int argc, char** argv) {
  return argc == 2 && argv[1] == option;
}

}  // namespace sonlink
