#include "copy/input_copies.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "copy/copy.h"
#include "copy/copy_policy.h"
#include "copy/read_ahead.h"
#include "copy/target.h"
#include "format/checksum.h"
#include "platform/platform.h"

namespace sonlink {
namespace {

using Kind = InputFault::Kind;

InputFault fault_of(std::size_t k, Kind kind) {
  InputFault fault;
  fault.input = k;
  fault.kind = kind;
  return fault;
}

// An input made ready for its copy: the file to read it from, or why it
// cannot be copied as measured.
struct Admission {
  std::shared_ptr<const File> file;  // the one measured, or opened again by name
  std::optional<InputFault> fault;
};

// Checks input k at its turn. Its name must still lead to the file that was
// measured, at the measured length: a file removed, renamed over or resized
// since is refused, as one that fails to open again is.
Admission admit(const InputSource& input, std::size_t k) {
  Admission admission;
  std::optional<FileState> now;
  if (input.file != nullptr) {
    // The name's look-up tells the file's identity and its length now.
    const platform::Result<FileState> state = platform::file_state(input.name);
    if (!state) {
      admission.fault = fault_of(k, Kind::not_opened);
      admission.fault->failure =
          Failure{FAILURE_STATUS, system_error_text(input.name, state.error()), {}};
      return admission;
    }
    now = *state;
    admission.file = input.file;
  } else {
    try {
      admission.file = std::make_shared<const File>(File::open_regular(input.name));
    } catch (const Failure& failure) {
      admission.fault = fault_of(k, Kind::not_opened);
      admission.fault->failure = failure;
      return admission;
    }
    now = FileState{admission.file->id(), admission.file->length()};
  }
  if (now->id != input.id) {
    admission.fault = fault_of(k, Kind::replaced);
  } else if (now->length != input.length) {
    admission.fault = fault_of(k, Kind::changed_size);
  }
  return admission;
}

std::optional<InputFault> fault_of_copy(std::size_t k, const CopyResult& copy,
                                        std::uint64_t length) {
  if (copy.copied == length) return std::nullopt;
  InputFault fault = fault_of(k, copy.read_error != 0 ? Kind::read_error : Kind::changed_size);
  fault.error_number = copy.read_error;
  return fault;
}

// One input after another, each copied alone (copy_range picks the way).
// `first_reached`: input 0's before() was called already.
std::optional<InputFault> copy_one_by_one(std::span<const InputSource* const> inputs,
                                          OutputFile& output, std::uint32_t& crc,
                                          const InputEvents& events,
                                          std::vector<std::uint32_t>& input_crcs,
                                          engine::Watcher* watcher, bool first_reached = false) {
  input_crcs.clear();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (events.before && !(k == 0 && first_reached)) events.before(k);
    const Admission admission = admit(*inputs[k], k);
    if (admission.fault) return admission.fault;
    std::uint32_t own = 0;
    const CopyResult copy =
        copy_range(*admission.file, 0, inputs[k]->length, output, own, {}, watcher);
    crc = crc32_concat(crc, own, copy.copied);
    if (std::optional<InputFault> fault = fault_of_copy(k, copy, inputs[k]->length)) return fault;
    input_crcs.push_back(own);
    if (events.after) events.after(k);
  }
  return std::nullopt;
}

// Calls the events in order, up to input k reached: every input before it
// done, k itself reached.
class InputSteps {
 public:
  InputSteps(std::size_t count, const InputEvents& events) : count_(count), events_(events) {}
  void reach(std::size_t k) {
    while (done_ < k) {
      announce_next();
      if (events_.after) events_.after(done_);
      ++done_;
    }
    if (reached_ == k && k < count_) announce_next();
  }

 private:
  // Calls before() for the next input, unless it was called already.
  void announce_next() {
    if (reached_ > done_) return;
    if (events_.before) events_.before(reached_);
    ++reached_;
  }
  std::size_t count_;
  const InputEvents& events_;
  std::size_t reached_ = 0;  // inputs whose before() was called
  std::size_t done_ = 0;     // inputs whose after() was called
};

// Opens the inputs of a pass as its workers reach them, each admitted as
// measured; what the workers find is kept for the calling thread.
class InputOpener {
 public:
  explicit InputOpener(std::span<const InputSource* const> inputs) : inputs_(inputs) {}

  // On a worker: input k's descriptor (the file stays open, held by its
  // source), or nullopt with the reason kept.
  std::optional<engine::OpenedSource> open(std::size_t k) {
    try {
      Admission admission = admit(*inputs_[k], k);
      if (!admission.fault) return engine::OpenedSource{admission.file->descriptor(), {}};
      const std::lock_guard lock(mutex_);
      refusals_.try_emplace(k, std::move(*admission.fault));
    } catch (...) {
      const std::lock_guard lock(mutex_);
      unexpected_.try_emplace(k, std::current_exception());
    }
    return std::nullopt;
  }

  // Why input k could not be opened; what it threw is thrown again.
  InputFault refusal(std::size_t k) const {
    if (const auto thrown = unexpected_.find(k); thrown != unexpected_.end()) {
      std::rethrow_exception(thrown->second);
    }
    return refusals_.at(k);
  }

 private:
  std::span<const InputSource* const> inputs_;
  std::mutex mutex_;
  std::map<std::size_t, InputFault> refusals_;
  std::map<std::size_t, std::exception_ptr> unexpected_;
};

// What stopped a pass in input `fault.source`.
InputFault fault_of_pass(const engine::CopyFault& fault, const InputOpener& opener) {
  switch (fault.kind) {
    case engine::FaultKind::not_opened:
      return opener.refusal(fault.source);
    case engine::FaultKind::input_error: {
      InputFault input_fault = fault_of(fault.source, Kind::read_error);
      input_fault.error_number = fault.error_number;
      return input_fault;
    }
    default:
      return fault_of(fault.source, Kind::changed_size);
  }
}

// All inputs in one pass on worker threads: into the mapped output by the
// chunk engine, or else through the read-ahead ring, whose slots gather the
// inputs into large writes. The events follow the pass's ordered progress:
// input k is reached once every byte before it is stored, and done once its
// own are.
std::optional<InputFault> copy_in_one_pass(std::span<const InputSource* const> inputs,
                                           OutputFile& output, std::uint32_t& crc,
                                           const InputEvents& events, const copy::Plan& plan,
                                           std::vector<std::uint32_t>& input_crcs,
                                           engine::Watcher* watcher) {
  std::vector<engine::Source> sources;
  std::vector<std::uint64_t> ends;  // stream bytes up to the end of each input
  std::uint64_t total = 0;
  for (const InputSource* input : inputs) {
    sources.push_back(engine::Source{0, input->length});
    total += input->length;
    ends.push_back(total);
  }
  InputOpener opener(inputs);
  auto open = [&opener](std::size_t k) { return opener.open(k); };
  InputSteps steps(inputs.size(), events);
  // An input is done once its last byte is stored; one of no bytes once a
  // byte behind its place is (until then its check may still be to come).
  std::size_t next = 0;
  auto progress = [&](std::uint64_t stored) {
    while (next < inputs.size() &&
           (inputs[next]->length > 0 ? ends[next] <= stored : ends[next] < stored)) {
      ++next;
    }
    steps.reach(next);
  };
  steps.reach(0);
  const bool mapped = plan.path == copy::Path::chunks;
  std::optional<engine::PassResult> ring;
  if (!mapped) {
    ring = engine::read_ahead_copy_sources(sources, open, copy::writes_to(output), crc, progress,
                                           output.position(), watcher);
    // No worker to be had: the inputs go one by one on this thread.
    if (!ring) return copy_one_by_one(inputs, output, crc, events, input_crcs, watcher, true);
  }
  const engine::PassResult pass =
      mapped ? engine::copy_sources(sources, open, copy::target_for(output, plan, watcher), crc,
                                    progress)
             : *ring;
  // The ring's stores went through the output's writes already.
  auto apply = [&] {
    if (mapped) copy::apply_pass(output, pass);
  };
  if (pass.fault.kind == engine::FaultKind::none) {
    apply();
    crc = pass.crc;
    input_crcs = pass.source_crcs;
    steps.reach(inputs.size());
    return std::nullopt;
  }
  // The pass stopped in an input; the output keeps the bytes in front of the
  // fault, as a copy of the inputs one by one would have left it.
  steps.reach(pass.fault.source);
  apply();
  crc = pass.crc;
  return fault_of_pass(pass.fault, opener);
}

}  // namespace

std::optional<InputFault> copy_inputs(std::span<const InputSource* const> inputs,
                                      OutputFile& output, std::uint32_t& crc,
                                      const InputEvents& events,
                                      std::vector<std::uint32_t>* input_crcs,
                                      engine::Watcher* watcher) {
  std::vector<std::uint32_t> own;
  // The one pass opens nothing: every input must have been kept open.
  bool all_open = !inputs.empty();
  for (const InputSource* input : inputs)
    all_open = all_open && input->file != nullptr;
  std::uint64_t total = 0;
  for (const InputSource* input : inputs)
    total += input->length;
  const copy::Plan plan =
      copy::plan_inputs(copy::facts_for(&output), output.mapped().data != nullptr, total);
  std::optional<InputFault> fault =
      all_open && plan.path != copy::Path::single_loop
          ? copy_in_one_pass(inputs, output, crc, events, plan, own, watcher)
          : copy_one_by_one(inputs, output, crc, events, own, watcher);
  if (input_crcs != nullptr && !fault) *input_crcs = std::move(own);
  return fault;
}

}  // namespace sonlink
