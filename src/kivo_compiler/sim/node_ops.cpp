/*
 * Builds two lookup tables from the shared instruction table while compiling: one maps each opcode
 * byte to the kind the node executes, and the other maps each kind to its listing name. node_kind
 * and node_name read these tables directly, and stack_effect gives the pops and pushes of each
 * executed kind. Because the tables are constexpr, a duplicated opcode among executed kinds stops
 * the build at the static_assert instead of letting one kind silently overwrite another in the
 * byte table.
 */
#include "kivo_compiler/sim/node_ops.hpp"

#include <array>

namespace kivo::sim {

using instructions::Family;
using instructions::Kind;
using instructions::KindInfo;

namespace {

// Sizes the name table so that each Kind value below Count_ has a slot.
constexpr std::size_t KIND_COUNT = static_cast<std::size_t>(Kind::Count_);
constexpr std::uint8_t INPLACE_ADD_ALIAS = 55;

// Kinds of these three families have no opcode byte of their own on the node, so they get no slot
// in the byte table and are left out of the uniqueness check.
constexpr bool executes(const KindInfo& info) {
  return info.family != Family::PopJump && info.family != Family::BranchOrPop &&
         info.family != Family::CString;
}

// Every entry starts null, so a byte that no executed kind claims makes node_kind return nullptr.
// The alias is written last, so it replaces whatever was at that byte.
constexpr std::array<const KindInfo*, 256> make_byte_table() {
  std::array<const KindInfo*, 256> t{};
  for (const auto& info : instructions::KINDS)
    if (executes(info)) t[info.kivo_op] = &info;
  // An older encoding of the add that the node still runs (never emitted).
  t[INPLACE_ADD_ALIAS] = &instructions::kind_info(Kind::BinaryAdd);
  return t;
}

// Names from the opcode map are written first and the node jump names second, so the later entry
// wins for a kind listed more than once. Kinds listed in neither keep an empty view.
constexpr std::array<std::string_view, KIND_COUNT> make_names() {
  std::array<std::string_view, KIND_COUNT> t{};
  for (const auto& e : instructions::OPCODE_MAP) t[static_cast<std::size_t>(e.kind)] = e.name;
  for (const auto& e : instructions::NODE_JUMP_NAMES) t[static_cast<std::size_t>(e.kind)] = e.name;
  return t;
}

// Both tables are built during compilation, so each lookup is a plain array read with no start-up
// work.
constexpr auto BYTE_TABLE = make_byte_table();
constexpr auto NAMES = make_names();

// Every executed kind owns its opcode byte alone.
constexpr bool opcodes_unique() {
  // Compares every pair of executed kinds; the quadratic cost is paid only by the compiler.
  for (const auto& a : instructions::KINDS)
    for (const auto& b : instructions::KINDS)
      if (&a != &b && executes(a) && executes(b) && a.kivo_op == b.kivo_op) return false;
  return true;
}
static_assert(opcodes_unique());

}  // namespace

// A uint8_t index always falls within the 256 entries.
const KindInfo* node_kind(std::uint8_t byte) { return BYTE_TABLE[byte]; }

// kind must be below Count_, because the table has no slot for the sentinel.
std::string_view node_name(Kind kind) { return NAMES[static_cast<std::size_t>(kind)]; }

// The operand matters only for DUP_TOPX, BUILD_LIST and CALL_FUNCTION. For example, CALL_FUNCTION
// 2 pops 3 values (the callee plus two arguments) and pushes 1, a net change of -2.
StackEffect stack_effect(Kind kind, unsigned operand) {
  switch (kind) {
    case Kind::Nop:
    case Kind::PrintNewLine:
    case Kind::BreakLoop:
    case Kind::PopBlock:
    case Kind::SetupLoop:
    case Kind::JumpForward:
    case Kind::JumpAbsolute:
    case Kind::DeleteGlobal:
    case Kind::DeleteFast:
      return {0, 0};
    case Kind::PopTop:
    case Kind::PrintItem:
    case Kind::StoreFast:
    case Kind::StoreGlobal:
    case Kind::ReturnValue:
      return {1, 0};
    case Kind::LoadConst:
    case Kind::LoadCString:
    case Kind::LoadGlobal:
    case Kind::LoadFast:
      return {0, 1};
    case Kind::RotTwo:
      return {2, 2};
    case Kind::RotThree:
      return {3, 3};
    case Kind::RotFour:
      return {4, 4};
    case Kind::DupTop:
      return {1, 2};
    case Kind::DupTopX:
      // DUP_TOPX 3 takes the top three values and puts them back twice, giving {3, 6}.
      return {operand, 2 * operand};
    case Kind::UnaryNegative:
    case Kind::UnaryNot:
    case Kind::UnaryInvert:
    case Kind::GetIter:
    case Kind::Slice0:
    case Kind::JumpIfTrue:
    case Kind::JumpIfFalse:
      return {1, 1};
    case Kind::BinaryPower:
    case Kind::BinaryMultiply:
    case Kind::BinaryDivide:
    case Kind::BinaryModulo:
    case Kind::BinaryAdd:
    case Kind::BinarySubtract:
    case Kind::BinarySubscr:
    case Kind::BinaryLeftShift:
    case Kind::BinaryRightShift:
    case Kind::BinaryAnd:
    case Kind::BinaryXor:
    case Kind::BinaryOr:
    case Kind::CompareOp:
    case Kind::Slice1:
    case Kind::Slice2:
      return {2, 1};
    case Kind::Slice3:
      return {3, 1};
    // The value, the sequence, then the bounds that are present.
    case Kind::StoreSlice0:
      return {2, 0};
    case Kind::StoreSlice1:
    case Kind::StoreSlice2:
      return {3, 0};
    case Kind::StoreSlice3:
      return {4, 0};
    case Kind::DeleteSlice0:
      return {1, 0};
    case Kind::DeleteSlice1:
    case Kind::DeleteSlice2:
      return {2, 0};
    case Kind::DeleteSlice3:
      return {3, 0};
    case Kind::StoreSubscr:  // value, container, index
      return {3, 0};
    case Kind::DeleteSubscr:
      return {2, 0};
    case Kind::BuildList:
      return {operand, 1};
    case Kind::CallFunction:  // the callee and its arguments
      return {operand + 1, 1};
    case Kind::ForIter:
      return {1, 2};
    case Kind::PopJumpIfFalse:
    case Kind::PopJumpIfTrue:
    case Kind::JumpIfTrueOrPop:
    case Kind::JumpIfFalseOrPop:
    case Kind::Count_:
      break;
  }
  return {0, 0};  // not node instructions: node_kind never yields them
}

}  // namespace kivo::sim
