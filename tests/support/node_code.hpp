// Node code assembled by hand from instruction kinds, for tests that run or
// check functions without the compiler: {Kind, operand} per instruction,
// the operand written in the kind's own width (big-endian when 16 bits).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kivo_compiler/isa/opcode_table.hpp"

namespace kivo::test {

struct Op {
  isa::Kind kind;
  int operand = 0;
};

// The instructions' bytes, without a fast-space byte.
inline std::vector<std::uint8_t> node_code(std::initializer_list<Op> ops) {
  std::vector<std::uint8_t> out;
  for (const auto& op : ops) {
    const auto& info = isa::kind_info(op.kind);
    out.push_back(info.kivo_op);
    if (info.kivo_width == 2) out.push_back(static_cast<std::uint8_t>(op.operand));
    if (info.kivo_width == 3) {
      out.push_back(static_cast<std::uint8_t>((op.operand >> 8) & 0xFF));
      out.push_back(static_cast<std::uint8_t>(op.operand & 0xFF));
    }
  }
  return out;
}

// A function as the image holds it: the fast-space byte, then its code.
inline std::vector<std::uint8_t> node_function(int fast_space, std::initializer_list<Op> ops) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(fast_space)};
  const auto code = node_code(ops);
  out.insert(out.end(), code.begin(), code.end());
  return out;
}

}  // namespace kivo::test
