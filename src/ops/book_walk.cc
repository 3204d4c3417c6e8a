#include "ops/book_walk.h"

#include <algorithm>
#include <utility>

#include "copy/scan.h"

namespace sonlink {
namespace {

// A walk that runs on behind its stretch reads this much at a time: what
// it needs to reach the next frame, unless junk stands there.
constexpr std::size_t TAIL_PIECE = std::size_t{8} * 1024;

Scan scan_of(FrameWalk& walk, std::uint64_t end, std::size_t piece = engine::PIECE_SIZE) {
  return Scan{end,
              [&walk]() -> std::optional<std::uint64_t> {
                if (walk.stopped()) return std::nullopt;
                return walk.position();
              },
              [&walk](std::span<const std::uint8_t> bytes) { walk.walk(bytes); }, piece};
}

}  // namespace

BookWalk::BookWalk(std::vector<AudioRange> audio, std::uint64_t spacing)
    : audio_(std::move(audio)), spacing_(std::max<std::uint64_t>(1, spacing)) {}

BookWalk::Part BookWalk::part(std::size_t member, std::uint64_t begin, std::uint64_t limit) const {
  Part part{member, begin, limit, FrameWalk(begin, audio_[member].end, 0, spacing_), {}};
  if (limit < audio_[member].end) part.walk.stop_at(limit);
  part.walk.note_first_frame();
  return part;
}

void BookWalk::plan(std::uint64_t begin, std::uint64_t end, std::uint64_t stretch) {
  while (!parts_.empty() && parts_.back().begin >= begin)
    parts_.pop_back();
  stretch_parts_.clear();
  std::size_t m = static_cast<std::size_t>(
      std::partition_point(audio_.begin(), audio_.end(),
                           [begin](const AudioRange& a) { return a.end <= begin; }) -
      audio_.begin());
  for (std::uint64_t from = begin; from < end;) {
    const std::uint64_t to = stretch == 0 ? end : std::min(end, (from / stretch + 1) * stretch);
    stretch_parts_.push_back(parts_.size());
    for (std::size_t k = m; k < audio_.size() && audio_[k].begin < to; ++k) {
      const std::uint64_t part_begin = std::max(from, audio_[k].begin);
      if (part_begin < audio_[k].end) {
        parts_.push_back(part(k, part_begin, std::min(to, audio_[k].end)));
      }
    }
    while (m < audio_.size() && audio_[m].end <= to)
      ++m;
    from = to;
  }
  stretch_parts_.push_back(parts_.size());
}

void BookWalk::see(std::size_t stretch, std::uint64_t at, std::span<const std::uint8_t> bytes) {
  const auto first = parts_.begin() + static_cast<std::ptrdiff_t>(stretch_parts_[stretch]);
  const auto last = parts_.begin() + static_cast<std::ptrdiff_t>(stretch_parts_[stretch + 1]);
  const std::uint64_t end = at + bytes.size();
  for (auto part = std::partition_point(first, last, [at](const Part& p) { return p.limit <= at; });
       part != last && part->begin < end; ++part) {
    const std::uint64_t from = std::max(at, part->begin);
    const std::uint64_t to = std::min(end, part->limit);
    feed(*part, from,
         bytes.subspan(static_cast<std::size_t>(from - at), static_cast<std::size_t>(to - from)));
    // The bytes behind the stretch are not shown here: the walk takes them
    // from the output at the end.
    if (to == part->limit || part->walk.stopped()) std::vector<std::uint8_t>().swap(part->carry);
  }
}

// The walk takes pieces that begin at its position and hold a frame and a
// header, or reach the audio's end: bytes too few for that wait in the
// carry for the next ones, which they come in front of.
void BookWalk::feed(Part& part, std::uint64_t at, std::span<const std::uint8_t> bytes) const {
  FrameWalk& walk = part.walk;
  const std::uint64_t audio_end = audio_[part.member].end;
  const std::uint64_t end = at + bytes.size();
  std::size_t taken = 0;  // of `bytes`, behind the carry
  while (!walk.stopped()) {
    const std::uint64_t position = walk.position();
    if (position >= end) {
      part.carry.clear();  // a frame runs on behind these bytes
      return;
    }
    if (position >= at) {
      part.carry.clear();
      const std::span<const std::uint8_t> rest =
          bytes.subspan(static_cast<std::size_t>(position - at));
      if (rest.size() < WALK_LOOKAHEAD && end < audio_end) {
        part.carry.assign(rest.begin(), rest.end());
        return;
      }
      walk.walk(rest);
      continue;
    }
    // The carry holds [position, at + taken): it takes more of `bytes`.
    const std::size_t more = std::min(bytes.size() - taken, WALK_LOOKAHEAD);
    part.carry.insert(part.carry.end(), bytes.begin() + static_cast<std::ptrdiff_t>(taken),
                      bytes.begin() + static_cast<std::ptrdiff_t>(taken + more));
    taken += more;
    if (part.carry.size() < WALK_LOOKAHEAD && at + taken < audio_end) return;
    walk.walk(part.carry);
    if (walk.position() < at) {
      part.carry.erase(part.carry.begin(), part.carry.begin() + static_cast<std::ptrdiff_t>(
                                                                    walk.position() - position));
    }
  }
  part.carry.clear();
}

// Audio that no copy showed gets parts of its own, and every walk that
// needs bytes behind what was shown to it reads them from the output, all
// at once.
void BookWalk::read_back(OutputFile& output) {
  std::vector<Part> unshown;
  std::size_t next = 0;
  for (std::size_t k = 0; k < audio_.size(); ++k) {
    std::uint64_t covered = audio_[k].begin;
    for (; next < parts_.size() && parts_[next].member == k; ++next) {
      if (parts_[next].begin > covered) unshown.push_back(part(k, covered, parts_[next].begin));
      covered = parts_[next].limit;
    }
    if (covered < audio_[k].end) unshown.push_back(part(k, covered, audio_[k].end));
  }
  std::uint64_t total = 0;
  for (Part& p : unshown)
    total += p.limit - p.begin;
  parts_.insert(parts_.end(), std::make_move_iterator(unshown.begin()),
                std::make_move_iterator(unshown.end()));
  std::sort(parts_.begin(), parts_.end(),
            [](const Part& a, const Part& b) { return a.begin < b.begin; });
  std::vector<Scan> scans;
  for (Part& p : parts_) {
    std::vector<std::uint8_t>().swap(p.carry);
    if (p.walk.stopped()) continue;
    const bool shown = p.walk.position() > p.begin;
    scans.push_back(scan_of(p.walk, audio_[p.member].end, shown ? TAIL_PIECE : engine::PIECE_SIZE));
  }
  if (!scans.empty()) scan_output(output, scans, total);
}

std::vector<AudioWalk> BookWalk::finish(OutputFile& output) {
  read_back(output);
  std::vector<AudioWalk> walked(audio_.size());
  const Part* before = nullptr;
  // Where one walk over all of the member would note its next point.
  std::uint64_t next_point = 0;
  for (Part& part : parts_) {
    AudioWalk& member = walked[part.member];
    const std::uint64_t end = audio_[part.member].end;
    if (before != nullptr && before->member != part.member) before = nullptr;
    if (before == nullptr) next_point = (part.begin + spacing_ - 1) / spacing_ * spacing_;
    if (before != nullptr && part.walk.entry() != before->walk.position()) {
      // It entered the stream elsewhere: walked again from where the one in
      // front stopped.
      FrameWalk again(before->walk.position(), end, 0, spacing_, !before->walk.finished());
      if (part.limit < end) again.stop_at(part.limit);
      again.note_first_frame();
      std::vector<Scan> scans{scan_of(again, end)};
      scan_output(output, scans, 0);
      part.walk = std::move(again);
    }
    const FrameWalk& walk = part.walk;
    if (!member.entry) member.entry = walk.entry();
    // Every part noted its first frame: one walk notes it only behind a
    // multiple of the spacing that the frames in front did not pass.
    auto points = walk.points().begin();
    if (walk.frames() > 0) {
      if (points->position < next_point) ++points;
      next_point = walk.next_point();
    }
    for (; points != walk.points().end(); ++points)
      member.points.push_back(WalkPoint{points->position, member.frames + points->frames});
    member.frames += walk.frames();
    member.length += walk.length();
    if (walk.audio_end()) member.audio_end = walk.audio_end();
    before = &part;
  }
  return walked;
}

}  // namespace sonlink
