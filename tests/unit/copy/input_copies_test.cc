#include "copy/input_copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "copy/copy.h"
#include "copy/copy_policy.h"
#include "format/checksum.h"
#include "platform/platform.h"
#include "support/run_program.h"

namespace sonlink {
namespace {

using testing::pattern_bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One event as the runs record it: "b0 " for before(0), "a0 " for after(0).
std::string step(char what, std::size_t k) {
  std::string text(1, what);
  text += std::to_string(k);
  text += ' ';
  return text;
}

// Keeps what a copy shows a watcher: the stretches of its passes, each with
// the bytes shown of it, which must follow one another from its begin on.
class ShownBytes : public engine::Watcher {
 public:
  struct Stretch {
    std::uint64_t begin, end;
    std::string bytes;
    bool in_order = true;
  };
  void plan(std::uint64_t begin, std::uint64_t end, std::uint64_t stretch) override {
    while (!stretches.empty() && stretches.back().begin >= begin)
      stretches.pop_back();
    first_ = stretches.size();
    for (std::uint64_t from = begin; from < end;) {
      const std::uint64_t to = stretch == 0 ? end : std::min(end, (from / stretch + 1) * stretch);
      stretches.push_back(Stretch{from, to, {}});
      from = to;
    }
  }
  void see(std::size_t stretch, std::uint64_t at, std::span<const std::uint8_t> bytes) override {
    Stretch& s = stretches.at(first_ + stretch);
    s.in_order = s.in_order && at == s.begin + s.bytes.size() && at + bytes.size() <= s.end;
    s.bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<Stretch> stretches;

 private:
  std::size_t first_ = 0;
};

// Inputs of no bytes at the start, between others and at the end, copied
// by the one pass into a mapped output, through the read-ahead ring, and one
// by one.
class InputCopiesTest : public ::testing::TestWithParam<copy::Path> {
 protected:
  void SetUp() override {
    if (!platform::PARALLEL_PASSES && GetParam() != copy::Path::single_loop) GTEST_SKIP();
    copy::pin_path(GetParam());
    put_inputs();
  }
  // Writes the inputs and opens them, as measuring does.
  void put_inputs() {
    // The last one of data runs across a chunk boundary of the mapped pass.
    contents = {
        "", pattern_bytes(300 * 1024, 1),          "", pattern_bytes(2 * 1024 * 1024 + 9, 2),
        "", pattern_bytes(5 * 1024 * 1024 + 3, 3), ""};
    files.clear();
    for (std::size_t k = 0; k < contents.size(); ++k) {
      write_file(dir / std::to_string(k), contents[k]);
      files.push_back(
          std::make_shared<const File>(File::open_regular((dir / std::to_string(k)).string())));
    }
  }
  void TearDown() override { copy::pin_path(std::nullopt); }

  struct Run {
    std::optional<InputFault> fault;
    std::string events;  // "b0" for before(0), "a0" for after(0)
    std::string output;
    std::uint32_t crc = 0;
    std::vector<std::uint32_t> input_crcs;
    ShownBytes shown;
  };
  Run copy_all() {
    std::vector<InputSource> inputs;
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < contents.size(); ++k) {
      inputs.push_back(InputSource{(dir / std::to_string(k)).string(), contents[k].size(),
                                   files[k]->id(), files[k]});
      total += contents[k].size();
    }
    std::vector<const InputSource*> sources;
    for (const InputSource& input : inputs)
      sources.push_back(&input);
    Run run;
    const std::string out_name = (dir / "out").string();
    {
      OutputFile out = OutputFile::create(out_name, OutputFile::Creation::truncate, "out");
      out.write("H", 1);
      prepare_output(out, 1 + total);
      run.crc = crc32_update(0, "H", 1);
      InputEvents events;
      events.before = [&](std::size_t k) { run.events += step('b', k); };
      events.after = [&](std::size_t k) { run.events += step('a', k); };
      run.fault = copy_inputs(sources, out, run.crc, events, &run.input_crcs, &run.shown);
      out.close();
    }
    run.output = read_file(out_name);
    return run;
  }

  TempDir dir;
  std::vector<std::string> contents;
  std::vector<std::shared_ptr<const File>> files;
};

INSTANTIATE_TEST_SUITE_P(Paths, InputCopiesTest,
                         ::testing::Values(copy::Path::single_loop, copy::Path::read_ahead_ring,
                                           copy::Path::chunks));

TEST_P(InputCopiesTest, EachInputIsReachedThenDoneInOrder) {
  const Run run = copy_all();
  EXPECT_FALSE(run.fault);
  EXPECT_EQ(run.events, "b0 a0 b1 a1 b2 a2 b3 a3 b4 a4 b5 a5 b6 a6 ");
  std::string expected = "H";
  std::vector<std::uint32_t> own;
  for (const std::string& c : contents) {
    expected += c;
    own.push_back(crc32_update(0, c.data(), c.size()));
  }
  EXPECT_TRUE(run.output == expected);
  EXPECT_EQ(run.crc, crc32_update(0, expected.data(), expected.size()));
  EXPECT_EQ(run.input_crcs, own);  // from the same pass
  // Every byte stored was shown once, each stretch front to back; the
  // chunks of a mapped output are stretches of their own.
  std::string shown = "H";
  std::uint64_t next = 1;
  for (const ShownBytes::Stretch& s : run.shown.stretches) {
    EXPECT_EQ(s.begin, next);
    EXPECT_TRUE(s.in_order) << s.begin;
    EXPECT_EQ(s.bytes.size(), s.end - s.begin) << s.begin;
    shown += s.bytes;
    next = s.end;
  }
  EXPECT_TRUE(shown == expected);
  if (GetParam() == copy::Path::chunks) {
    EXPECT_GT(run.shown.stretches.size(), 3u);
  }
}

TEST_P(InputCopiesTest, AFaultStopsInItsInputsTurn) {
  struct Case {
    std::size_t input;
    std::function<void()> change;
    InputFault::Kind kind;
  };
  const std::filesystem::path d = dir.path();
  std::vector<Case> cases = {
      Case{3, [&] { write_file(d / "3", "short"); }, InputFault::Kind::changed_size}};
  // Where an open file cannot be removed or replaced, its name stays the
  // measured file's while measuring holds it open.
  if (!platform::OPEN_FILES_BLOCK_REPLACING) {
    cases.push_back(
        Case{2, [&] { std::filesystem::remove(d / "2"); }, InputFault::Kind::not_opened});
    cases.push_back(Case{4,
                         [&] {
                           write_file(d / "new", "");
                           std::filesystem::rename(d / "new", d / "4");
                         },
                         InputFault::Kind::replaced});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    put_inputs();
    c.change();
    const Run run = copy_all();
    ASSERT_TRUE(run.fault);
    EXPECT_EQ(run.fault->input, c.input);
    EXPECT_EQ(run.fault->kind, c.kind);
    std::string events;
    for (std::size_t k = 0; k < c.input; ++k)
      events += step('b', k) + step('a', k);
    EXPECT_EQ(run.events, events + step('b', c.input));
    std::string before = "H";
    for (std::size_t k = 0; k < c.input; ++k)
      before += contents[k];
    // The bytes in front of the input, and only those.
    EXPECT_TRUE(run.output == before) << run.output.size();
    EXPECT_TRUE(run.input_crcs.empty());
  }
}

}  // namespace
}  // namespace sonlink
