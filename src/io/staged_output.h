// An output written under a temporary name beside the file whose place it
// takes, and renamed into that place only when it is complete, so that a
// failed or killed run leaves nothing under the final name. The temporary
// file is always one this run created: "temp_SONLINK.mp3" where that name is
// free, else a unique name, both created exclusively. It is removed when it
// is not put in place, and renamed only while its name still leads to the
// file this run wrote.
#pragma once

#include <string>
#include <string_view>

#include "io/file.h"

namespace sonlink {

// The name the temporary file takes where it is free.
inline constexpr std::string_view TEMP_OUTPUT_NAME = "temp_SONLINK.mp3";

class StagedOutput {
 public:
  struct Names {
    std::string target;           // the path the finished file takes (links resolved)
    std::string shown_directory;  // its directory as messages show it: "" or ending in a separator
    std::string create_report;    // named when no temporary file can be created
    std::string write_report;  // named when a write or the close fails; empty: the temporary file
  };
  // Creates the temporary file in the directory of `names.target`.
  explicit StagedOutput(const Names& names);
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  // Removes the temporary file unless it was put in place or kept, and only
  // while its name leads to the file this run wrote.
  ~StagedOutput();

  OutputFile& file() { return file_; }
  const std::string& path() const { return path_; }         // as it was created
  const std::string& shown_name() const { return shown_; }  // as messages name it
  const FileId& id() const { return id_; }

  // Fails, leaving that name alone from now on, when the temporary name no
  // longer leads to the file this run wrote.
  void require_unchanged();
  // Renames the temporary file onto the target: with `replace` over a file
  // that stands there, else failing with EEXIST when one does; the
  // temporary file stays when the rename fails. Fails as
  // require_unchanged() does.
  platform::Status put_in_place(bool replace);
  // Leaves the temporary file where it is.
  void keep() { done_ = true; }

 private:
  std::string target_;
  std::string path_;
  std::string shown_;
  OutputFile file_;
  FileId id_;
  bool done_ = false;
};

}  // namespace sonlink
