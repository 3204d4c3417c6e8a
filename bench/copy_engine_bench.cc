// Drives the copy and checksum engine alone, to time it against cat and cksum
// without the rest of a run:
//   copy_engine_bench join [-t THREADS] OUTPUT INPUT...   prints the CRC of the inputs
//   copy_engine_bench crc [-t THREADS] FILE               prints the CRC of the file
// The output of a join must be on a file system that takes mapped copies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "copy/copy_policy.h"
#include "copy/engine.h"
#include "platform/platform.h"

namespace {

using namespace sonlink::engine;

// perror prints the system's text for the current errno, so this must follow the failing call
// directly, or errno must first be set back to a saved error number, as join does after a failed
// copy.
[[noreturn]] void die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

// Opens the inputs before the output is mapped, because map_output needs their summed size. The
// copies then run one after another, with the write position and the CRC carried along: inputs of
// 100 and 50 bytes make total 150 and land at positions 0 and 100.
int join(unsigned threads, const char* output, const std::vector<const char*>& inputs) {
  std::vector<int> fds;
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (const char* name : inputs) {
    int fd = open(name, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) die(name);
    fds.push_back(fd);
    sizes.push_back(static_cast<std::uint64_t>(st.st_size));
    total += sizes.back();
  }
  int out = open(output, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (out < 0) die(output);
  std::uint8_t* mapping = sonlink::platform::map_output(out, 0, total);
  if (mapping == nullptr) die("no mapped copy here");
  // Zero leaves the choice to plan_copy, which gets the processor count, the byte total and the
  // kind of output file system. Any kind other than memory is planned for as ext4.
  if (threads == 0) {
    sonlink::copy::Facts facts;
    facts.processors = sonlink::platform::processors();
    facts.threads = sonlink::platform::PARALLEL_PASSES;
    facts.mappable_output = true;
    facts.output_file_system =
        sonlink::platform::file_system_kind(out) == sonlink::platform::FileSystemKind::memory
            ? sonlink::copy::FileSystem::memory
            : sonlink::copy::FileSystem::ext4;
    threads = sonlink::copy::plan_copy(facts, true, total).threads;
  }
  CopyTarget target{out, mapping, 0, threads};
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // The CRC so far goes in as the starting value and the result replaces it, so the copies have
    // to run in the order of the inputs.
    PassResult r = copy(fds[i], 0, sizes[i], target, crc);
    if (r.fault.kind != FaultKind::none) {
      errno = r.fault.error_number;
      die(inputs[i]);
    }
    crc = r.crc;
    target.position += sizes[i];
  }
  // The result of close is checked because some file systems report a failed write only there.
  sonlink::platform::unmap_output(mapping, total);
  if (close(out) != 0) die(output);
  std::printf("%08x %u threads\n", crc, threads);
  return 0;
}

int crc(unsigned threads, const char* name) {
  int fd = open(name, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) die(name);
  if (threads == 0) {
    sonlink::copy::Facts facts;
    facts.processors = sonlink::platform::processors();
    facts.threads = sonlink::platform::PARALLEL_PASSES;
    threads = sonlink::copy::plan_checksum(facts, static_cast<std::uint64_t>(st.st_size)).threads;
  }
  PassResult r = checksum(fd, 0, static_cast<std::uint64_t>(st.st_size), threads);
  if (r.fault.kind != FaultKind::none) die(name);
  std::printf("%08x %u threads\n", r.crc, threads);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  const std::string mode = args[0];
  args.erase(args.begin());
  unsigned threads = 0;
  // The option counts only directly behind the mode and with a value after it. A value that atoi
  // reads as 0 has the same effect as no option.
  if (args.size() >= 2 && std::strcmp(args[0], "-t") == 0) {
    threads = static_cast<unsigned>(std::atoi(args[1]));
    args.erase(args.begin(), args.begin() + 2);
  }
  if (mode == "join" && args.size() >= 2)
    return join(threads, args[0], std::vector<const char*>(args.begin() + 1, args.end()));
  if (mode == "crc" && args.size() == 1) return crc(threads, args[0]);
  std::fprintf(stderr, "usage: copy_engine_bench join|crc [-t THREADS] ...\n");
  return 2;
}
