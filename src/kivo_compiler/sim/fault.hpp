// A fault stops the node's script: the reason, in the words docs/node-vm.md
// uses; the interpreter adds the function, offset and instruction.
#pragma once
#include "kivo_compiler/core/node_arithmetic.hpp"

namespace kivo::sim {

using node::Fault;
using node::fault;

}  // namespace kivo::sim
