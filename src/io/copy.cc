#include "io/copy.h"

#include <algorithm>

#include "base/failure.h"
#include "format/checksum.h"
#include "io/platform.h"

namespace sonlink {
namespace {

// The one block buffer of the run, page-aligned: the kernel copies to and
// from aligned memory much faster. Only the main thread uses it.
std::uint8_t* block_buffer() {
  alignas(4096) static std::uint8_t block[COPY_BLOCK_SIZE];
  return block;
}

CopyResult outcome(const engine::PassResult& pass) {
  const int error = pass.fault.kind == engine::FaultKind::input_error ? pass.fault.error_number : 0;
  return CopyResult{pass.done, error};
}

}  // namespace

CopyResult copy_range(const File& source, std::uint64_t start, std::uint64_t length,
                      OutputFile* output, std::uint32_t& crc, const engine::Progress& progress) {
  if (const engine::CopyTarget target =
          output != nullptr ? output->copy_target() : engine::CopyTarget{};
      target.mapping != nullptr) {
    const engine::PassResult pass = engine::copy(source.descriptor(), start, length,
                                                 engine::sized_for(target, length), crc, progress);
    output->advance(pass.done);
    crc = pass.crc;
    if (pass.fault.kind == engine::FaultKind::output_error) {
      output->fail_write(pass.fault.error_number);
    }
    return outcome(pass);
  }
  if (length >= engine::PARALLEL_THRESHOLD) {
    if (output == nullptr && engine::checksum_threads() > 1) {
      const engine::PassResult pass =
          engine::checksum(source.descriptor(), start, start + length, engine::checksum_threads());
      crc = crc32_concat(crc, pass.crc, pass.done);
      if (progress && pass.done > 0) progress(pass.done);
      return outcome(pass);
    }
    // Outputs that are not mapped (disks) still gain from reading ahead.
    if (output != nullptr && platform::read_ahead_copies()) {
      const engine::PassResult pass = engine::read_ahead_copy(
          source.descriptor(), start, length,
          [output](const std::uint8_t* data, std::size_t size) { output->write(data, size); }, crc,
          progress);
      crc = pass.crc;
      return outcome(pass);
    }
  }
  std::uint8_t* block = block_buffer();
  CopyResult result;
  while (result.copied < length) {
    // Checksum passes stop their first read at a block boundary, so that every
    // later one is aligned in the file. Copies keep whole blocks instead: the
    // output's alignment counts for more than the input's.
    const std::uint64_t position = start + result.copied;
    const std::uint64_t room =
        output == nullptr ? COPY_BLOCK_SIZE - position % COPY_BLOCK_SIZE : COPY_BLOCK_SIZE;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - result.copied, room));
    const ReadResult got = source.read_at(position, block, want);
    if (got.size > 0) {
      if (output != nullptr) output->write(block, got.size);
      crc = crc32_update(crc, block, got.size);
      result.copied += got.size;
      if (progress) progress(result.copied);
    }
    if (got.size < want) {
      result.read_error = got.error;
      break;
    }
  }
  return result;
}

std::uint32_t range_crc32(const File& source, std::uint64_t start, std::uint64_t end) {
  std::uint32_t crc = 0;
  if (start >= end) return crc;
  const CopyResult result = copy_range(source, start, end - start, nullptr, crc);
  if (result.read_error != 0) fail_system(source.name(), result.read_error);
  return crc;
}

}  // namespace sonlink
