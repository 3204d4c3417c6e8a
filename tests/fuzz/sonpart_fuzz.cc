// libFuzzer target: sonpart's extraction of an arbitrary file into a target
// directory. Nothing may ever be written outside that directory, and only
// plain files and directories may appear inside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/failure.h"
#include "ops/split.h"

namespace fs = std::filesystem;

namespace {

fs::path work;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/sonlink-fuzz-sonpart-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  work = dir;
  fs::create_directory(work / "out");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path input = work / "w.mp3";
  std::FILE* file = std::fopen(input.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  sonlink::SplitOptions options;
  options.directory = (work / "out").string();
  options.force = true;
  options.rescue = true;
  options.last_component_only = size % 2 == 1;  // both ways of naming the members
  try {
    sonlink::ReadOptions read;
    read.show_progress = false;
    read.on_mismatch = [] {};  // as with --rescue: split despite a bad checksum
    const sonlink::WrappedFile wrapped = sonlink::open_wrapped_file(input.string(), read);
    if (wrapped.decoded.cut.empty()) wrapped.require_sound();
    sonlink::TakenFiles taken;
    sonlink::SplitReports reports;
    reports.notice = [](const std::string&) {};
    reports.member = [](const sonlink::MemberOutcome&) {};
    sonlink::split_members(wrapped, sonlink::Directory::open(options.directory), options, taken,
                           reports);
  } catch (const sonlink::Failure&) {
  }

  for (const auto& entry : fs::directory_iterator(work)) {
    const std::string name = entry.path().filename();
    if (name != "out" && name != "w.mp3") std::abort();  // written outside the target
  }
  for (const auto& entry : fs::recursive_directory_iterator(work / "out")) {
    if (entry.is_symlink() || !(entry.is_regular_file() || entry.is_directory())) std::abort();
  }
  for (const auto& entry : fs::directory_iterator(work / "out"))
    fs::remove_all(entry.path());
  return 0;
}
