// The argument list on a system whose command interpreter hands the program
// one command line and expands no wild cards: splitting it into arguments,
// and expanding * and ? the way a POSIX shell would have done.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonlink {

struct CommandArgument {
  std::string text;
  bool expand = false;  // holds * or ? outside quotes
};

// Splits a command line by the C runtime's rules: blanks separate arguments;
// double quotes group and are removed ("" inside quotes is one quote); 2n
// backslashes before a quote give n backslashes, 2n+1 give n and a literal
// quote; other backslashes are plain characters. The first argument, the
// program, ends at the first blank outside quotes and takes no escapes.
std::vector<CommandArgument> split_command_line(std::string_view line);

// True when `name` matches `pattern`: * stands for any run of characters,
// ? for one character (one code point), letters compare without regard to
// case (ASCII), as names do on that system.
bool wildcard_match(std::string_view pattern, std::string_view name);

// The names in the directory `directory` ("" for the current directory), or
// nullopt when it cannot be listed.
using DirectoryLister =
    std::function<std::optional<std::vector<std::string>>(const std::string& directory)>;

// Replaces each argument marked `expand` by the names that its last path
// component matches, sorted and each with the pattern's directory part;
// "." and ".." never match, and a match that begins with '-' comes as
// ".\NAME", so that it is never taken for options. A pattern without a
// match, or one whose directory part holds wild cards itself, stays as
// written.
std::vector<std::string> expand_arguments(const std::vector<CommandArgument>& arguments,
                                          const DirectoryLister& list_directory);

// Why a name that reached the program cannot be a file's, where the command
// line is the likely cause: a wild card that was not expanded (in a folder
// part, inside quotes, or matching nothing), or a quote kept in the name by
// the backslash before it ("E:\Music\" arrives as E:\Music"). Empty for
// any other name.
std::string command_line_name_problem(std::string_view name);

}  // namespace sonlink
