#include "ops/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/console.h"
#include "cli/run_end.h"
#include "format/checksum.h"
#include "format/constants.h"
#include "format/header_tag.h"
#include "format/index_block.h"
#include "format/stream.h"
#include "ops/output_name.h"

namespace sonlink {
namespace {

struct MeasuredInputs {
  std::vector<std::uint64_t> lengths;
  std::vector<FileId> ids;
};

// Sets the offsets of the new inputs behind the kept ones. The total is
// summed in 64 bits and refused when the file could not be addressed.
MeasuredInputs measure_inputs(WriteJob& job) {
  if (job.mode == Mode::rezi)
    job.offsets.assign(1, static_cast<std::uint32_t>(job.index_block.size()));
  MeasuredInputs measured;
  std::uint64_t end = job.offsets.at(static_cast<std::size_t>(job.existing_count));
  for (const std::string& name : job.inputs) {
    std::string problem;
    std::FILE* in = open_regular_file(name, problem);
    if (in == nullptr) fail(problem);
    std::int64_t length = stream_length(in);
    struct stat st;
    if (length < 0 || fstat(fileno(in), &st) != 0) {
      int error_number = errno;
      std::fclose(in);
      fail_system(name, error_number);
    }
    std::fclose(in);
    measured.lengths.push_back(static_cast<std::uint64_t>(length));
    measured.ids.push_back(FileId{st.st_dev, st.st_ino});
    end += static_cast<std::uint64_t>(length);
    job.offsets.push_back(static_cast<std::uint32_t>(end));  // a cut value is refused below
  }
  check_wrapped_size(end);
  return measured;
}

// In add mode the temporary file is made afresh: whatever stands under its
// name is unlinked (a link is removed, never written through), and the
// exclusive creation fails rather than open a file someone put back.
int create_output(const std::string& name, Mode mode) {
  if (mode == Mode::add) {
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(name.c_str());
    return open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  }
  return open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

[[noreturn]] void fail_changed_input(const std::string& name, std::FILE* in) {
  int error_number = errno;
  bool read_error = std::ferror(in) != 0;
  std::fclose(in);
  err(" FAILED\n");
  if (read_error) fail_system(name, error_number);
  fail("Error: " + name + " changed size since it was measured!\n");
}

void copy_inputs(const WriteJob& job, const MeasuredInputs& measured, OutputFile& output,
                 std::uint32_t& crc) {
  const int count = static_cast<int>(job.inputs.size());
  for (int i = 0; i < count; ++i) {
    const std::string& name = job.inputs[static_cast<std::size_t>(i)];
    const std::uint64_t expected = measured.lengths[static_cast<std::size_t>(i)];
    outf("  %d %%\t-->", (100 * i + 100) / count);
    outf(" %s %s ...", job.mode == Mode::add ? "Adding" : "Wrapping", name.c_str());
    out_flush();

    std::string problem;
    std::FILE* in = open_regular_file(name, problem);
    if (in == nullptr) {
      err(" FAILED\n");
      fail(problem);
    }
    std::int64_t length = stream_length(in);
    if (length < 0 || static_cast<std::uint64_t>(length) != expected ||
        fseeko(in, 0, SEEK_SET) != 0) {
      fail_changed_input(name, in);
    }
    std::uint64_t copied =
        read_blocks(in, expected, [&](const std::uint8_t* data, std::size_t size) {
          output.write(data, size);
          crc = crc32_update(crc, data, size);
        });
    if (copied != expected) fail_changed_input(name, in);
    std::fclose(in);
    out(" OK\n");
  }
}

void store_payload_checksum(OutputFile& output, std::uint32_t crc) {
  out("\n  Calculating CRC, please wait...\n");
  out_flush();
  const std::uint8_t end_byte = 0;
  output.write(&end_byte, 1);
  crc = crc32_update(crc, &end_byte, 1);
  std::uint8_t stored[4];
  put_be32(stored, crc);
  output.write_at(CHECKSUM_OFFSET, stored, sizeof stored);
}

}  // namespace

void write_wrapped_file(WriteJob& job) {
  MeasuredInputs measured = measure_inputs(job);
  build_index_block(job.index_block, job.inputs, job.offsets, job.mode == Mode::add,
                    job.existing_count);
  std::string output_name =
      choose_output_name(job.mode, job.output_operand, job.suffix, job.inputs, measured.ids);

  int fd = create_output(output_name, job.mode);
  if (fd < 0) fail_system(job.output_operand);
  OutputFile output(fd, output_name);

  HeaderTag tag = HEADER_TAG_TEMPLATE;
  patch_header_tag(tag, job.existing_count + static_cast<int>(job.inputs.size()));
  output.write(tag.data(), tag.size());
  output.write(job.index_block.data(), job.index_block.size());
  // The checksum covers the index block from its first offset on.
  std::uint32_t crc = crc32_update(0, job.index_block.data() + FIRST_OFFSET_POS,
                                   job.index_block.size() - FIRST_OFFSET_POS);
  out("\n");

  if (job.add_steps != nullptr) job.add_steps->copy_old_payload(output, crc);
  copy_inputs(job, measured, output, crc);
  store_payload_checksum(output, crc);
  output.close(job.mode == Mode::add);

  std::string shown_name = output_name;
  if (job.add_steps != nullptr) {
    job.add_steps->replace_wrapped_file();
    shown_name = job.output_operand;
  }
  outf("\n%s has been created successfully!\nUse sonpart to dewrap file; download at %.*s!\n",
       shown_name.c_str(), static_cast<int>(SPLITTER_HOME_PAGE.size()), SPLITTER_HOME_PAGE.data());
  job.index_block = {};
}

}  // namespace sonlink
