// The new inputs of a run, copied whole to the output one after another,
// each opened by name when its turn comes. Into a mapped output (see
// OutputFile::reserve) they are copied in one parallel pass, every input
// opened by the worker that reaches it; what the caller learns of each
// input is the same either way.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "copy/copy.h"
#include "copy/engine.h"
#include "io/file.h"

namespace sonlink {

class InputCopies {
 public:
  struct Source {
    std::string name;
    std::uint64_t length = 0;  // as measured: an input of another length is not copied
  };
  // `crc` is the output's running CRC before the first input.
  InputCopies(std::vector<Source> sources, std::uint32_t crc);

  struct Outcome {
    std::optional<Failure> open_failure;  // the input could not be opened; nothing copied
    std::uint64_t opened_length = 0;      // nothing copied unless it is the measured length
    CopyResult copy;
  };
  // Copies the next input to `output`. A failed write throws (OutputFile).
  Outcome copy_next(OutputFile& output);
  // The running CRC over everything copied so far.
  std::uint32_t crc() const { return crc_; }

 private:
  // Why an input was not opened in the parallel pass.
  struct Refusal {
    std::optional<Failure> failure;
    std::uint64_t opened_length = 0;
    std::exception_ptr unexpected;
  };
  Outcome copy_alone(const Source& source, OutputFile& output);
  void copy_all_at_once(OutputFile& output);
  std::optional<engine::OpenedSource> open_for_worker(std::size_t index);

  std::vector<Source> sources_;
  std::uint32_t crc_;
  std::size_t next_ = 0;
  std::optional<engine::PassResult> pass_;  // the parallel pass, once it has run
  std::uint64_t pass_position_ = 0;         // stream bytes of the pass before the next input
  std::mutex refusals_mutex_;
  std::map<std::size_t, Refusal> refusals_;
};

}  // namespace sonlink
