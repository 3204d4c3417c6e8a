/*
 * The constructor creates the file and records its identity in id_; afterwards a removal or rename
 * first compares that identity with what path_ leads to now. done_ tells the destructor to leave
 * the path alone. A failed put_in_place() does not set it, so the file is still removed at the end
 * unless the caller calls keep().
 */
#include "io/staged_output.h"

#include <cerrno>
#include <optional>
#include <random>
#include <utility>

#include "base/failure.h"
#include "base/shown_name.h"
#include "platform/platform.h"

namespace sonlink {
namespace {

// Unique names are tried this many times before the creation gives up.
constexpr int UNIQUE_ATTEMPTS = 100;

// "temp_SONLINK.mp3" where it is free, else "temp_SONLINK-" with six random
// characters and ".mp3". `name` gets the one created.
OutputFile create_temporary(const StagedOutput::Names& names, std::string& name,
                            std::string& shown) {
  const std::string directory = directory_prefix(names.target);
  const std::string_view stem = TEMP_OUTPUT_NAME.substr(0, TEMP_OUTPUT_NAME.rfind('.'));
  const std::string_view extension = TEMP_OUTPUT_NAME.substr(stem.size());
  std::string base(TEMP_OUTPUT_NAME);
  std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0;; ++attempt) {
    name = directory + base;
    shown = names.shown_directory + base;
    platform::Result<OutputFile> file =
        OutputFile::create_new(name, names.write_report.empty() ? shown : names.write_report);
    if (file) return std::move(*file);
    // Only a taken name is worth another try. Attempt 0 is the plain name, so up to 100 random
    // ones follow it.
    if (file.error() != EEXIST || attempt == UNIQUE_ATTEMPTS) {
      fail_system(names.create_report, file.error());
    }
    std::string ending(6, '0');
    for (char& c : ending)
      c = "0123456789abcdefghijklmnopqrstuvwxyz"[random() % 36];
    base = std::string(stem) + "-" + ending + std::string(extension);
  }
}

}  // namespace

StagedOutput::StagedOutput(const Names& names)
    : target_(names.target), file_(create_temporary(names, path_, shown_)) {
  const platform::Result<FileId> id = platform::file_id(file_.descriptor());
  if (!id) {
    // A constructor that throws gets no destructor call, so the new file has to be removed here.
    platform::remove_file(path_);
    fail_system(names.create_report, id.error());
  }
  id_ = *id;
}

StagedOutput::~StagedOutput() {
  if (!done_ && platform::own_file_id(path_) == id_) platform::remove_file(path_);
}

void StagedOutput::require_unchanged() {
  if (platform::own_file_id(path_) == id_) return;
  // Set before fail() throws, so that the destructor leaves the path alone even if it leads to
  // this run's file again by then.
  done_ = true;
  fail("Error: " + name_on_stderr(shown_) +
       " is no longer the file this run wrote; it is left as it is!\n");
}

platform::Status StagedOutput::put_in_place(bool replace) {
  require_unchanged();
  const platform::Status renamed = replace ? platform::replace_file(path_, target_)
                                           : platform::rename_no_replace(path_, target_);
  if (renamed) done_ = true;
  return renamed;
}

}  // namespace sonlink
