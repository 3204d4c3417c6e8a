/*
 * Copies byte ranges from a file to the output while carrying a CRC-32 along, and computes
 * checksums of ranges without copying. prepare_output comes before the copying, because it decides
 * whether the output is mapped; copy_range then follows that choice. A mapped output is filled by
 * the engine, an unmapped one through a read-ahead ring or a plain loop. Facts about the machine
 * and the output feed the plan that picks path, threads and chunk size. Read errors of a copy are
 * returned to the caller, whereas those of a checksum end in fail_system.
 */
#include "copy/copy.h"

#include <algorithm>

#include "base/failure.h"
#include "copy/copy_policy.h"
#include "copy/read_ahead.h"
#include "copy/target.h"
#include "copy/threads.h"
#include "format/checksum.h"
#include "platform/platform.h"

namespace sonlink {
namespace {

// The single loop: one read, checksum and write after another on this thread.
CopyResult copy_in_one_loop(const File& source, std::uint64_t start, std::uint64_t length,
                            OutputFile& output, std::uint32_t& crc,
                            const engine::Progress& progress, engine::Watcher* watcher) {
  std::uint8_t* block = engine::caller_buffer();
  CopyResult result;
  if (watcher != nullptr) watcher->plan(output.position(), output.position() + length, 0);
  while (result.copied < length) {
    // Whole blocks from wherever the range starts: the output's alignment
    // counts for more than the input's.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - result.copied, COPY_BLOCK_SIZE));
    // A short read may still bring bytes. They are written, added to the checksum and counted
    // before the loop ends below.
    const ReadResult got = source.read_at(start + result.copied, block, want);
    if (got.size > 0) {
      // Taken before the write, so the watcher gets the offset where this block begins.
      const std::uint64_t at = output.position();
      output.write(block, got.size);
      crc = crc32_update(crc, block, got.size);
      if (watcher != nullptr) watcher->see(0, at, {block, got.size});
      result.copied += got.size;
      if (progress) progress(result.copied);
    }
    // Stops on an error or an early end of the source. The caller must compare copied with length,
    // as read_error holds just what the read reported.
    if (got.size < want) {
      result.read_error = got.error;
      break;
    }
  }
  return result;
}

}  // namespace

namespace copy {

Facts facts_for(const OutputFile* output) {
  // Asked once: a run is short, and it is asked before every copy.
  static const unsigned processors = platform::processors();
  Facts facts;
  facts.processors = processors;
  facts.threads = platform::PARALLEL_PASSES;
  // Checksum passes have no output and pass null, leaving the output facts at their defaults.
  if (output != nullptr) {
    facts.mappable_output = platform::mapped_outputs();
    facts.limited_address_space = platform::address_space_limited();
    facts.output_file_system = platform::file_system_kind(output->descriptor());
  }
  return facts;
}

engine::CopyTarget target_for(const OutputFile& output, const Plan& plan,
                              engine::Watcher* watcher) {
  engine::CopyTarget target;
  target.fd = output.descriptor();
  target.mapping = output.mapped().data;
  target.mapping_size = output.mapped().size;
  target.position = output.position();
  target.threads = plan.threads;
  target.chunk_size = plan.chunk_size;
  target.write_back = output.writes_back_early();
  target.watcher = watcher;
  return target;
}

engine::Store writes_to(OutputFile& output) {
  // Captures the output by reference, so the returned function must not outlive it.
  return [&output](const std::uint8_t* data, std::size_t size) { output.write(data, size); };
}

CopyResult result_of(const engine::PassResult& pass) {
  // Only an input error is passed on; an output error is dealt with in apply_pass.
  const int error = pass.fault.kind == engine::FaultKind::input_error ? pass.fault.error_number : 0;
  return CopyResult{pass.done, error};
}

void apply_pass(OutputFile& output, const engine::PassResult& pass) {
  // The engine filled the mapping without going through output.write, so the position is moved
  // here, and before a write error is raised, to count the bytes that were done.
  output.advance(pass.done);
  if (pass.fault.kind == engine::FaultKind::output_error) {
    output.fail_write(pass.fault.error_number);
  }
}

}  // namespace copy

void prepare_output(OutputFile& output, std::uint64_t final_size) {
  // Also keeps the unsigned subtraction below from wrapping round.
  if (final_size <= output.position()) return;
  const copy::Facts facts = copy::facts_for(&output);
  const std::uint64_t remaining = final_size - output.position();
  // If mapping is not advised or does not succeed, control falls through to reserving space. Both
  // calls take the final size of the file, not the remaining bytes: at position 1000 with a final
  // size of 5000, the policy is asked about 4000.
  if (copy::maps_output(facts, remaining) && output.map(final_size)) {
    if (copy::advises_in_order(facts)) output.advise_in_order();
    return;
  }
  if (copy::reserves_output(facts, remaining)) output.reserve(final_size);
}

CopyResult copy_range(const File& source, std::uint64_t start, std::uint64_t length,
                      OutputFile& output, std::uint32_t& crc, const engine::Progress& progress,
                      engine::Watcher* watcher) {
  const bool mapped = output.mapped().data != nullptr;
  const copy::Plan plan = copy::plan_copy(copy::facts_for(&output), mapped, length);
  // An existing mapping settles the path, whatever plan.path says; the plan still supplies threads
  // and chunk size.
  if (mapped) {
    const engine::PassResult pass = engine::copy(
        source.descriptor(), start, length, copy::target_for(output, plan, watcher), crc, progress);
    copy::apply_pass(output, pass);
    crc = pass.crc;
    return copy::result_of(pass);
  }
  if (plan.path == copy::Path::read_ahead_ring) {
    const std::optional<engine::PassResult> pass =
        engine::read_ahead_copy(source.descriptor(), start, length, copy::writes_to(output), crc,
                                progress, output.position(), watcher);
    // Without a result the loop below copies the whole range from its start, so an empty result
    // has to mean that nothing was written. No apply_pass is needed here, because the ring stores
    // through output.write.
    if (pass) {
      crc = pass->crc;
      return copy::result_of(*pass);
    }
  }
  return copy_in_one_loop(source, start, length, output, crc, progress, watcher);
}

std::uint32_t range_crc32(const File& source, std::uint64_t start, std::uint64_t end) {
  // The CRC-32 of no bytes is 0, and the early return keeps end - start from wrapping.
  if (start >= end) return 0;
  const copy::Plan plan = copy::plan_checksum(copy::facts_for(nullptr), end - start);
  // The single loop is a pass on one thread.
  const engine::PassResult pass =
      engine::checksum(source.descriptor(), start, end, plan.threads,
                       plan.chunk_size != 0 ? plan.chunk_size : engine::CHUNK_SIZE);
  if (pass.fault.kind == engine::FaultKind::input_error) {
    fail_system(source.name(), pass.fault.error_number);
  }
  return pass.crc;
}

std::vector<std::uint32_t> range_crc32s(const File& source,
                                        const std::vector<std::uint64_t>& bounds) {
  // Neighbouring bounds form the ranges, so n bounds give n - 1 checksums and fewer than two give
  // none. Bounds 0, 100, 250 become 100 bytes from 0 and 150 bytes from 100. They must not
  // descend, as the sizes are unsigned differences.
  if (bounds.size() < 2) return {};
  std::vector<engine::Source> ranges;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
    ranges.push_back(engine::Source{bounds[i], bounds[i + 1] - bounds[i]});
  // Planned once for the whole span, 250 bytes in that example, rather than for each range.
  const copy::Plan plan =
      copy::plan_checksum(copy::facts_for(nullptr), bounds.back() - bounds.front());
  engine::PassResult pass =
      engine::checksum_ranges(source.descriptor(), ranges, plan.threads,
                              plan.chunk_size != 0 ? plan.chunk_size : engine::CHUNK_SIZE);
  if (pass.fault.kind == engine::FaultKind::input_error) {
    fail_system(source.name(), pass.fault.error_number);
  }
  // A member of a local is not moved on return by itself; std::move spares copying the vector.
  return std::move(pass.source_crcs);
}

}  // namespace sonlink
