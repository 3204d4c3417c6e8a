#include "copy/member_copies.h"

#include <cerrno>

#include "copy/copy_policy.h"
#include "copy/engine.h"
#include "copy/target.h"

namespace sonlink {
namespace {

// Whether a pass stopped where the output's file system had no room for its
// bytes (a mapping's pages too: write(2) then tells why).
bool lacked_room(const engine::PassResult& pass) {
  if (pass.fault.kind != engine::FaultKind::output_error) return false;
#ifdef EDQUOT
  if (pass.fault.error_number == EDQUOT) return true;
#endif
  return pass.fault.error_number == ENOSPC;
}

// Member k and those behind it as one stream, member k open into `output`;
// returns the member to copy alone next. That is member k, with nothing
// else asked, where no worker can be had, and none (members.size()) once
// all are done. Where a member's stores found no room while members behind
// it were being written, the stream gives way there: those members are
// dropped, giving their room back, and that member is returned, still open
// into `output`.
std::size_t copy_as_stream(const File& source, const std::vector<MemberCopy>& members,
                           std::size_t k, OutputFile*& output, const copy::Plan& plan,
                           const MemberEvents& events, std::size_t most_open) {
  const std::vector<engine::Source> ranges(members.begin() + static_cast<std::ptrdiff_t>(k),
                                           members.end());
  std::vector<OutputFile*> outputs(ranges.size(), nullptr);
  outputs[0] = output;
  std::size_t asked = 1;  // the members whose opening was answered
  const auto open = [&](std::size_t i) {
    engine::MemberTurn turn;
    if (i > 0) {
      turn.turn = events.open(k + i, outputs[i]);
      if (turn.turn == Opening::later) return turn;
      asked = i + 1;
      if (turn.turn == Opening::skip) return turn;
    }
    turn.turn = engine::Turn::open;
    turn.target = copy::target_for(*outputs[i], plan);
    return turn;
  };
  const auto done = [&](std::size_t i, const engine::PassResult& pass) {
    if (lacked_room(pass)) return false;
    events.done(k + i, [&] {
      if (outputs[i] == nullptr) return CopyResult{};
      copy::apply_pass(*outputs[i], pass);
      return copy::result_of(pass);
    });
    outputs[i] = nullptr;
    return true;
  };
  const std::optional<std::size_t> finished = engine::copy_members(
      source.descriptor(), ranges, plan.threads, plan.chunk_size, most_open, open, done);
  if (!finished) return k;
  if (*finished == ranges.size()) return members.size();
  for (std::size_t i = *finished + 1; i < asked; ++i)
    events.drop(k + i);
  output = outputs[*finished];
  return k + *finished;
}

void copy_alone(const File& source, const MemberCopy& member, const MemberEvents& events,
                std::size_t k, OutputFile* output) {
  events.done(k, [&] {
    if (output == nullptr) return CopyResult{};
    std::uint32_t crc = 0;
    return copy_range(source, member.start, member.length, *output, crc);
  });
}

}  // namespace

void copy_members(const File& source, const std::vector<MemberCopy>& members,
                  const MemberEvents& events, std::size_t most_open) {
  std::uint64_t remaining = 0;
  for (const MemberCopy& member : members)
    remaining += member.length;
  // The plan is made for the file system of the first output with bytes to
  // take; up to it, where the plan keeps the members apart, and from where a
  // stream gave way, one by one.
  bool planned = false;
  for (std::size_t k = 0; k < members.size(); ++k) {
    OutputFile* output = nullptr;
    const Opening opening = events.open(k, output);
    if (opening != Opening::open) output = nullptr;
    if (output != nullptr && !planned && members[k].length > 0) {
      planned = true;
      const copy::Plan plan = copy::plan_members(copy::facts_for(output), remaining);
      if (plan.path == copy::Path::chunks) {
        k = copy_as_stream(source, members, k, output, plan, events, most_open);
        if (k == members.size()) return;
      }
    }
    copy_alone(source, members[k], events, k, output);
    remaining -= members[k].length;
  }
}

}  // namespace sonlink
