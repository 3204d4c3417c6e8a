/*
 * Splits in two passes: the index is first read into a list of names, positions and sizes, then
 * the file is opened again and each member is copied out by seeking to its position. A member goes
 * into a temporary file in the target directory and takes its real name only once it is complete.
 * A member that fails is removed and makes the result false, but the ones after it are still
 * tried.
 */
#include "ops/splitter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/console.h"
#include "cli/run_end.h"
#include "format/stream.h"
#include "ops/reader.h"

namespace sonlink {
namespace {

struct Member {
  std::string name;
  std::uint64_t start;
  std::uint64_t size;
};

// Reads and checks the index; nullopt (after a report) when the file is refused.
std::optional<std::vector<Member>> read_members(const std::string& path, bool force) {
  ChecksumCheck check;
  check.show_progress = false;
  check.on_mismatch = force ? ChecksumCheck::OnMismatch::accept : ChecksumCheck::OnMismatch::refuse;
  try {
    ExistingIndex index = open_existing_index(path, Mode::list, check);
    std::vector<std::string> names;
    walk_index_entries(index, [&](int, const std::string& name) { names.push_back(name); });
    std::vector<Member> members;
    for (std::size_t k = 0; k < names.size(); ++k) {
      // Offsets count from the start of the index block: with the block at 100 and offsets 40 and
      // 65, the member starts at 140 and holds 25 bytes. The last member needs one offset more
      // than there are names.
      members.push_back(Member{names[k], index.index_start + index.offsets[k],
                               std::uint64_t{index.offsets[k + 1]} - index.offsets[k]});
    }
    return members;
  } catch (const RunEnd&) {
    report(path + ": not split\n");
    return std::nullopt;
  }
}

// Copies the member into a fresh temporary file of the directory.
void write_temporary(std::FILE* wrapped, const Member& member, const std::string& path,
                     const std::string& temp_name, int fd) {
  OutputFile output(fd, temp_name);
  if (fseeko(wrapped, static_cast<off_t>(member.start), SEEK_SET) != 0) fail_system(path);
  const std::uint64_t copied =
      read_blocks(wrapped, member.size,
                  [&](const std::uint8_t* data, std::size_t size) { output.write(data, size); });
  // A short copy is either a read error or a file that ended early; ferror tells the two apart.
  if (copied != member.size) {
    if (std::ferror(wrapped)) fail_system(path);
    fail(path + ": member " + member.name + " runs past the end of the file\n");
  }
  // Closed here, so that the caller renames a finished file.
  output.close(true);
}

// Puts the finished temporary file under its real name; without force an
// existing file is never replaced, even one that appeared meanwhile.
bool put_in_place(const std::string& temp_name, const std::string& target, bool force) {
  if (force) return std::rename(temp_name.c_str(), target.c_str()) == 0;
  if (renameat2(AT_FDCWD, temp_name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Only these two errors mean that the flag or the call is not supported. Others, such as EEXIST,
  // are final, and errno stays set for the caller's report.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without that rename: a hard link also refuses an existing name.
  if (link(temp_name.c_str(), target.c_str()) != 0) return false;
  // After the link both names lead to the same file, so removing the temporary one leaves the
  // target whole.
  unlink(temp_name.c_str());
  return true;
}

bool extract_member(std::FILE* wrapped, const Member& member, const std::string& path,
                    const SplitOptions& options, mode_t file_mode) {
  const std::optional<std::string> name = safe_member_name(member.name);
  if (!name) {
    report(path + ": member with an unsafe name skipped\n");
    return false;
  }
  const std::string target = options.directory + "/" + *name;
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link counts as existing. This check
  // gives the clear message early; put_in_place still guards against a name that appears later.
  if (!options.force && lstat(target.c_str(), &st) == 0) {
    report(target + " exists, not overwritten (use -f)\n");
    return false;
  }
  std::string temp_name = options.directory + "/.sonpart-XXXXXX";
  // mkstemp replaces the X's in temp_name itself, which is why the string is not const. The file
  // lies in the target directory because a rename cannot cross file systems.
  int fd = mkstemp(temp_name.data());
  if (fd < 0) {
    report_system(temp_name);
    return false;
  }
  try {
    // mkstemp creates files for the owner alone; this gives the member the mode of an ordinarily
    // created file.
    fchmod(fd, file_mode);
    write_temporary(wrapped, member, path, temp_name, fd);
  } catch (const RunEnd&) {
    unlink(temp_name.c_str());
    return false;
  }
  if (!put_in_place(temp_name, target, options.force)) {
    // Reported before the unlink, which could change errno.
    report_system(target);
    unlink(temp_name.c_str());
    return false;
  }
  outf("sonpart: %s (%llu bytes)\n", target.c_str(), static_cast<unsigned long long>(member.size));
  return true;
}

}  // namespace

std::optional<std::string> safe_member_name(std::string_view stored) {
  // Both separators count on every system: "a\b/c.txt" gives "c.txt", and a name ending in a
  // separator gives an empty one, refused below.
  const std::size_t slash = stored.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? stored : stored.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (char c : name) {
    // Without the cast, bytes of UTF-8 names from 0x80 up would be negative where char is signed,
    // and would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  return std::string(name);
}

bool split_wrapped_file(const std::string& path, const SplitOptions& options) {
  const std::optional<std::vector<Member>> members = read_members(path, options.force);
  if (!members) return false;
  std::string problem;
  std::FILE* wrapped = open_regular_file(path, problem);
  if (wrapped == nullptr) {
    report(problem);
    return false;
  }
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
  // members the mode 0644.
  const mode_t mask = umask(0);
  umask(mask);
  bool all_written = true;
  for (const Member& member : *members) {
    // Unlike &&, this still calls extract_member after an earlier failure.
    all_written &= extract_member(wrapped, member, path, options, 0666 & ~mask);
  }
  std::fclose(wrapped);
  return all_written;
}

}  // namespace sonlink
