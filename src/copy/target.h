// How the copy layer sees an output: the facts its plan is made from, and
// where a pass on worker threads stores its bytes.
#pragma once

#include <cstdint>

#include "copy/copy_policy.h"
#include "copy/engine.h"
#include "copy/read_ahead.h"
#include "io/file.h"

namespace sonlink::copy {

// The facts for a pass into `output` (none: a checksum pass).
Facts facts_for(const OutputFile* output);

// The target of a pass into the mapped `output` under `plan`, shown to
// `watcher` where one is given.
engine::CopyTarget target_for(const OutputFile& output, const Plan& plan,
                              engine::Watcher* watcher = nullptr);

// Stores of the read-ahead ring: plain writes at the output's position.
engine::Store writes_to(OutputFile& output);

}  // namespace sonlink::copy
