// The 3.7 opcode set, generated from opcodes.def: numbers, names and how
// the disassembler reads the argument of each.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::listing {

enum Op : uint8_t {
#define X(name, number, arg) name = number,
#include "kivo_compiler/listing/opcodes.def"
#undef X
};

// From this number on an opcode takes an argument.
inline constexpr int HAVE_ARGUMENT = 90;

// How the disassembler describes an argument.
enum class ArgKind : uint8_t { none, plain, constant, name, local, free, compare, jrel, jabs, format };

struct OpInfo {
  const char* name = nullptr;  // nullptr for unused numbers
  ArgKind arg = ArgKind::none;
};

namespace detail {
struct OpTable {
  std::array<OpInfo, 256> ops{};
  constexpr OpTable() {
#define X(op, number, kind) ops[number] = {#op, ArgKind::kind};
#include "kivo_compiler/listing/opcodes.def"
#undef X
  }
};
inline constexpr OpTable kOpTable{};
}  // namespace detail

constexpr const OpInfo& op_info(int op) { return detail::kOpTable.ops[static_cast<uint8_t>(op)]; }

// The name the disassembler prints; empty for a number the set does not use.
constexpr std::string_view op_name(int op) {
  const char* n = op_info(op).name;
  return n ? std::string_view(n) : std::string_view();
}

// The opcode of a name; nothing for a name the set lacks.
std::optional<Op> find_op(std::string_view name);

constexpr bool has_argument(int op) { return op >= HAVE_ARGUMENT; }
constexpr bool is_jrel(int op) { return op_info(op).arg == ArgKind::jrel; }
constexpr bool is_jabs(int op) { return op_info(op).arg == ArgKind::jabs; }
constexpr bool is_jump(int op) { return is_jrel(op) || is_jabs(op); }

// The augmented-assignment forms of the binary operators.
constexpr bool is_inplace(int op) {
  switch (op) {
    case INPLACE_MATRIX_MULTIPLY: case INPLACE_FLOOR_DIVIDE: case INPLACE_TRUE_DIVIDE:
    case INPLACE_ADD: case INPLACE_SUBTRACT: case INPLACE_MULTIPLY: case INPLACE_MODULO:
    case INPLACE_POWER: case INPLACE_LSHIFT: case INPLACE_RSHIFT: case INPLACE_AND:
    case INPLACE_XOR: case INPLACE_OR:
      return true;
    default:
      return false;
  }
}

}  // namespace kivo::listing
