/*
 * Decodes node code. A 256-entry table, built once, gives each opcode byte a listing name, the
 * opcode shown for it, its width and the kind the node executes. decode_instruction uses that
 * table to cut an instruction and its big-endian operand out of the code.
 */
#include "kivo_compiler/isa/node_code.hpp"

#include <algorithm>
#include <array>

namespace kivo::isa {

namespace {


struct Table {
  std::array<OpcodeInfo, 256> entries{};

  // Each byte starts unnamed, one byte wide and with no kind, so an unknown byte decodes as a lone
  // opcode.
  Table() {
    for (std::size_t b = 0; b < entries.size(); ++b)
      entries[b] = {{}, static_cast<std::uint8_t>(b), 1, std::nullopt};
    // Names are applied in listing order, so a later name takes a shared byte; INPLACE_DIVIDE ends
    // up naming byte 21.
    for (const auto& [n, k] : listing_names()) {
      const auto& info = kind_info(k);
      auto& e = entries[info.kivo_op];
      e.name = n;
      e.shown_opcode = info.kivo_op;
      e.width = info.kivo_width;
    }
    // A listed byte borrows another kind's name and width but gets no kind from this step.
    for (const auto& listed : isa::LISTED_BYTES) {
      const auto& as = entries[kind_info(listed.kind).kivo_op];
      entries[listed.byte] = {as.name, as.shown_opcode, as.width, std::nullopt};
    }
    // What the node executes: every kind with a byte of its own. A constant
    // load of a native symbol is a constant load; the branch sequences are
    // made of node jumps and have no byte of their own.
    for (const auto& info : isa::KINDS) {
      // Skipping CString keeps byte 124 as LoadConst, since LoadCString shares that byte and comes
      // later in KINDS.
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

const std::vector<isa::OpcodeEntry>& listing_names() {
  static const auto names = [] {
    std::vector<isa::OpcodeEntry> t;
    for (const auto& e : isa::OPCODE_MAP)
      if (kind_info(e.kind).family != Family::BranchOrPop) t.push_back(e);
    t.insert(t.end(), std::begin(isa::NODE_JUMP_NAMES), std::end(isa::NODE_JUMP_NAMES));
    return t;
  }();
  return names;
}

const OpcodeInfo& opcode_info(std::uint8_t byte) { return table().entries[byte]; }

NodeInstruction decode_instruction(CodeView code, std::size_t offset) {
  const std::uint8_t opcode = code[offset];
  const OpcodeInfo& info = opcode_info(opcode);
  // The operand is cut to the bytes left in the code, so a 3-wide opcode one byte before the end
  // gets one operand byte.
  const std::size_t available = std::min<std::size_t>(info.width - 1u, code.size() - offset - 1);
  const CodeView operand = code.subspan(offset + 1, available);
  NodeInstruction ins{offset, opcode, &info, operand, 0};
  if (ins.complete() && available == 1) ins.operand = operand[0];
  // The high byte comes first: 0x01 then 0x02 gives 258.
  if (ins.complete() && available == 2) ins.operand = operand[0] * 256u + operand[1];
  return ins;
}

std::string_view compare_op_name(unsigned operand) { return isa::compare_name(operand); }

}  // namespace kivo::isa
