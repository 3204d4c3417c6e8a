/*
 * Runs a join from settings to finished file: it measures the inputs, builds the index block and,
 * for a book, the chapter layout, then makes its checks, prints its notes and asks about
 * overwriting before write_wrapped_file is called. All of it is collected in one WriteJob.
 */
#include "ops/join.h"

#include <optional>

#include "format/index.h"
#include "ops/chapters.h"
#include "ops/output_name.h"
#include "ops/playback.h"
#include "ops/writer.h"

namespace sonlink {

void join_files(const JoinSettings& settings) {
  if (!settings.chapters) refuse_book_choices_without_book(settings.book);
  WriteJob job;
  job.inputs =
      measure_inputs(settings.inputs, settings.chapters ? BookInfo::first_cover : BookInfo::none);
  job.output_name = form_output_name(settings.output_operand, settings.suffix);
  const std::size_t block_size = index_block_size(names_of(settings.inputs));
  // Declared out here because `job.chapters` points into it until the file is written; it stays
  // empty, and the pointer unset, without chapters.
  std::optional<ChapterLayout> chapters;
  if (settings.chapters) {
    std::vector<BookMember> members;
    for (Input& input : job.inputs) {
      refuse_picture_as_input(input.name, input.book->picture);
      members.push_back(BookMember{input.name, input.length, std::move(*input.book)});
    }
    // The texts are chosen while `members` is still whole; the layout takes it over below.
    BookTexts texts = choose_book_texts(members, settings.book,
                                        title_from_output_name(job.output_name, settings.suffix));
    job.chapters = &chapters.emplace(std::move(members), block_size, std::move(texts), true);
  }
  Index index;
  index.end_offset = static_cast<std::uint32_t>(block_size);  // member 0 follows the block
  // The members must be in the index before it is encoded and before its end offset and count are
  // copied to the job.
  append_inputs(index, job.inputs, index_block_position(job.chapters));
  job.index_block = encode(index, block_size);
  job.end_offset = index.end_offset;
  job.member_count = index.member_count();

  check_name_length(job.output_name);
  refuse_input_as_output(job.output_name, job.inputs);
  note_operand_not_joined(settings.output_operand, settings.suffix, job.output_name, job.inputs);
  note_wrapped_inputs(job.inputs);
  warn_about_playback(job.index_block.size(), std::nullopt, job.inputs, job.chapters);
  ask_before_overwrite(job.output_name);
  job.report_name = settings.output_operand;
  write_wrapped_file(job);
  print_created(job.output_name);
}

}  // namespace sonlink
