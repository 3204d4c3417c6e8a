#include "ops/writer.h"

#include <algorithm>
#include <cstdint>

#include "base/console.h"
#include "base/failure.h"
#include "copy/copy.h"
#include "copy/input_copies.h"
#include "format/checksum.h"
#include "format/coding.h"
#include "format/header_tag.h"

namespace sonlink {
namespace {

[[noreturn]] void fail_changed_input(const Input& input, int read_error) {
  const std::string problem =
      read_error != 0 ? system_error_text(input.name, read_error)
                      : "Error: " + input.name + " changed size since it was measured!\n";
  fail(" FAILED\n" + problem);
}

void copy_old_payload(const OldPayload& old, OutputFile& output, std::uint32_t& crc) {
  out("Copying files from input file...  0%");
  out_flush();
  const std::uint64_t step = old.file_length / 100;
  // Each position that shows a percentage is shown once the copy reaches it.
  std::uint64_t next_shown = old.start;
  auto show_up_to = [&](std::uint64_t reached) {
    for (std::uint64_t p = next_shown; p < old.end && p <= reached;
         p = next_progress_position(p + 1, step)) {
      const std::string text = copy_progress_text(p, step);
      if (!text.empty()) {
        out(text);
        out_flush();
      }
      next_shown = next_progress_position(p + 1, step);
    }
  };
  show_up_to(old.start);
  const std::uint64_t length = old.end - old.start;
  const CopyResult result = copy_range(*old.file, old.start, length, &output, crc,
                                       [&](std::uint64_t done) { show_up_to(old.start + done); });
  if (result.copied != length) {
    // A read that failed says why; a file that ended early was cut during the run.
    throw Failure{FAILURE_STATUS,
                  result.read_error != 0
                      ? system_error_text(old.file->name(), result.read_error)
                      : "Error: " + old.file->name() + " changed while it was copied!\n",
                  "\n"};
  }
  out("\n\n");
}

void copy_inputs(const WriteJob& job, OutputFile& output, std::uint32_t& crc) {
  std::vector<InputCopies::Source> sources;
  for (const Input& input : job.inputs)
    sources.push_back(InputCopies::Source{input.name, input.length});
  // Each input is opened again: it is copied as it is now, and must not have changed size.
  InputCopies copies(std::move(sources), crc);
  const int count = static_cast<int>(job.inputs.size());
  for (int i = 0; i < count; ++i) {
    const Input& input = job.inputs[static_cast<std::size_t>(i)];
    outf("  %d %%\t-->", (100 * i + 100) / count);
    outf(" %s %s ...", job.adding ? "Adding" : "Wrapping", input.name.c_str());
    out_flush();
    InputCopies::Outcome outcome = copies.copy_next(output);
    if (outcome.open_failure) {
      outcome.open_failure->message = " FAILED\n" + outcome.open_failure->message;
      throw *outcome.open_failure;
    }
    if (outcome.opened_length != input.length) fail_changed_input(input, 0);
    if (outcome.copy.copied != input.length) fail_changed_input(input, outcome.copy.read_error);
    out(" OK\n");
  }
  crc = copies.crc();
}

// `index_start`: the file position of the index block.
void store_payload_checksum(OutputFile& output, std::uint32_t crc, std::uint64_t index_start) {
  out("\n  Calculating CRC, please wait...\n");
  out_flush();
  const std::uint8_t end_byte = 0;
  output.write(&end_byte, 1);
  crc = crc32_update(crc, &end_byte, 1);
  std::uint8_t stored[4];
  put_be32(stored, crc);
  output.write_at(index_start + INDEX_CHECKSUM_POS, stored, sizeof stored);
}

// The size of the finished file: header tag, index block, members and end byte.
std::uint64_t final_size(const WriteJob& job) {
  const std::uint64_t front =
      job.chapters != nullptr ? job.chapters->front_size() : HEADER_TAG_SIZE;
  std::uint64_t size = front + job.index_block.size() + 1;
  if (job.old_payload) size += job.old_payload->end - job.old_payload->start;
  for (const Input& input : job.inputs)
    size += input.length;
  return size;
}

}  // namespace

void append_inputs(Index& index, const std::vector<Input>& inputs) {
  // Summed in 64 bits: a cut value is refused below.
  std::uint64_t end = index.end_offset;
  for (const Input& input : inputs) {
    index.entries.push_back(IndexEntry{input.name, static_cast<std::uint32_t>(end)});
    end += input.length;
  }
  check_wrapped_size(end);
  index.end_offset = static_cast<std::uint32_t>(end);
}

void write_wrapped_file(const WriteJob& job) {
  OutputFile output = OutputFile::create(job.output_name, job.creation, job.report_name);
  if (job.attributes_from != nullptr) output.copy_owner_and_mode(*job.attributes_from);
  if (job.chapters != nullptr) {
    job.chapters->write_front(output);
  } else {
    HeaderTag tag = HEADER_TAG_TEMPLATE;
    patch_header_tag(tag, job.member_count);
    output.write(tag.data(), tag.size());
  }
  const std::uint64_t index_start = output.position();
  output.write(job.index_block.data(), job.index_block.size());
  prepare_output(output, final_size(job));
  // The checksum covers the index block from its first offset on.
  std::uint32_t crc = crc32_update(0, job.index_block.data() + FIRST_OFFSET_POS,
                                   job.index_block.size() - FIRST_OFFSET_POS);
  out("\n");
  if (job.old_payload) copy_old_payload(*job.old_payload, output, crc);
  copy_inputs(job, output, crc);
  store_payload_checksum(output, crc, index_start);
  if (job.chapters != nullptr) job.chapters->finish(output);
  output.close(job.adding);
}

void print_created(const std::string& name) {
  outf("\n%s has been created successfully!\nUse sonpart to dewrap file; download at %.*s!\n",
       name.c_str(), static_cast<int>(SPLITTER_HOME_PAGE.size()), SPLITTER_HOME_PAGE.data());
}

std::string copy_progress_text(std::uint64_t p, std::uint64_t step) {
  if (step == 0 || p % step != 0) return "";
  const std::uint64_t pct = p / step;
  std::string text = pct > 9 ? "\b" : "";
  return text + "\b\b" + std::to_string(pct) + "%";
}

std::uint64_t next_progress_position(std::uint64_t p, std::uint64_t step) {
  // A file under 100 bytes has no step: its display stays at the initial 0.
  if (step == 0) return UINT64_MAX;
  return (p + step - 1) / step * step;
}

}  // namespace sonlink
