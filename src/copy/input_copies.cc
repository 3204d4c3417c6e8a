#include "copy/input_copies.h"

#include <memory>
#include <utility>

#include "copy/target.h"

namespace sonlink {

InputCopies::InputCopies(std::vector<Source> sources, std::uint32_t crc)
    : sources_(std::move(sources)), crc_(crc) {}

InputCopies::Outcome InputCopies::copy_next(OutputFile& output) {
  const Source& source = sources_[next_];
  if (!pass_ && next_ == 0 && output.mapped().data != nullptr) copy_all_at_once(output);
  ++next_;
  if (!pass_) return copy_alone(source, output);

  const engine::CopyFault& fault = pass_->fault;
  const std::size_t index = next_ - 1;
  Outcome outcome;
  outcome.opened_length = source.length;
  if (fault.kind == engine::FaultKind::none || fault.source > index) {
    output.advance(source.length);
    pass_position_ += source.length;
    outcome.copy.copied = source.length;
    return outcome;
  }
  // The pass stopped in this input: report it as copying it alone would have.
  const std::uint64_t copied = pass_->done - pass_position_;
  output.advance(copied);
  outcome.copy.copied = copied;
  switch (fault.kind) {
    case engine::FaultKind::not_opened: {
      const Refusal& refusal = refusals_.at(index);
      if (refusal.unexpected) std::rethrow_exception(refusal.unexpected);
      outcome.open_failure = refusal.failure;
      outcome.opened_length = refusal.opened_length;
      break;
    }
    case engine::FaultKind::input_error:
      outcome.copy.read_error = fault.error_number;
      break;
    case engine::FaultKind::output_error:
      output.fail_write(fault.error_number);
    default:
      break;
  }
  return outcome;
}

InputCopies::Outcome InputCopies::copy_alone(const Source& source, OutputFile& output) {
  Outcome outcome;
  std::optional<File> in;
  try {
    in.emplace(File::open_regular(source.name));
  } catch (const Failure& failure) {
    outcome.open_failure = failure;
    return outcome;
  }
  outcome.opened_length = in->length();
  if (in->length() == source.length)
    outcome.copy = copy_range(*in, 0, source.length, &output, crc_);
  return outcome;
}

void InputCopies::copy_all_at_once(OutputFile& output) {
  std::vector<engine::Source> sources;
  std::uint64_t total = 0;
  for (const Source& source : sources_) {
    sources.push_back(engine::Source{0, source.length});
    total += source.length;
  }
  pass_ = engine::copy_sources(
      sources, [this](std::size_t index) { return open_for_worker(index); },
      copy::target_for(output, copy::plan_copy(copy::facts_for(&output), true, total)), crc_);
  if (pass_->fault.kind == engine::FaultKind::none) crc_ = pass_->crc;
}

std::optional<engine::OpenedSource> InputCopies::open_for_worker(std::size_t index) {
  const Source& source = sources_[index];
  Refusal refusal;
  try {
    auto file = std::make_shared<File>(File::open_regular(source.name));
    if (file->length() == source.length) return engine::OpenedSource{file->descriptor(), file};
    refusal.opened_length = file->length();
  } catch (const Failure& failure) {
    refusal.failure = failure;
  } catch (...) {
    refusal.unexpected = std::current_exception();
  }
  const std::lock_guard lock(refusals_mutex_);
  refusals_.try_emplace(index, std::move(refusal));
  return std::nullopt;
}

}  // namespace sonlink
