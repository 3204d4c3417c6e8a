/*
 * Takes one command line through to an exit status. run parses the options, vets the operands and
 * gathers everything in a WriteJob; rezi mode writes it at once, while the other modes first open
 * the existing index. run_sonlink turns a RunEnd into its status and then settles standard output,
 * which can still change that status.
 */
#include "cli/entry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli/console.h"
#include "cli/help.h"
#include "cli/options.h"
#include "cli/run_end.h"
#include "cli/settings.h"
#include "format/constants.h"
#include "format/index_block.h"
#include "ops/adder.h"
#include "ops/listing.h"
#include "ops/output_name.h"
#include "ops/reader.h"
#include "ops/writer.h"

namespace sonlink {
namespace {

void run(int argc, char** argv) {
  print_banner();
  RunMode run = parse_options(argc, argv);
  if (too_few_arguments(run, argc)) print_help_and_end();
  std::string suffix = load_output_suffix(argv[0], run.verbose);

  WriteJob job;
  job.mode = run.mode;
  job.output_operand = argv[run.operand_base()];
  job.inputs = vet_input_operands(run, argc, argv);
  if (job.inputs.size() > static_cast<std::size_t>(MAX_MEMBERS)) {
    fail("Error: too many files to rezi!\n");
  }
  for (const std::string& name : job.inputs)
    check_name_length(name);
  try {
    // The block's size depends on the number and names of the inputs, so both are checked before
    // it is allocated.
    job.index_block.assign(static_cast<std::size_t>(index_block_size(job.inputs)), 0);
  } catch (const std::bad_alloc&) {
    fail_system("malloc", ENOMEM);
  }
  job.suffix = suffix;
  if (run.mode == Mode::rezi) {
    write_wrapped_file(job);
    return;
  }
  ExistingIndex index = open_existing_index(job.output_operand, run.mode);
  if (run.mode == Mode::list) list_wrapped_file(index, job.output_operand, run.verbose);

  // The merged index has to be prepared before the walk, which places the existing names into the
  // same block.
  const std::uint32_t block_size = prepare_merged_index(index, job.inputs, job.index_block);
  walk_index_entries(index, ExistingNamePlacer(job.index_block));
  Adder adder(job.output_operand, index);
  adder.refuse_temporary_as_wrapped();
  job.offsets = index.offsets;
  shift_existing_offsets(job.offsets, index.member_count, block_size, index.first_offset);
  job.existing_count = index.member_count;
  // The job keeps only a pointer to the local adder, so the write has to finish before this
  // function returns.
  job.add_steps = &adder;
  write_wrapped_file(job);
}

}  // namespace

int run_sonlink(int argc, char** argv) {
  int status = 0;
  try {
    run(argc, argv);
  } catch (const RunEnd& end) {
    status = end.status;
  }
  // Output that could not be written is a failure, even after success.
  finish_stdout(status);
  return status;
}

}  // namespace sonlink
