#include "ops/input.h"

namespace sonlink {
namespace {

// Descriptors a run needs besides its inputs: the standard three, the
// output, the wrapped file and its lock, and some to spare.
constexpr std::uint64_t OTHER_DESCRIPTORS = 16;

}  // namespace

bool may_keep_inputs_open(std::size_t count) {
  return count + OTHER_DESCRIPTORS <= open_files_limit();
}

std::vector<std::string> names_of(const std::vector<InputOperand>& operands) {
  std::vector<std::string> names;
  names.reserve(operands.size());
  for (const InputOperand& operand : operands)
    names.push_back(operand.name);
  return names;
}

std::vector<Input> measure_inputs(const std::vector<InputOperand>& operands, BookInfo book) {
  std::vector<Input> inputs;
  for (const InputOperand& operand : operands) {
    if (operand.failure) throw *operand.failure;
    std::shared_ptr<const File> in =
        operand.file ? operand.file
                     : std::make_shared<const File>(File::open_regular(operand.name));
    const std::uint64_t length = in->length();
    const MemberBytes bytes{in.get(), 0, length};
    inputs.push_back(
        Input{operand.name, length, in->id(), find_audio_start(bytes), std::nullopt, {}});
    if (book != BookInfo::none) {
      const bool cover = book == BookInfo::first_cover && inputs.size() == 1;
      inputs.back().book = read_member_info(bytes, inputs.back().audio, cover);
    }
    if (operand.file) inputs.back().file = std::move(in);
  }
  return inputs;
}

}  // namespace sonlink
