#include "ops/wrapped_test.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/console.h"
#include "base/failure.h"
#include "base/shown_name.h"
#include "ops/reader.h"

namespace sonlink {
namespace {

// What is wrong with `path`, in one line: the failure's message without the
// name it may begin with.
std::string verdict_line(std::string message, const std::string& path) {
  while (!message.empty() && message.back() == '\n')
    message.pop_back();
  std::replace(message.begin(), message.end(), '\n', ' ');
  const std::string named = name_on_stderr(path) + ": ";
  return message.starts_with(named) ? message.substr(named.size()) : message;
}

// Under the line of a damaged book that carries a checksum per member: one
// line for each member, what its own checksum says or what it lacks.
void print_member_checks(const WrappedFile& wrapped) {
  const std::vector<IndexEntry>& entries = wrapped.index().entries;
  const auto line = [](std::size_t k, const std::string& name, const std::string& verdict) {
    out("  member " + std::to_string(k + 1) + " (" + escape_for_terminal(name) + "): " + verdict +
        "\n");
  };
  for (std::size_t k = 0; k < entries.size(); ++k)
    line(k, entries[k].name, wrapped.member_check(k) == MemberCheck::bad ? "bad checksum" : "OK");
  const std::vector<CutMember>& cut = wrapped.decoded.cut;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    line(entries.size() + i, cut[i].name,
         std::to_string(cut[i].missing) + " of its " + std::to_string(cut[i].size) +
             " bytes missing");
  }
}

}  // namespace

bool test_wrapped_file(const std::string& path) {
  bool sound = true;
  std::string verdict = "OK";
  // A file cut short fails its checksum too; its verdict says what is missing.
  bool bad_checksum = false;
  std::optional<WrappedFile> wrapped;
  try {
    ReadOptions read;
    read.show_progress = false;
    read.on_mismatch = [&bad_checksum] { bad_checksum = true; };
    wrapped.emplace(open_wrapped_file(path, read));
    if (wrapped->decoded.missing > 0) {
      verdict = "truncated: " + std::to_string(wrapped->decoded.missing) + " bytes missing";
      sound = false;
    } else {
      if (bad_checksum) fail(BAD_CHECKSUM);
      wrapped->require_sound();
      if (wrapped->index().format == 0) verdict = "OK, without checksum (old index format)";
    }
  } catch (const Failure& failure) {
    verdict = verdict_line(bad_checksum ? BAD_CHECKSUM : failure.message, path);
    sound = false;
  }
  outf("%s: %s\n", name_on_stdout(path).c_str(), verdict.c_str());
  if (wrapped && wrapped->own_member_crcs && wrapped->damaged()) print_member_checks(*wrapped);
  return sound;
}

}  // namespace sonlink
