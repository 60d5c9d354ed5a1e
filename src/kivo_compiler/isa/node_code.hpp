// Node code one instruction at a time: what each opcode byte stands for and
// how many bytes it takes, all derived from the instruction set's one table.
// Needs no interpreter: the analyser and anything that runs images use it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kivo_compiler/isa/opcode_table.hpp"

namespace kivo::isa {

using CodeView = std::span<const std::uint8_t>;

// What one opcode byte means.
struct OpcodeInfo {
  // The name a listing shows; empty for a byte no name maps to. Where names
  // share a byte, the later one in the opcode map wins, and the node's own
  // jumps win over the branch sequences that start with them.
  std::string_view name;
  // The opcode a listing shows next to the name (differs from the byte only
  // for 55, a byte listed as the add it once was).
  std::uint8_t shown_opcode;
  // Bytes the instruction occupies, opcode included; 1 for an unnamed byte.
  std::uint8_t width;
  // The instruction the node executes for this byte; none where the node has
  // none (unnamed bytes, 0 and 55).
  std::optional<isa::Kind> kind;
};

// The names listings use, in order: the opcode map without the two
// branch-or-pop names, then the node's own jumps (the first three bytes of
// the branch sequences). A later name wins a shared byte.
const std::vector<isa::OpcodeEntry>& listing_names();

// The entry of every byte 0-255.
const OpcodeInfo& opcode_info(std::uint8_t byte);

// One decoded instruction.
struct NodeInstruction {
  std::size_t offset;  // of the opcode byte, from the first instruction
  std::uint8_t opcode;
  const OpcodeInfo* info;
  // The operand bytes present: width - 1, or fewer where the code ends
  // inside the operand.
  CodeView operand_bytes;
  // The operand as a number: one byte, or two bytes high byte first (jump
  // displacements included: a backward step is a large unsigned value).
  // 0 when the operand is cut off or wider than two bytes.
  unsigned operand;

  bool complete() const { return operand_bytes.size() + 1u == info->width; }
  // Offset of the following instruction (may lie beyond the code's end).
  std::size_t next() const { return offset + info->width; }
};

// The instruction at `offset` of `code`, which holds instructions only (no
// fast-space byte); `offset` must be inside `code`. Never reads past the end.
NodeInstruction decode_instruction(CodeView code, std::size_t offset);

// COMPARE_OP operand to text; operands beyond the table read "BAD".
std::string_view compare_op_name(unsigned operand);

}  // namespace kivo::isa
