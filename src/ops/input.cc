#include "ops/input.h"

namespace sonlink {

std::vector<Input> measure_inputs(const std::vector<std::string>& names) {
  std::vector<Input> inputs;
  for (const std::string& name : names) {
    const File in = File::open_regular(name);
    const std::uint64_t length = in.length();
    inputs.push_back(Input{name, length, in.id(), find_audio_start(MemberBytes{&in, 0, length})});
  }
  return inputs;
}

}  // namespace sonlink
