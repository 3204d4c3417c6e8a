#include "ops/input.h"

namespace sonlink {
namespace {

// Descriptors a run needs besides its inputs: the standard three, the
// output, the wrapped file and its lock, and some to spare.
constexpr std::uint64_t OTHER_DESCRIPTORS = 16;

}  // namespace

std::vector<Input> measure_inputs(const std::vector<std::string>& names, BookInfo book) {
  const bool keep_open = names.size() + OTHER_DESCRIPTORS <= open_files_limit();
  std::vector<Input> inputs;
  for (const std::string& name : names) {
    auto in = std::make_shared<const File>(File::open_regular(name));
    const std::uint64_t length = in->length();
    const MemberBytes bytes{in.get(), 0, length};
    inputs.push_back(Input{name, length, in->id(), find_audio_start(bytes), std::nullopt, {}});
    if (book != BookInfo::none) {
      const bool cover = book == BookInfo::first_cover && inputs.size() == 1;
      inputs.back().book = read_member_info(bytes, inputs.back().audio, cover);
    }
    if (keep_open) inputs.back().file = std::move(in);
  }
  return inputs;
}

}  // namespace sonlink
