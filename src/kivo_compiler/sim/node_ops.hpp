// What the node makes of each opcode byte: the instruction kind it starts,
// the name listings give it, and its effect on the value stack. Widths and
// opcodes come from the one instruction table.
#pragma once
#include <cstdint>
#include <string_view>

#include "kivo_compiler/instructions/opcode_table.hpp"

namespace kivo::sim {

// The node instruction that the byte starts, or nullptr for a byte the node
// does not execute. The translator's multi-instruction kinds (the branch
// sequences) and the native-symbol load are not node instructions of their
// own: bytes 125 and 115 are the node's JUMP_IF_TRUE and JUMP_IF_FALSE, 124
// is LOAD_CONST, and 0 is unknown. Byte 55 is the add, as the listing shows.
const instructions::KindInfo* node_kind(std::uint8_t byte);

// The name the disassembly lists the kind under: a later opcode-map name
// wins a shared kind (so the arithmetic kinds read INPLACE_ADD and so on).
std::string_view node_name(instructions::Kind kind);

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
