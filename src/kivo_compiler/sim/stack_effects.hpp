// Each node instruction's effect on the value stack.
#pragma once
#include "kivo_compiler/instructions/opcode_table.hpp"

namespace kivo::sim {

// Values an instruction takes from the top of the stack and puts back when
// execution goes on with the next instruction. For FOR_ITER that is the
// iterator kept plus the item; its exit edge drops the iterator instead.
// RETURN_VALUE takes its one value; the loop instructions touch no values.
struct StackEffect {
  unsigned pops = 0;
  unsigned pushes = 0;
};
StackEffect stack_effect(instructions::Kind kind, unsigned operand);

}  // namespace kivo::sim
