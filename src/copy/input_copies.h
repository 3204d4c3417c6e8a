// The new inputs of a run, copied whole to the output one after another.
// Every byte of an input comes from the file that was measured: from the
// descriptor measuring kept open, or, where the process may not keep that
// many open, from the file opened again by name once its identity is seen
// to be the measured one. Into a mapped output (see prepare_output) the
// inputs are copied in one parallel pass; what the caller learns of each
// input, and when, is the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/failure.h"
#include "copy/engine.h"
#include "io/file.h"

namespace sonlink {

// What the copy needs of an input: its name, and the length and identity it
// was measured with.
struct InputSource {
  std::string name;
  std::uint64_t length = 0;
  FileId id{};
  // The file measured, kept open so that it is the one copied; null where
  // the process may not keep every input open (it is then opened again at
  // its turn and must be the same file).
  std::shared_ptr<const File> file;
};

// Why input `input` was not copied whole. The bytes in front of it are stored.
struct InputFault {
  enum class Kind {
    not_opened,    // `failure` says why (it cannot be found or opened now)
    replaced,      // its name leads to another file than the one measured
    changed_size,  // its length is not the measured one, or it ended early
    read_error,    // reading it failed with `error_number`
  };
  std::size_t input = 0;
  Kind kind = Kind::not_opened;
  std::optional<Failure> failure;
  int error_number = 0;
};

// What the caller hears of each input, on the calling thread and in order:
// before(k) when the copy reaches input k's first byte, after(k) when every
// byte up to its end is stored.
struct InputEvents {
  std::function<void(std::size_t input)> before;
  std::function<void(std::size_t input)> after;
};

// Copies the inputs to `output` behind its write position and extends `crc`
// over them; where `input_crcs` is given and every input was copied, it gets
// the CRC of each input alone, from the same pass. A failed write throws
// (OutputFile); an input that cannot be copied whole stops the copy there,
// after its before() and without its after(), and is returned. `watcher`
// sees the bytes as they are stored.
std::optional<InputFault> copy_inputs(std::span<const InputSource* const> inputs,
                                      OutputFile& output, std::uint32_t& crc,
                                      const InputEvents& events,
                                      std::vector<std::uint32_t>* input_crcs = nullptr,
                                      engine::Watcher* watcher = nullptr);

}  // namespace sonlink
