/*
 * Turns one command line string into arguments and expands wild cards in them. Splitting must come
 * first: it removes the quotes, and the expand flag it sets is then the only record that a wild
 * card stood outside them. Expansion asks a caller's function for directory listings, matches the
 * names without regard to ASCII case and puts the sorted matches where the pattern stood. A
 * pattern that matches nothing stays as typed, and the last function can explain such a name to
 * the user.
 */
#include "platform/command_line.h"

#include <algorithm>

#include "base/unicode.h"

namespace sonlink {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_wildcard(char c) {
  return c == '*' || c == '?';
}

// Length of the character at name[at] (1 for a byte of none): names from the
// system may hold lone surrogates.
std::size_t character_length(std::string_view name, std::size_t at) {
  // At least 1, so that the matching loop moves on even at an undecodable byte.
  return std::max<std::size_t>(decode_utf8(name, at, Surrogates::allowed).length, 1);
}

bool match_from(std::string_view pattern, std::string_view name) {
  // Iterative match with backtracking to the last star.
  std::size_t p = 0, n = 0;
  // star is the pattern position just behind the last star, star_name the end of what that star
  // has taken so far.
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_name = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += character_length(name, n);
    } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and matching resumes behind it. For "*ab" and
      // "aab", the b fails at the second a, so the star takes the first a and "ab" then fits.
      // Earlier stars need no retry, as the last one can take up whatever they would.
      p = star;
      n = star_name += character_length(name, star_name);
    } else {
      return false;
    }
  }
  // Stars left over match nothing, so "a*" fits "a".
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

// Orders names without regard to ASCII case, so "a" comes before "B". Names that differ only in
// case fall back to byte order, which keeps the result the same whatever order the directory lists
// them in.
bool less_folded(const std::string& a, const std::string& b) {
  const auto folded_less = [](char x, char y) {
    return static_cast<unsigned char>(ascii_lower(x)) < static_cast<unsigned char>(ascii_lower(y));
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded_less))
    return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded_less))
    return false;
  return a < b;
}

void expand_one(const std::string& pattern, const DirectoryLister& list_directory,
                std::vector<std::string>& out) {
  // The colon counts as well: "c:*.txt" lists "c:" and matches "*.txt". The separator stays with
  // the directory, so a match is simply appended to it.
  const std::size_t cut = pattern.find_last_of("/\\:");
  const std::string directory = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
  const std::string_view last = std::string_view(pattern).substr(directory.size());
  std::vector<std::string> matches;
  // Wild cards in the directory part are not expanded; like a failed listing, they leave matches
  // empty.
  if (std::none_of(directory.begin(), directory.end(), is_wildcard)) {
    if (std::optional<std::vector<std::string>> names = list_directory(directory)) {
      for (const std::string& name : *names) {
        if (name != "." && name != ".." && wildcard_match(last, name))
          matches.push_back(directory + name);
      }
    }
  }
  if (matches.empty()) {
    out.push_back(pattern);
    return;
  }
  // Sorted before the prefix below is added, so that ".\" does not affect the order.
  std::sort(matches.begin(), matches.end(), less_folded);
  // A name that begins with '-' would be taken for options.
  for (std::string& match : matches) {
    if (match.starts_with('-')) match.insert(0, ".\\");
  }
  out.insert(out.end(), matches.begin(), matches.end());
}

}  // namespace

std::vector<CommandArgument> split_command_line(std::string_view line) {
  std::vector<CommandArgument> arguments;
  std::size_t i = 0;

  // The program: up to the first blank outside quotes, quotes removed.
  CommandArgument program;
  bool quoted = false;
  // Backslashes are ordinary characters here, unlike in the arguments below. An empty line still
  // gives one argument, an empty program name.
  for (; i < line.size() && (quoted || !is_blank(line[i])); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else {
      program.text.push_back(line[i]);
    }
  }
  arguments.push_back(program);

  while (true) {
    while (i < line.size() && is_blank(line[i]))
      ++i;
    // Blanks at the end of the line add no empty argument.
    if (i == line.size()) break;
    CommandArgument argument;
    quoted = false;
    while (i < line.size() && (quoted || !is_blank(line[i]))) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t run = 0;
        while (i < line.size() && line[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          argument.text.append(run / 2, '\\');
          if (run % 2 == 1) {
            argument.text.push_back('"');
            ++i;
          }
        } else {
          argument.text.append(run, '\\');
        }
      } else if (c == '"') {
        // A doubled quote inside quotes is a literal one and quoting goes on: "a""b" gives a"b.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument.text.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        if (!quoted && is_wildcard(c)) argument.expand = true;
        argument.text.push_back(c);
        ++i;
      }
    }
    // Added even when its text is empty, so "" passes an empty argument.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  return match_from(pattern, name);
}

std::vector<std::string> expand_arguments(const std::vector<CommandArgument>& arguments,
                                          const DirectoryLister& list_directory) {
  std::vector<std::string> out;
  for (const CommandArgument& argument : arguments) {
    if (argument.expand) {
      expand_one(argument.text, list_directory, out);
    } else {
      out.push_back(argument.text);
    }
  }
  return out;
}

// Returns an empty string when the name shows neither problem.
std::string command_line_name_problem(std::string_view name) {
  if (std::any_of(name.begin(), name.end(), is_wildcard)) {
    return "no such file (wild cards expand in the last part of a name only, and not inside "
           "quotes)";
  }
  const std::size_t quote = name.find('"');
  if (quote == std::string_view::npos) return "";
  // Typing "C:\out\" makes the last quote literal, so the name arrives as C:\out" and the part
  // before the quote is what was meant.
  const std::string meant(name.substr(0, quote));
  return "not a valid name (a \\ just before a quote makes the quote part of the name: write \"" +
         meant + "\" instead of \"" + meant + "\\\")";
}

}  // namespace sonlink
