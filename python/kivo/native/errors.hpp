// Raising the kivo.errors exceptions from the extension.
#pragma once
#include <cstdint>
#include <string>

#include "kivo_compiler/sim/debug_source.hpp"
#include "kivo_compiler/sim/interpreter.hpp"
#include "kivo_compiler/sim/program.hpp"

namespace kivo::python {

// Raises kivo.errors.NAME with `message`.
[[noreturn]] void raise(const char* name, const std::string& message);
// Raises kivo.NodeFault for a fault: kvi_sim's report and the stack, in the
// script's terms where `source` (may be null) has them.
[[noreturn]] void raise_fault(const sim::RunFault& f, const sim::DebugSource* source, const sim::Program& program,
                              std::uint64_t now);

}  // namespace kivo::python
