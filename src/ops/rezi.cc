/*
 * Plans the whole output in memory, from the input sizes to the encoded index block, before any
 * output is opened. The WriteJob carries that plan to the writer and points into locals of the
 * function below, so these must outlive the write. A device is written directly; for a regular
 * file or a free name the bytes go to a staged file, which takes the name only after a check that
 * the name still holds what it held before the question.
 */
#include "ops/rezi.h"

#include <cerrno>
#include <optional>

#include "base/failure.h"
#include "base/shown_name.h"
#include "format/index.h"
#include "io/file.h"
#include "io/staged_output.h"
#include "ops/book_layout.h"
#include "ops/output_name.h"
#include "ops/playback.h"
#include "ops/writer.h"

namespace sonlink {

void rezi_files(const ReziSettings& settings) {
  if (!settings.make_book) refuse_book_choices_without_book(settings.book);
  WriteJob job;
  job.inputs =
      measure_inputs(settings.inputs, settings.make_book ? BookInfo::first_cover : BookInfo::none);
  const std::string output_name = form_output_name(settings.output_operand, settings.suffix);
  const std::size_t block_size = index_block_size(names_of(settings.inputs));
  std::optional<BookLayout> layout;
  if (settings.make_book) {
    std::vector<BookMember> members;
    append_book_members(job.inputs, members);
    BookTexts texts = choose_book_texts(members, settings.book,
                                        title_from_output_name(output_name, settings.suffix));
    // The job keeps only a pointer, which is why the layout is declared outside this block.
    job.book = &layout.emplace(std::move(members), block_size, std::move(texts), true);
  }
  Index index;
  index.end_offset = static_cast<std::uint32_t>(block_size);  // member 0 follows the block
  append_inputs(index, job.inputs, index_block_position(job.book));
  job.index_block = encode(index, block_size);
  job.end_offset = index.end_offset;
  job.member_count = index.member_count();

  check_name_length(output_name);
  refuse_input_as_output(output_name, job.inputs);
  note_operand_not_joined(settings.output_operand, settings.suffix, output_name, job.inputs);
  note_wrapped_inputs(job.inputs);
  warn_about_playback(job.index_block.size(), std::nullopt, job.inputs, job.book);
  const std::string target = resolved_path(output_name);
  // What the answer to the question is about.
  const std::optional<FileId> before = own_file_id(target);
  ask_before_overwrite(output_name);
  const std::string& operand = settings.output_operand;
  switch (name_kind(target, operand)) {
    case NameKind::device: {
      // A device takes the bytes as they come: there is nothing to replace.
      OutputFile output = OutputFile::create(output_name, OutputFile::Creation::truncate, operand);
      write_wrapped_file(job, output);
      print_created(output_name);
      return;
    }
    case NameKind::directory:
      // Both failure calls throw, so these cases need no break.
      fail_system(operand, EISDIR);
    case NameKind::other:
      fail(output_name + ": not a regular file\n");
    case NameKind::none:
    case NameKind::regular:
      break;
  }
  // The new file keeps the mode and owner of the file it replaces.
  std::optional<File> model = File::open_regular_if_there(target);
  job.attributes_from = model ? &*model : nullptr;
  job.sync = true;
  StagedOutput staged(
      StagedOutput::Names{target, shown_directory(output_name, target), operand, output_name});
  write_staged_file(job, staged, output_name);
  // From here job.attributes_from may dangle, so the job must not be written again.
  model.reset();
  // A file that took the name meanwhile is not the one the user let go.
  const std::string changed = "Error: " + name_on_stderr(output_name) +
                              " changed while the new file was written; it is left as it was!\n";
  // Empty ids compare equal: a name free before and still free passes, while a file that appeared,
  // vanished or was swapped fails.
  if (own_file_id(target) != before) fail(changed);
  // The flag tells whether a file stood there before the question. A name taken after the check
  // above can still surface here as EEXIST.
  if (const platform::Status placed = staged.put_in_place(before.has_value()); !placed) {
    if (placed.error() == EEXIST) fail(changed);
    fail_system(output_name, placed.error());
  }
  print_created(output_name);
}

}  // namespace sonlink
