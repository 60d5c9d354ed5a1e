#include "kivo_compiler/disassembler/node_code.hpp"

#include <algorithm>
#include <array>

namespace kivo::disassembler {

namespace {

using instructions::Family;
using instructions::Kind;
using instructions::kind_info;

constexpr std::array<std::string_view, 12> COMPARE_OP_NAMES = {
    "<", "<=", "==", "!=", ">", ">=", "in", "not in", "is", "is not", "exception match", "BAD"};

// The byte the node never executes but listings show as an add.
constexpr std::uint8_t LISTED_AS_ADD = 55;

struct Table {
  std::array<OpcodeInfo, 256> entries{};

  Table() {
    for (std::size_t b = 0; b < entries.size(); ++b)
      entries[b] = {{}, static_cast<std::uint8_t>(b), 1, std::nullopt};
    // Listing names: the opcode map without the two branch-or-pop names, then
    // the node's own jumps; a later name wins a shared byte.
    auto name = [&](std::string_view n, Kind k) {
      const auto& info = kind_info(k);
      auto& e = entries[info.kivo_op];
      e.name = n;
      e.shown_opcode = info.kivo_op;
      e.width = info.kivo_width;
    };
    for (const auto& e : instructions::OPCODE_MAP)
      if (kind_info(e.kind).family != Family::BranchOrPop) name(e.name, e.kind);
    for (const auto& e : instructions::NODE_JUMP_NAMES) name(e.name, e.kind);
    const auto& add = entries[kind_info(Kind::BinaryAdd).kivo_op];
    entries[LISTED_AS_ADD] = {add.name, add.shown_opcode, add.width, std::nullopt};
    // What the node executes: every kind with a byte of its own. A constant
    // load of a native symbol is a constant load; the branch sequences are
    // made of node jumps and have no byte of their own.
    for (const auto& info : instructions::KINDS) {
      if (info.family == Family::PopJump || info.family == Family::BranchOrPop ||
          info.family == Family::CString)
        continue;
      entries[info.kivo_op].kind = info.kind;
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

const OpcodeInfo& opcode_info(std::uint8_t byte) { return table().entries[byte]; }

NodeInstruction decode_instruction(CodeView code, std::size_t offset) {
  const std::uint8_t opcode = code[offset];
  const OpcodeInfo& info = opcode_info(opcode);
  const std::size_t available = std::min<std::size_t>(info.width - 1u, code.size() - offset - 1);
  const CodeView operand = code.subspan(offset + 1, available);
  NodeInstruction ins{offset, opcode, &info, operand, 0};
  if (ins.complete() && available == 1) ins.operand = operand[0];
  if (ins.complete() && available == 2) ins.operand = operand[0] * 256u + operand[1];
  return ins;
}

std::string_view compare_op_name(unsigned operand) {
  return operand < COMPARE_OP_NAMES.size() ? COMPARE_OP_NAMES[operand] : "BAD";
}

}  // namespace kivo::disassembler
