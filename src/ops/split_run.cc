/*
 * Prepares a split for the console: one function opens and vets the wrapped file, the other
 * supplies callbacks that print what became of each member. Failures thrown on the way, by the
 * reader or by the checks here, end in one catch block that prints them and returns nullopt. The
 * member callback keeps a reference to the caller's flag and only ever clears it, so the flag must
 * start true and outlive the reports.
 */
#include "ops/split_run.h"

#include "base/console.h"
#include "base/failure.h"
#include "base/shown_name.h"
#include "ops/wrapped_test.h"

namespace sonlink {
namespace {

void report(const std::string& message) {
  print_failure(Failure{FAILURE_STATUS, message, {}}, SONPART_PREFIX);
}

}  // namespace

std::optional<WrappedFile> read_for_split(const std::string& path, const SplitOptions& options) {
  ReadOptions read;
  read.show_progress = false;
  const bool rescue = options.rescue;
  // Without a rescue, fail throws through the reader into the catch below; with one, the handler
  // returns and reading goes on.
  read.on_mismatch = [rescue] {
    if (!rescue) fail(BAD_CHECKSUM);
    report("Warning: bad CRC, the file might be damaged; going on.\n");
  };
  try {
    WrappedFile wrapped = open_wrapped_file(path, read);
    // A rescue skips this check only when members are cut; otherwise it needs a sound file too.
    if (!rescue || wrapped.decoded.cut.empty()) wrapped.require_sound();
    const int count = wrapped.decoded.declared_count;
    // Zero means nothing is missing; 5 with a count of 3 prints "no member 5 (it has 3)".
    if (const int number = options.first_missing(count); number != 0) {
      fail(name_on_stderr(path) + ": no member " + std::to_string(number) + " (it has " +
           std::to_string(count) + ")\n");
    }
    return wrapped;
  } catch (const Failure& failure) {
    print_failure(failure, SONPART_PREFIX);
    report(name_on_stderr(path) + ": not split\n");
    return std::nullopt;
  }
}

SplitReports console_split_reports(bool& all_written) {
  SplitReports reports;
  reports.notice = [](const std::string& line) { err(std::string(SONPART_PREFIX) + line); };
  reports.member = [&all_written](const MemberOutcome& member) {
    // Distrust alone leaves the flag as it is.
    if (!member.distrust.empty()) report(member.distrust);
    if (member.problem) {
      report(*member.problem);
      all_written = false;
      return;
    }
    outf("sonpart: %s (%llu bytes", name_on_stdout(member.target).c_str(),
         static_cast<unsigned long long>(member.size));
    if (!member.link.empty()) {
      outf("; %s is a %slink, not followed", name_on_stdout(member.link).c_str(),
           member.dangling ? "dangling " : "");
    } else if (!member.taken.empty()) {
      outf("; %s was taken", name_on_stdout(member.taken).c_str());
    }
    out(")\n");
  };
  return reports;
}

}  // namespace sonlink
