#include "copy/copy.h"

#include <algorithm>

#include "base/failure.h"
#include "copy/copy_policy.h"
#include "copy/read_ahead.h"
#include "copy/target.h"
#include "format/checksum.h"
#include "platform/platform.h"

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

namespace copy {

Facts facts_for(const OutputFile* output) {
  Facts facts;
  facts.processors = platform::processors();
  facts.threads = platform::PARALLEL_PASSES;
  if (output != nullptr) {
    facts.mappable_output = platform::mapped_outputs();
    switch (platform::file_system_kind(output->descriptor())) {
      case platform::FileSystemKind::memory:
        facts.output_file_system = FileSystem::memory;
        break;
      case platform::FileSystemKind::ext4:
        facts.output_file_system = FileSystem::ext4;
        break;
      case platform::FileSystemKind::other:
        break;
    }
  }
  return facts;
}

engine::CopyTarget target_for(const OutputFile& output, const Plan& plan) {
  engine::CopyTarget target;
  target.fd = output.descriptor();
  target.mapping = output.mapped().data;
  target.position = output.position();
  target.threads = plan.threads;
  target.chunk_size = plan.chunk_size;
  return target;
}

}  // namespace copy

void prepare_output(OutputFile& output, std::uint64_t final_size) {
  if (final_size > output.position() &&
      copy::maps_output(copy::facts_for(&output), final_size - output.position())) {
    output.map(final_size);
  }
}

CopyResult copy_range(const File& source, std::uint64_t start, std::uint64_t length,
                      OutputFile* output, std::uint32_t& crc, const engine::Progress& progress) {
  const copy::Facts facts = copy::facts_for(output);
  if (output != nullptr) {
    const bool mapped = output->mapped().data != nullptr;
    const copy::Plan plan = copy::plan_copy(facts, mapped, length);
    if (mapped) {
      const engine::PassResult pass = engine::copy(source.descriptor(), start, length,
                                                   copy::target_for(*output, plan), crc, progress);
      output->advance(pass.done);
      crc = pass.crc;
      if (pass.fault.kind == engine::FaultKind::output_error) {
        output->fail_write(pass.fault.error_number);
      }
      return outcome(pass);
    }
    if (plan.path == copy::Path::read_ahead_ring) {
      const engine::PassResult pass = engine::read_ahead_copy(
          source.descriptor(), start, length,
          [output](const std::uint8_t* data, std::size_t size) { output->write(data, size); }, crc,
          progress);
      crc = pass.crc;
      return outcome(pass);
    }
  } else if (const copy::Plan plan = copy::plan_checksum(facts, length);
             plan.path == copy::Path::chunks) {
    const engine::PassResult pass =
        engine::checksum(source.descriptor(), start, start + length, plan.threads, plan.chunk_size);
    crc = crc32_concat(crc, pass.crc, pass.done);
    if (progress && pass.done > 0) progress(pass.done);
    return outcome(pass);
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
