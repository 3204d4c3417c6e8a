// The module behind the page: rezi, books, listings, tests and splits over
// the operations layer, called from JavaScript (web/worker.js). Each call
// prints what the command line prints for it (less the banner) and returns
// the status the command line would end with; the file names are those of
// the worker's file system, in its current directory.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/failure.h"
#include "base/shown_name.h"
#include "format/checksum.h"
#include "format/constants.h"
#include "format/index.h"
#include "io/file.h"
#include "ops/add.h"
#include "ops/book_layout.h"
#include "ops/book_texts.h"
#include "ops/list.h"
#include "ops/output_name.h"
#include "ops/reader.h"
#include "ops/rezi.h"
#include "ops/split.h"
#include "ops/split_run.h"
#include "ops/wrapped_test.h"

namespace sonlink {
namespace {

// Runs `step` as an entry runs its steps: a failure is printed (behind
// `prefix`) and its status returned.
template <typename Step>
int run_step(Step&& step, std::string_view prefix = "") {
  int status = 0;
  try {
    status = step();
  } catch (const Failure& failure) {
    print_failure(failure, prefix);
    status = failure.status;
  } catch (const std::exception& exception) {
    const Failure failure = failure_of(exception);
    print_failure(failure, prefix);
    status = failure.status;
  }
  finish_stdout(status, prefix);
  return status;
}

std::vector<Input> operands(int count, const char* const* names) {
  std::vector<Input> inputs;
  for (int k = 0; k < count; ++k)
    inputs.emplace_back().name = names[k];
  return inputs;
}

// The checks of the command line on the input operands.
void check_inputs(const std::vector<Input>& inputs) {
  if (inputs.size() > static_cast<std::size_t>(MAX_MEMBERS)) {
    fail("Error: too many files to rezi!\n");
  }
  for (const Input& input : inputs)
    check_name_length(input.name);
}

void add_json_string(std::string& json, const std::string& text) {
  json += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  json += '"';
}

// What the last sonlink_open or sonlink_book found, for the page.
std::string opened_json;
std::string book_json;
std::vector<std::uint8_t> book_cover;

}  // namespace
}  // namespace sonlink

using namespace sonlink;

extern "C" {

// The CRC-32 of `size` bytes at `data` after `crc` (0 to begin with), for
// the zip the page hands out.
EMSCRIPTEN_KEEPALIVE std::uint32_t sonlink_crc32(std::uint32_t crc, const std::uint8_t* data,
                                                 std::size_t size) {
  return crc32_update(crc, data, size);
}

// sonlink [-c] [--title TITLE] [--artist ARTIST] [--cover PICTURE] OUTPUT
// NAME...: the wrapped file OUTPUT_SONLINK.mp3. A null text is an option not
// given.
EMSCRIPTEN_KEEPALIVE int sonlink_rezi(const char* output, int book, const char* title,
                                      const char* artist, const char* cover, int count,
                                      const char* const* names) {
  return run_step([&] {
    std::vector<Input> inputs = operands(count, names);
    check_inputs(inputs);
    const auto given = [](const char* text) {
      return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
    };
    rezi_files(ReziSettings{output, std::string(DEFAULT_SUFFIX), std::move(inputs), book != 0,
                            BookChoices{given(title), given(artist), given(cover)}});
    return 0;
  });
}

// sonlink -a [-c] WRAPPED NAME...
EMSCRIPTEN_KEEPALIVE int sonlink_add(const char* wrapped, int book, int count,
                                     const char* const* names) {
  return run_step([&] {
    std::vector<Input> inputs = operands(count, names);
    check_inputs(inputs);
    add_files(AddSettings{wrapped, std::string(DEFAULT_SUFFIX), std::move(inputs), book != 0, {}});
    return 0;
  });
}

// sonlink -l WRAPPED, or -lv.
EMSCRIPTEN_KEEPALIVE int sonlink_list(const char* path, int verbose) {
  return run_step([&] {
    list_wrapped_file(open_wrapped_file(path, ReadOptions{}), verbose != 0);
    return 0;
  });
}

// Reads the index and checks the checksum of WRAPPED, printing nothing but
// a failure to open it; what it found is then in sonlink_opened().
EMSCRIPTEN_KEEPALIVE int sonlink_open(const char* path) {
  opened_json = "{}";
  return run_step(
      [&] {
        bool bad_checksum = false;
        ReadOptions read;
        read.show_progress = false;
        read.on_mismatch = [&bad_checksum] { bad_checksum = true; };
        const WrappedFile wrapped = open_wrapped_file(path, read);
        const Index& index = wrapped.index();
        std::string json = "{\"members\":[";
        for (std::size_t k = 0; k < index.entries.size(); ++k) {
          json += k == 0 ? "{\"name\":" : ",{\"name\":";
          add_json_string(json, index.entries[k].name);
          json += ",\"size\":" + std::to_string(index.member_size(k)) + "}";
        }
        json += "],\"declared\":" + std::to_string(wrapped.decoded.declared_count);
        json += ",\"badChecksum\":" + std::string(bad_checksum ? "true" : "false");
        json += ",\"format\":" + std::to_string(index.format);
        json += ",\"missing\":" + std::to_string(wrapped.decoded.missing);
        json += ",\"cut\":" + std::to_string(wrapped.decoded.cut.size());
        json += ",\"damage\":";
        add_json_string(json, wrapped.decoded.damage);
        opened_json = json + "}";
        return 0;
      },
      SONPART_PREFIX);
}

// The title, artist and cover that a book OUTPUT of NAME... gets
// (sonlink -c), printing only a failure to read the files; then in
// sonlink_book_fields() and sonlink_book_cover().
EMSCRIPTEN_KEEPALIVE int sonlink_book(const char* output, int count, const char* const* names) {
  book_json = "{}";
  book_cover.clear();
  return run_step([&] {
    const std::vector<Input> inputs = operands(count, names);
    check_inputs(inputs);
    std::vector<BookMember> members;
    for (Input& input : measure_inputs(inputs, BookInfo::first_cover))
      members.push_back(BookMember{input.name, input.length, std::move(*input.book)});
    const std::string suffix(DEFAULT_SUFFIX);
    const BookTexts texts = choose_book_texts(
        members, BookChoices{}, title_from_output_name(form_output_name(output, suffix), suffix));
    std::string json = "{\"title\":";
    add_json_string(json, texts.title);
    json += ",\"artist\":";
    add_json_string(json, texts.artist);
    json += ",\"coverType\":";
    add_json_string(json, texts.cover ? texts.cover->mime : "");
    book_json = json + "}";
    if (texts.cover) book_cover = texts.cover->data;
    return 0;
  });
}

EMSCRIPTEN_KEEPALIVE const char* sonlink_book_fields() {
  return book_json.c_str();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* sonlink_book_cover(int* size) {
  *size = static_cast<int>(book_cover.size());
  return book_cover.data();
}

EMSCRIPTEN_KEEPALIVE const char* sonlink_opened() {
  return opened_json.c_str();
}

// sonpart -t WRAPPED.
EMSCRIPTEN_KEEPALIVE int sonlink_test(const char* path) {
  return run_step([&] { return test_wrapped_file(path) ? 0 : 1; }, SONPART_PREFIX);
}

// sonpart [-f] [-j] [--rescue] -d DIRECTORY [-n NUMBERS] WRAPPED: the members
// (all of them when `count` is 0) into DIRECTORY, which is created when
// missing.
EMSCRIPTEN_KEEPALIVE int sonlink_extract(const char* path_text, const char* directory_path,
                                         int force, int rescue, int junk, int count,
                                         const int* numbers) {
  const std::string path = path_text;
  const int status = run_step(
      [&] {
        SplitOptions options;
        options.directory = directory_path;
        options.force = force != 0;
        options.rescue = rescue != 0;
        options.last_component_only = junk != 0;
        for (int k = 0; k < count; ++k)
          options.choose(MemberRange{numbers[k], numbers[k]});
        make_directories(options.directory);
        const Directory directory = Directory::open(options.directory);
        const std::optional<WrappedFile> wrapped = read_for_split(path, options);
        if (!wrapped) return 1;
        bool all_written = true;
        TakenFiles taken;
        taken.ids.push_back(wrapped->file.id());
        const SplitReports reports = console_split_reports(all_written);
        split_members(*wrapped, directory, options, taken, reports);
        // What a rescue saved of a damaged file is never the whole file.
        return all_written && !wrapped->damaged() ? 0 : 1;
      },
      SONPART_PREFIX);
  return status == 0 ? 0 : 1;
}

}  // extern "C"
