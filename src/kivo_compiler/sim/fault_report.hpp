// What a user reads when a run faults: with debug information a traceback
// of the node's call stack in the script's terms, without it the place in
// node code. Also the line coverage of a run, from the interpreter's counts.
#pragma once
#include <string>
#include <vector>

#include "kivo_compiler/sim/coverage.hpp"
#include "kivo_compiler/sim/debug_source.hpp"
#include "kivo_compiler/sim/interpreter.hpp"
#include "kivo_compiler/sim/print_form.hpp"

namespace kivo::sim {

// The report of a fault, every line starting with `prefix` where it names
// the fault ("kvi_sim: "), ending with a line feed. With `source` (may be
// null):
//   Traceback (node call stack):
//     File "blink.py", line 23, in tick
//       count = count + 'x'
//   kvi_sim: fault: REASON (INSTRUCTION at node offset N)
//     locals of tick: count = 3, n = 'x'
std::string fault_report(const RunFault& fault, const DebugSource* source, const Naming& names,
                         const std::string& prefix);

// Line coverage from the interpreter's counts: a line's count is how often
// its first instruction ran (the largest such count where its code is split
// into several runs of offsets); a function's count its calls.
std::vector<CoveredFile> line_coverage(const DebugSource& source, const std::vector<Interpreter::Counts>& counts);

}  // namespace kivo::sim
