// The node instruction set in one place: every instruction kind with its
// node opcode, node width and encoding, and the ordered map from interpreter
// opcode names to kinds. The encoder, the opcode map and the disassembler
// all read these two tables; nothing else spells an opcode number.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace kivo::instructions {

// How a kind lays out its bytes and what its scan resolves.
enum class Family : std::uint8_t {
  Plain,          // the opcode alone
  ByteNumber,     // opcode, number in 8 bits
  WordNumber,     // opcode, number in 16 bits
  JumpAbsolute,   // opcode, target's node offset in 16 bits
  PopJump,        // 8-byte pop-and-branch sequence
  BranchOrPop,    // conditional jump then POP_TOP (4 bytes)
  Relative,       // opcode, signed displacement to the target
  SetupLoop,      // resolved like a relative jump, encoded as absolute
  Global,         // opcode, global index in 16 bits
  GlobalByte,     // opcode, global index in 8 bits
  Const,          // opcode, constant index in 16 bits
  CString,        // as Const, for a linked native symbol
  NodeOnly,       // exists only inside the branch sequences
};

enum class Kind : std::uint8_t {
  PopTop, RotTwo, RotThree, DupTop, RotFour, Nop,
  UnaryNegative, UnaryNot, UnaryInvert,
  BinaryPower, BinaryMultiply, BinaryDivide, BinaryModulo, BinaryAdd, BinarySubtract,
  BinarySubscr,
  Slice0, Slice1, Slice2, Slice3,
  StoreSlice0, StoreSlice1, StoreSlice2, StoreSlice3,
  DeleteSlice0, DeleteSlice1, DeleteSlice2, DeleteSlice3,
  StoreSubscr, DeleteSubscr,
  BinaryLeftShift, BinaryRightShift, BinaryAnd, BinaryXor, BinaryOr,
  GetIter, PrintItem, PrintNewLine, BreakLoop, ReturnValue, PopBlock,
  DeleteGlobal, DupTopX, BuildList, CompareOp, LoadFast, StoreFast, DeleteFast,
  JumpForward, LoadGlobal, JumpAbsolute, SetupLoop, LoadConst, LoadCString,
  StoreGlobal, CallFunction, ForIter,
  PopJumpIfFalse, PopJumpIfTrue, JumpIfTrueOrPop, JumpIfFalseOrPop,
  JumpIfTrue, JumpIfFalse,
  Count_
};

struct KindInfo {
  Kind kind;
  std::string_view name;     // class name, as in the text form of a record
  std::uint8_t kivo_op;      // KIVO_OP
  std::uint8_t kivo_width;   // KIVO_WIDTH, opcode byte included
  Family family;
  std::uint8_t py_op;        // PY_OP: the byte that leads a pop-and-branch sequence
};

// Indexed by Kind.
inline constexpr std::array<KindInfo, static_cast<std::size_t>(Kind::Count_)> KINDS{{
    {Kind::PopTop, "PopTop", 1, 1, Family::Plain, 0},
    {Kind::RotTwo, "RotTwo", 2, 1, Family::Plain, 0},
    {Kind::RotThree, "RotThree", 3, 1, Family::Plain, 0},
    {Kind::DupTop, "DupTop", 4, 1, Family::Plain, 0},
    {Kind::RotFour, "RotFour", 5, 1, Family::Plain, 0},
    {Kind::Nop, "Nop", 9, 1, Family::Plain, 0},
    {Kind::UnaryNegative, "UnaryNegative", 11, 1, Family::Plain, 0},
    {Kind::UnaryNot, "UnaryNot", 12, 1, Family::Plain, 0},
    {Kind::UnaryInvert, "UnaryInvert", 15, 1, Family::Plain, 0},
    {Kind::BinaryPower, "BinaryPower", 19, 1, Family::Plain, 0},
    {Kind::BinaryMultiply, "BinaryMultiply", 20, 1, Family::Plain, 0},
    {Kind::BinaryDivide, "BinaryDivide", 21, 1, Family::Plain, 0},
    {Kind::BinaryModulo, "BinaryModulo", 22, 1, Family::Plain, 0},
    {Kind::BinaryAdd, "BinaryAdd", 23, 1, Family::Plain, 0},
    {Kind::BinarySubtract, "BinarySubtract", 24, 1, Family::Plain, 0},
    {Kind::BinarySubscr, "BinarySubscr", 25, 1, Family::Plain, 0},
    {Kind::Slice0, "Slice0", 30, 1, Family::Plain, 0},
    {Kind::Slice1, "Slice1", 31, 1, Family::Plain, 0},
    {Kind::Slice2, "Slice2", 32, 1, Family::Plain, 0},
    {Kind::Slice3, "Slice3", 33, 1, Family::Plain, 0},
    {Kind::StoreSlice0, "StoreSlice0", 40, 1, Family::Plain, 0},
    {Kind::StoreSlice1, "StoreSlice1", 41, 1, Family::Plain, 0},
    {Kind::StoreSlice2, "StoreSlice2", 42, 1, Family::Plain, 0},
    {Kind::StoreSlice3, "StoreSlice3", 43, 1, Family::Plain, 0},
    {Kind::DeleteSlice0, "DeleteSlice0", 50, 1, Family::Plain, 0},
    {Kind::DeleteSlice1, "DeleteSlice1", 51, 1, Family::Plain, 0},
    {Kind::DeleteSlice2, "DeleteSlice2", 52, 1, Family::Plain, 0},
    {Kind::DeleteSlice3, "DeleteSlice3", 53, 1, Family::Plain, 0},
    {Kind::StoreSubscr, "StoreSubscr", 60, 1, Family::Plain, 0},
    {Kind::DeleteSubscr, "DeleteSubscr", 61, 1, Family::Plain, 0},
    {Kind::BinaryLeftShift, "BinaryLeftShift", 62, 1, Family::Plain, 0},
    {Kind::BinaryRightShift, "BinaryRightShift", 63, 1, Family::Plain, 0},
    {Kind::BinaryAnd, "BinaryAnd", 64, 1, Family::Plain, 0},
    {Kind::BinaryXor, "BinaryXor", 65, 1, Family::Plain, 0},
    {Kind::BinaryOr, "BinaryOr", 66, 1, Family::Plain, 0},
    {Kind::GetIter, "GetIter", 68, 1, Family::Plain, 0},
    {Kind::PrintItem, "PrintItem", 71, 1, Family::Plain, 0},
    {Kind::PrintNewLine, "PrintNewLine", 72, 1, Family::Plain, 0},
    {Kind::BreakLoop, "BreakLoop", 80, 1, Family::Plain, 0},
    {Kind::ReturnValue, "ReturnValue", 83, 1, Family::Plain, 0},
    {Kind::PopBlock, "PopBlock", 87, 1, Family::Plain, 0},
    {Kind::DeleteGlobal, "DeleteGlobal", 98, 2, Family::GlobalByte, 0},
    {Kind::DupTopX, "DupTopX", 99, 2, Family::ByteNumber, 0},
    {Kind::BuildList, "BuildList", 103, 2, Family::ByteNumber, 0},
    {Kind::CompareOp, "CompareOp", 106, 2, Family::ByteNumber, 0},
    {Kind::LoadFast, "LoadFast", 110, 2, Family::ByteNumber, 0},
    {Kind::StoreFast, "StoreFast", 111, 2, Family::ByteNumber, 0},
    {Kind::DeleteFast, "DeleteFast", 112, 2, Family::ByteNumber, 0},
    {Kind::JumpForward, "JumpForward", 114, 3, Family::Relative, 0},
    {Kind::LoadGlobal, "LoadGlobal", 116, 3, Family::Global, 0},
    {Kind::JumpAbsolute, "JumpAbsolute", 117, 3, Family::JumpAbsolute, 0},
    {Kind::SetupLoop, "SetupLoop", 120, 3, Family::SetupLoop, 0},
    {Kind::LoadConst, "LoadConst", 124, 3, Family::Const, 0},
    {Kind::LoadCString, "LoadCString", 124, 3, Family::CString, 0},
    {Kind::StoreGlobal, "StoreGlobal", 126, 3, Family::Global, 0},
    {Kind::CallFunction, "CallFunction", 131, 3, Family::WordNumber, 0},
    {Kind::ForIter, "ForIter", 144, 3, Family::Relative, 0},
    {Kind::PopJumpIfFalse, "PopJumpIfFalse", 0, 8, Family::PopJump, 125},
    {Kind::PopJumpIfTrue, "PopJumpIfTrue", 0, 8, Family::PopJump, 115},
    {Kind::JumpIfTrueOrPop, "JumpIfTrueOrPop", 125, 4, Family::BranchOrPop, 0},
    {Kind::JumpIfFalseOrPop, "JumpIfFalseOrPop", 115, 4, Family::BranchOrPop, 0},
    // The node's own conditional jumps: they test without popping.
    {Kind::JumpIfTrue, "JumpIfTrue", 125, 3, Family::NodeOnly, 0},
    {Kind::JumpIfFalse, "JumpIfFalse", 115, 3, Family::NodeOnly, 0},
}};

constexpr const KindInfo& kind_info(Kind k) { return KINDS[static_cast<std::size_t>(k)]; }

struct OpcodeEntry {
  std::string_view name;  // interpreter opcode name
  Kind kind;
};

// The opcode map, in its defined order. The disassembler's reverse table
// relies on this order: a later name wins a shared opcode.
inline constexpr std::array<OpcodeEntry, 75> OPCODE_MAP{{
    {"NOP", Kind::Nop},
    {"POP_TOP", Kind::PopTop},
    {"ROT_TWO", Kind::RotTwo},
    {"ROT_THREE", Kind::RotThree},
    {"ROT_FOUR", Kind::RotFour},
    {"DUP_TOP", Kind::DupTop},
    {"UNARY_NEGATIVE", Kind::UnaryNegative},
    {"UNARY_NOT", Kind::UnaryNot},
    {"UNARY_INVERT", Kind::UnaryInvert},
    {"GET_ITER", Kind::GetIter},
    {"BINARY_POWER", Kind::BinaryPower},
    {"BINARY_MULTIPLY", Kind::BinaryMultiply},
    {"BINARY_DIVIDE", Kind::BinaryDivide},
    {"BINARY_TRUE_DIVIDE", Kind::BinaryDivide},
    {"BINARY_FLOOR_DIVIDE", Kind::BinaryDivide},
    {"BINARY_MODULO", Kind::BinaryModulo},
    {"BINARY_ADD", Kind::BinaryAdd},
    {"BINARY_SUBTRACT", Kind::BinarySubtract},
    {"BINARY_SUBSCR", Kind::BinarySubscr},
    {"BINARY_LSHIFT", Kind::BinaryLeftShift},
    {"BINARY_RSHIFT", Kind::BinaryRightShift},
    {"BINARY_AND", Kind::BinaryAnd},
    {"BINARY_XOR", Kind::BinaryXor},
    {"BINARY_OR", Kind::BinaryOr},
    {"INPLACE_POWER", Kind::BinaryPower},
    {"INPLACE_MULTIPLY", Kind::BinaryMultiply},
    // The node has one division; INPLACE_DIVIDE comes last so that it
    // stays the disassembler's name for it.
    {"INPLACE_FLOOR_DIVIDE", Kind::BinaryDivide},
    {"INPLACE_TRUE_DIVIDE", Kind::BinaryDivide},
    {"INPLACE_DIVIDE", Kind::BinaryDivide},
    {"INPLACE_MODULO", Kind::BinaryModulo},
    {"INPLACE_ADD", Kind::BinaryAdd},
    {"INPLACE_SUBTRACT", Kind::BinarySubtract},
    {"INPLACE_LSHIFT", Kind::BinaryLeftShift},
    {"INPLACE_RSHIFT", Kind::BinaryRightShift},
    {"INPLACE_AND", Kind::BinaryAnd},
    {"INPLACE_XOR", Kind::BinaryXor},
    {"INPLACE_OR", Kind::BinaryOr},
    {"SLICE+0", Kind::Slice0},
    {"SLICE+1", Kind::Slice1},
    {"SLICE+2", Kind::Slice2},
    {"SLICE+3", Kind::Slice3},
    {"STORE_SLICE+0", Kind::StoreSlice0},
    {"STORE_SLICE+1", Kind::StoreSlice1},
    {"STORE_SLICE+2", Kind::StoreSlice2},
    {"STORE_SLICE+3", Kind::StoreSlice3},
    {"DELETE_SLICE+0", Kind::DeleteSlice0},
    {"DELETE_SLICE+1", Kind::DeleteSlice1},
    {"DELETE_SLICE+2", Kind::DeleteSlice2},
    {"DELETE_SLICE+3", Kind::DeleteSlice3},
    {"STORE_SUBSCR", Kind::StoreSubscr},
    {"DELETE_SUBSCR", Kind::DeleteSubscr},
    {"PRINT_ITEM", Kind::PrintItem},
    {"PRINT_NEWLINE", Kind::PrintNewLine},
    {"BREAK_LOOP", Kind::BreakLoop},
    {"RETURN_VALUE", Kind::ReturnValue},
    {"POP_BLOCK", Kind::PopBlock},
    {"DUP_TOPX", Kind::DupTopX},
    {"STORE_GLOBAL", Kind::StoreGlobal},
    {"DELETE_GLOBAL", Kind::DeleteGlobal},
    {"LOAD_CONST", Kind::LoadConst},
    {"BUILD_LIST", Kind::BuildList},
    {"COMPARE_OP", Kind::CompareOp},
    {"JUMP_FORWARD", Kind::JumpForward},
    {"POP_JUMP_IF_TRUE", Kind::PopJumpIfTrue},
    {"POP_JUMP_IF_FALSE", Kind::PopJumpIfFalse},
    {"JUMP_IF_TRUE_OR_POP", Kind::JumpIfTrueOrPop},
    {"JUMP_IF_FALSE_OR_POP", Kind::JumpIfFalseOrPop},
    {"JUMP_ABSOLUTE", Kind::JumpAbsolute},
    {"FOR_ITER", Kind::ForIter},
    {"LOAD_GLOBAL", Kind::LoadGlobal},
    {"SETUP_LOOP", Kind::SetupLoop},
    {"LOAD_FAST", Kind::LoadFast},
    {"STORE_FAST", Kind::StoreFast},
    {"DELETE_FAST", Kind::DeleteFast},
    {"CALL_FUNCTION", Kind::CallFunction},
}};

}  // namespace kivo::instructions

namespace kivo::instructions {

// Names for the node's own conditional jumps, which only the branch
// sequences emit; the disassembler lists their first three bytes under them.
inline constexpr std::array<OpcodeEntry, 2> NODE_JUMP_NAMES{{
    {"JUMP_IF_TRUE", Kind::JumpIfTrue},
    {"JUMP_IF_FALSE", Kind::JumpIfFalse},
}};

}  // namespace kivo::instructions
