#include "ops/input.h"

namespace sonlink {

std::vector<Input> measure_inputs(const std::vector<std::string>& names, BookInfo book) {
  std::vector<Input> inputs;
  for (const std::string& name : names) {
    const File in = File::open_regular(name);
    const std::uint64_t length = in.length();
    const MemberBytes bytes{&in, 0, length};
    inputs.push_back(Input{name, length, in.id(), find_audio_start(bytes), std::nullopt});
    if (book != BookInfo::none) {
      const bool cover = book == BookInfo::first_cover && inputs.size() == 1;
      inputs.back().book = read_member_info(bytes, inputs.back().audio, cover);
    }
  }
  return inputs;
}

}  // namespace sonlink
