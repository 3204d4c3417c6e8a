// libFuzzer target: the wrapped-file reader on arbitrary file contents.
// Every input must end in a listing or in a reported failure, never in a
// crash, a hang or undefined behaviour.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/run_end.h"
#include "ops/reader.h"

namespace {

std::string input_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/sonlink-fuzz-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) std::abort();
  close(fd);
  input_path = pattern;
  // Checksum questions are answered "y" so that the walk is reached.
  char answers[] = "/tmp/sonlink-fuzz-answers-XXXXXX";
  int in = mkstemp(answers);
  if (in < 0 || write(in, "y", 1) != 1) std::abort();
  dup2(in, STDIN_FILENO);
  unlink(answers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(input_path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  lseek(STDIN_FILENO, 0, SEEK_SET);
  try {
    sonlink::ExistingIndex index = sonlink::open_existing_index(input_path, sonlink::Mode::list);
    std::uint64_t names = 0;
    sonlink::walk_index_entries(index, [&](int, const std::string& name) { names += name.size(); });
    if (index.offsets.size() != static_cast<std::size_t>(index.member_count) + 1) std::abort();
  } catch (const sonlink::RunEnd&) {
  }
  return 0;
}
