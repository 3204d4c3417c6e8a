// libFuzzer target: the wrapped-file reader on arbitrary file contents.
// Every input must end in a listing or in a reported failure, never in a
// crash, a hang or undefined behaviour.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/failure.h"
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
    const sonlink::WrappedFile wrapped = sonlink::open_wrapped_file(input_path, {});
    const sonlink::Index& index = wrapped.index();
    if (wrapped.decoded.damage.empty() && index.member_count() != wrapped.decoded.declared_count) {
      std::abort();
    }
    for (std::size_t k = 0; k < index.entries.size(); ++k) {
      // Every member found lies inside the file.
      if (wrapped.member_start(k) + index.member_size(k) > wrapped.length) std::abort();
    }
  } catch (const sonlink::Failure&) {
  }
  return 0;
}
