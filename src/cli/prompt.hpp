// The confirmation asked once before anything is resolved or changed.
#pragma once

#include <vector>

#include "cli/targets.hpp"

namespace fyldra::cli {

// Shows the unresolved `sets` and asks once whether to go on. Returns when
// the answer starts with y or Y; ends the process with status 0 on any
// other answer or at end of input, and with status 1 when the answer cannot
// be read or is not UTF-8.
void prompt_confirm(const std::vector<TargetSet>& sets);

}  // namespace fyldra::cli
