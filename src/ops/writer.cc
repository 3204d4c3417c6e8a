#include "ops/writer.h"

#include <algorithm>
#include <cstdint>

#include "base/console.h"
#include "base/failure.h"
#include "base/shown_name.h"
#include "copy/copy.h"
#include "copy/input_copies.h"
#include "format/checksum.h"
#include "format/coding.h"
#include "format/header_tag.h"
#include "ops/reader.h"

namespace sonlink {
namespace {

// The report of an input that could not be copied whole; it completes the
// input's progress line.
[[noreturn]] void fail_input(const Input& input, InputFault fault) {
  std::string problem;
  switch (fault.kind) {
    case InputFault::Kind::not_opened:
      fault.failure->message = " FAILED\n" + fault.failure->message;
      throw *fault.failure;
    case InputFault::Kind::replaced:
      problem = "Error: " + name_on_stderr(input.name) + " was replaced since it was measured!\n";
      break;
    case InputFault::Kind::changed_size:
      problem = "Error: " + name_on_stderr(input.name) + " changed size since it was measured!\n";
      break;
    case InputFault::Kind::read_error:
      problem = system_error_text(input.name, fault.error_number);
      break;
  }
  fail(" FAILED\n" + problem);
}

void copy_old_payload(const OldPayload& old, OutputFile& output, std::uint32_t& crc,
                      engine::Watcher* watcher) {
  const std::uint32_t in_front = crc;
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
  const CopyResult result = copy_range(
      *old.file, old.start, length, output, crc,
      [&](std::uint64_t done) { show_up_to(old.start + done); }, watcher);
  if (result.copied != length) {
    // A read that failed says why; a file that ended early was cut during the run.
    throw Failure{FAILURE_STATUS,
                  result.read_error != 0 ? system_error_text(old.file->name(), result.read_error)
                                         : "Error: " + name_on_stderr(old.file->name()) +
                                               " changed while it was copied!\n",
                  "\n"};
  }
  if (old.crc) crc = crc32_concat(in_front, *old.crc, length);
  out("\n\n");
}

// `input_crcs`: where given, gets the CRC of each input alone.
void copy_new_inputs(const WriteJob& job, OutputFile& output, std::uint32_t& crc,
                     std::vector<std::uint32_t>* input_crcs, engine::Watcher* watcher) {
  std::vector<const InputSource*> sources;
  for (const Input& input : job.inputs)
    sources.push_back(&input);
  const int count = static_cast<int>(job.inputs.size());
  InputEvents events;
  events.before = [&](std::size_t k) {
    outf("  %d %%\t-->", (100 * static_cast<int>(k) + 100) / count);
    outf(" %s %s ...", job.progress_word, name_on_stdout(job.inputs[k].name).c_str());
    out_flush();
  };
  events.after = [](std::size_t) { out(" OK\n"); };
  if (std::optional<InputFault> fault =
          copy_inputs(sources, output, crc, events, input_crcs, watcher)) {
    fail_input(job.inputs[fault->input], std::move(*fault));
  }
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

}  // namespace

void append_inputs(Index& index, const std::vector<Input>& inputs, std::uint64_t index_start) {
  // Summed in 64 bits: a cut value is refused below.
  std::uint64_t end = index.end_offset;
  for (const Input& input : inputs) {
    index.entries.push_back(IndexEntry{input.name, static_cast<std::uint32_t>(end)});
    end += input.length;
  }
  check_wrapped_size(index_start, end);
  index.end_offset = static_cast<std::uint32_t>(end);
}

std::uint64_t index_block_position(const BookLayout* book) {
  return book != nullptr ? book->front_size() : HEADER_TAG_SIZE;
}

void write_wrapped_file(const WriteJob& job, OutputFile& output) {
  if (job.attributes_from != nullptr) output.copy_owner_and_mode(*job.attributes_from);
  if (job.sync) output.write_back_early();
  if (job.book != nullptr) {
    job.book->write_front(output);
  } else {
    HeaderTag tag = HEADER_TAG_TEMPLATE;
    patch_header_tag(tag, job.member_count);
    output.write(tag.data(), tag.size());
  }
  const std::uint64_t index_start = output.position();
  output.write(job.index_block.data(), job.index_block.size());
  // The finished file ends with the end byte behind the last member; the
  // index's offsets count from the start of its block.
  prepare_output(output, index_start + std::uint64_t{job.end_offset} + 1);
  // The checksum covers the index block from its first offset on.
  std::uint32_t crc = crc32_update(0, job.index_block.data() + FIRST_OFFSET_POS,
                                   job.index_block.size() - FIRST_OFFSET_POS);
  out("\n");
  // A book's frames are walked as the copies pass them.
  std::optional<BookWalk> walk;
  if (job.book != nullptr) walk.emplace(job.book->walk());
  engine::Watcher* watcher = walk ? &*walk : nullptr;
  if (job.old_payload) copy_old_payload(*job.old_payload, output, crc, watcher);
  const bool member_checksums = job.book != nullptr && job.book->has_member_checksums();
  std::vector<std::uint32_t> new_crcs;
  copy_new_inputs(job, output, crc, member_checksums ? &new_crcs : nullptr, watcher);
  store_payload_checksum(output, crc, index_start);
  if (job.book != nullptr) {
    std::vector<std::uint32_t> member_crcs = job.old_member_crcs;
    member_crcs.insert(member_crcs.end(), new_crcs.begin(), new_crcs.end());
    job.book->finish(output, *walk, member_crcs);
  }
  output.close(job.sync);
}

void write_staged_file(const WriteJob& job, StagedOutput& staged, const std::string& shown_target) {
  write_wrapped_file(job, staged.file());
  // Only a file that its own reader finds and can walk takes the name.
  staged.require_unchanged();
  bool sound = false;
  try {
    ReadOptions read;
    read.show_progress = false;
    read.verify_checksum = false;
    const WrappedFile back = open_wrapped_file(staged.path(), read);
    const IndexDecoding& decoded = back.decoded;
    sound = back.file.id() == staged.id() && decoded.damage.empty() && decoded.cut.empty() &&
            decoded.declared_count == job.member_count &&
            decoded.index.end_offset == job.end_offset &&
            back.index_start + std::uint64_t{job.end_offset} < back.length;
  } catch (const Failure&) {
    sound = false;
  }
  if (!sound) {
    fail("Error: the file written for " + name_on_stderr(shown_target) +
         " does not read back as a wrapped file, so it was not put in place!\n");
  }
}

void print_created(const std::string& name) {
  outf("\n%s has been created successfully!\nUse sonpart to dewrap file; download at %.*s!\n",
       name_on_stdout(name).c_str(), static_cast<int>(SPLITTER_HOME_PAGE.size()),
       SPLITTER_HOME_PAGE.data());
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
