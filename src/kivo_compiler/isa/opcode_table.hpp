// The node instruction set in one place: every instruction kind with its
// node opcode, node width, encoding and stack effect, the ordered map from
// interpreter opcode names to kinds, and the comparison names, all from
// kinds.def. The encoder, the opcode map, the disassembler, the verifier and
// the translator read these tables; nothing else spells an opcode number.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivo::isa {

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

// Where execution goes on after a kind. Only the next instruction sees the
// kind's pops and pushes; the other edges differ as said.
enum class Flow : std::uint8_t {
  Next,         // the next instruction
  Goto,         // the target only
  Branch,       // the target or the next, the tested value popped on both
  BranchOrPop,  // the target with the tested value kept, or the next without it
  Test,         // the target or the next, the tested value kept on both
  Iterate,      // the next with an item pushed, or at the end the target
                // with the iterator popped
  Block,        // loop bookkeeping: SETUP_LOOP, POP_BLOCK, BREAK_LOOP
  Return,
};

// A count of stack values: fixed, or per_operand times the operand plus base.
struct Count {
  std::uint8_t base = 0;
  std::uint8_t per_operand = 0;
  // Implicit: a plain number in the table is a fixed count.
  constexpr Count(int fixed) : base(static_cast<std::uint8_t>(fixed)) {}
  constexpr Count(int per, int plus)
      : base(static_cast<std::uint8_t>(plus)), per_operand(static_cast<std::uint8_t>(per)) {}
  constexpr unsigned of(unsigned operand) const { return per_operand * operand + base; }
};
constexpr Count operand_times(int per, int plus) { return Count(per, plus); }

enum class Kind : std::uint8_t {
#define KIVO_KIND(kind, op, width, family, py_op, pops, pushes, flow) kind,
#include "kivo_compiler/isa/kinds.def"
  Count_
};

struct KindInfo {
  Kind kind;
  std::string_view name;     // class name, as in the text form of a record
  std::uint8_t kivo_op;      // KIVO_OP
  std::uint8_t kivo_width;   // KIVO_WIDTH, opcode byte included
  Family family;
  std::uint8_t py_op;        // PY_OP: the byte that leads a pop-and-branch sequence
  Count pops;                // values taken from the stack
  Count pushes;              // values left for the next instruction
  Flow flow;
};

// Indexed by Kind.
inline constexpr std::array<KindInfo, static_cast<std::size_t>(Kind::Count_)> KINDS{{
#define KIVO_KIND(kind, op, width, family, py_op, pops, pushes, flow) \
  {Kind::kind, #kind, op, width, Family::family, py_op, pops, pushes, Flow::flow},
#include "kivo_compiler/isa/kinds.def"
}};

constexpr const KindInfo& kind_info(Kind k) { return KINDS[static_cast<std::size_t>(k)]; }

// Values a kind takes and leaves when execution goes on with the next
// instruction; `operand` matters only where the table says so.
struct StackEffect {
  unsigned pops = 0;
  unsigned pushes = 0;
};
constexpr StackEffect stack_effect(Kind k, unsigned operand) {
  const KindInfo& info = kind_info(k);
  return {info.pops.of(operand), info.pushes.of(operand)};
}

struct OpcodeEntry {
  std::string_view name;  // interpreter opcode name
  Kind kind;
};

// The opcode map, in its defined order.
inline constexpr OpcodeEntry OPCODE_MAP[] = {
#define KIVO_OPCODE(name, kind) {name, Kind::kind},
#include "kivo_compiler/isa/kinds.def"
};

// Names for the node's own conditional jumps (not in the opcode map).
inline constexpr OpcodeEntry NODE_JUMP_NAMES[] = {
#define KIVO_NODE_NAME(name, kind) {name, Kind::kind},
#include "kivo_compiler/isa/kinds.def"
};

// Bytes the node never executes that listings show under a kind's name.
struct ListedByte {
  std::uint8_t byte;
  Kind kind;
};
inline constexpr ListedByte LISTED_BYTES[] = {
#define KIVO_LISTED_AS(byte, kind) {byte, Kind::kind},
#include "kivo_compiler/isa/kinds.def"
};

// A byte listed under `k`'s name besides its own opcode; 0 for none.
constexpr std::uint8_t listed_byte(Kind k) {
  for (const auto& listed : LISTED_BYTES)
    if (listed.kind == k) return listed.byte;
  return 0;
}

// COMPARE_OP operands.
enum class Compare : std::uint8_t {
#define KIVO_COMPARE(enumerator, text) enumerator,
#include "kivo_compiler/isa/kinds.def"
};

inline constexpr std::string_view COMPARE_NAMES[] = {
#define KIVO_COMPARE(enumerator, text) text,
#include "kivo_compiler/isa/kinds.def"
};

constexpr std::string_view compare_name(Compare c) { return COMPARE_NAMES[static_cast<std::size_t>(c)]; }
// An operand's text: "<", "is not", ...; "BAD" for operands beyond the table.
constexpr std::string_view compare_name(unsigned operand) {
  return operand < std::size(COMPARE_NAMES) ? COMPARE_NAMES[operand] : compare_name(Compare::Bad);
}

}  // namespace kivo::isa
