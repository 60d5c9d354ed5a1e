/*
 * Runs node bytecode. `code_of` decodes each function once into a `Step` for every byte offset.
 * Each step holds its operand, resolved jump target and cached constant. Runs of adjacent
 * instructions are then fused into joined handlers that do their work in one dispatch when the
 * operand types allow, and otherwise fall back to their first instruction. `call_in_place` builds
 * the first frame; `run` executes steps with threaded or switch dispatch and enters and leaves
 * callees inside the same loop. A fault inside the loop becomes a `RunFault` carrying the call
 * stack, and the frames are unwound. The decoded code, with its step and call counts, lives in
 * `SharedCode` and is shared by every interpreter built on it.
 */
#include "kivo_compiler/sim/interpreter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <new>
#include <optional>

#include "kivo_compiler/core/printable.hpp"
#include "kivo_compiler/isa/builtin_table.hpp"
#include "kivo_compiler/isa/node_code.hpp"
#include "kivo_compiler/isa/opcode_table.hpp"
#include "kivo_compiler/sim/fault.hpp"
#include "kivo_compiler/sim/operations.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace kivo::sim {

namespace {

using Op = isa::Kind;

// The opcode byte the instruction kind is encoded as.
constexpr std::uint8_t OP(Op k) { return isa::kind_info(k).kivo_op; }
// The cap on the locals counted per frame when `frame_slots` sizes the value array.
constexpr std::size_t MAX_SLOTS = 255;
// Never emitted; listed as INPLACE_ADD, and the node runs it as the add.
constexpr std::uint8_t INPLACE_ADD_ALIAS = isa::listed_byte(Op::BinaryAdd);
// The table must list a byte for the alias, or the assignment in `BYTE_MEANING` would overwrite
// byte 0.
static_assert(INPLACE_ADD_ALIAS != 0);

// What the loop does at a step: X(handler, operand bytes). Slices of the
// four forms share a handler and tell the form by the step's `form`.
#define KIVO_SIM_STEPS(X)                                                                          \
  X(PopTop, 0) X(RotTwo, 0) X(RotThree, 0) X(RotFour, 0) X(DupTop, 0) X(Nop, 0) X(UnaryNegative, 0) \
  X(UnaryNot, 0) X(UnaryInvert, 0) X(BinaryAdd, 0) X(BinarySubtract, 0) X(BinaryMultiply, 0)          \
  X(BinaryDivide, 0) X(BinaryModulo, 0) X(BinaryPower, 0) X(BinaryLeftShift, 0)                       \
  X(BinaryRightShift, 0) X(BinaryAnd, 0) X(BinaryXor, 0) X(BinaryOr, 0) X(AddAlias, 0)                \
  X(BinarySubscr, 0) X(Slice, 0) X(StoreSlice, 0) X(DeleteSlice, 0) X(StoreSubscr, 0)                 \
  X(DeleteSubscr, 0) X(GetIter, 0) X(PrintItem, 0) X(PrintNewLine, 0) X(BreakLoop, 0) X(PopBlock, 0)  \
  X(ReturnValue, 0) X(DeleteGlobal, 1) X(DupTopX, 1) X(BuildList, 1) X(CompareOp, 1) X(LoadFast, 1)   \
  X(StoreFast, 1) X(DeleteFast, 1) X(JumpForward, 2) X(JumpIfFalse, 2) X(JumpIfTrue, 2)               \
  X(LoadGlobal, 2) X(StoreGlobal, 2) X(JumpAbsolute, 2) X(SetupLoop, 2) X(LoadConst, 2)               \
  X(CallFunction, 2) X(ForIter, 2) /* faults found while decoding, raised when the step runs: */      \
  X(Unknown, 0) X(Truncated, 0) X(BadLocal, 0) X(BadGlobal, 0) X(End, 0)                             \
  /* several instructions in one step, where none can fault (else the first runs alone): */        \
  X(LoadFastLoadConst, 0) X(LoadFastLoadFast, 0) X(CompareJump, 0) X(StoreFastLoadFast, 0)          \
  X(StoreFastJump, 0) X(PopTopLoadFast, 0) X(ForIterStoreFast, 0) X(StoreGlobalJump, 0)      \
  X(PopTopJump, 0) X(LoadConstReturnValue, 0) X(RangeIter, 0)                                        \
  /* a local or the stack top compared with a constant int, and the branch on it: */                \
  X(LoadFastConstCompareJump, 0) X(LoadConstCompareJump, 0)                                          \
  KIVO_SIM_JOINED_BINARIES(X)

// The int operations a joined step computes inline: X(name, result,
// defined, by_constant), where `defined` says the operands cannot fault and
// `by_constant` is the result where y is the constant of the LOAD_CONST
// step `k`.
#define KIVO_SIM_INT_BINARIES(X)                                                                    \
  X(Add, x + y, true, x + y) X(Subtract, x - y, true, x - y) X(Multiply, x * y, true, x * y)       \
  X(And, x & y, true, x & y) X(Or, x | y, true, x | y) X(Xor, x ^ y, true, x ^ y)                   \
  X(Modulo, int_modulo(x, y), y != 0, modulo_by(x, y, k->magic))                                  \
  X(Divide, int_divide(x, y), y != 0, divide_by(x, y, k->magic))
// A constant or local int operand with its operation, and an operation with
// the store of its result.
#define KIVO_SIM_JOINED_BINARIES(X)                                                                  \
  X(LoadConstAdd, 0) X(LoadConstSubtract, 0) X(LoadConstMultiply, 0) X(LoadConstAnd, 0)              \
  X(LoadConstOr, 0) X(LoadConstXor, 0) X(LoadConstModulo, 0) X(LoadConstDivide, 0)                   \
  X(LoadFastAdd, 0) X(LoadFastSubtract, 0) X(LoadFastMultiply, 0) X(LoadFastAnd, 0)                  \
  X(LoadFastOr, 0) X(LoadFastXor, 0) X(LoadFastModulo, 0) X(LoadFastDivide, 0)                       \
  X(LoadFastConstAdd, 0) X(LoadFastConstSubtract, 0) X(LoadFastConstMultiply, 0)                     \
  X(LoadFastConstAnd, 0) X(LoadFastConstOr, 0) X(LoadFastConstXor, 0) X(LoadFastConstModulo, 0)      \
  X(LoadFastConstDivide, 0) X(LoadGlobalConstAdd, 0) X(LoadGlobalConstSubtract, 0)                  \
  X(LoadGlobalConstMultiply, 0) X(LoadGlobalConstAnd, 0) X(LoadGlobalConstOr, 0)                     \
  X(LoadGlobalConstXor, 0) X(LoadGlobalConstModulo, 0) X(LoadGlobalConstDivide, 0)                   \
  X(BinaryAddStoreFast, 0) X(BinarySubtractStoreFast, 0) X(BinaryMultiplyStoreFast, 0)               \
  X(BinaryAndStoreFast, 0) X(BinaryOrStoreFast, 0) X(BinaryXorStoreFast, 0) X(BinaryModuloStoreFast, 0) \
  X(BinaryDivideStoreFast, 0)

// Handlers are numbered in `KIVO_SIM_STEPS` order, and `OPERAND_BYTES` and the threaded `LABELS`
// are indexed the same way; all three expand one list, so adding a step there keeps them aligned.
enum class Handler : std::uint8_t {
#define KIVO_STEP_ENUM(h, bytes) h,
  KIVO_SIM_STEPS(KIVO_STEP_ENUM)
#undef KIVO_STEP_ENUM
};

// Operand widths for the handler a byte decodes to. Joined and fault handlers have 0, since
// decoding reads widths before joining replaces any handler.
constexpr std::uint8_t OPERAND_BYTES[] = {
#define KIVO_STEP_BYTES(h, bytes) bytes,
    KIVO_SIM_STEPS(KIVO_STEP_BYTES)
#undef KIVO_STEP_BYTES
};

// What an opcode byte decodes to: its handler and, for slices, which bounds it takes.
struct ByteMeaning {
  Handler handler = Handler::Unknown;
  std::uint8_t form = 0;
};

// The handler of every opcode byte.
constexpr auto BYTE_MEANING = [] {
  // Entries default to `Unknown`, so any byte the table does not set faults as an unknown opcode
  // when it runs.
  std::array<ByteMeaning, 256> t{};
  // For slices, form bit 0 means a start is given and bit 1 means a stop is given.
  const auto set = [&t](Op k, Handler h, std::uint8_t form = 0) { t[OP(k)] = {h, form}; };
#define KIVO_STEP_KIND(k) set(Op::k, Handler::k);
  KIVO_STEP_KIND(PopTop) KIVO_STEP_KIND(RotTwo) KIVO_STEP_KIND(RotThree) KIVO_STEP_KIND(RotFour)
  KIVO_STEP_KIND(DupTop) KIVO_STEP_KIND(Nop) KIVO_STEP_KIND(UnaryNegative) KIVO_STEP_KIND(UnaryNot)
  KIVO_STEP_KIND(UnaryInvert) KIVO_STEP_KIND(BinaryAdd) KIVO_STEP_KIND(BinarySubtract)
  KIVO_STEP_KIND(BinaryMultiply) KIVO_STEP_KIND(BinaryDivide) KIVO_STEP_KIND(BinaryModulo)
  KIVO_STEP_KIND(BinaryPower) KIVO_STEP_KIND(BinaryLeftShift) KIVO_STEP_KIND(BinaryRightShift)
  KIVO_STEP_KIND(BinaryAnd) KIVO_STEP_KIND(BinaryXor) KIVO_STEP_KIND(BinaryOr) KIVO_STEP_KIND(BinarySubscr)
  KIVO_STEP_KIND(StoreSubscr) KIVO_STEP_KIND(DeleteSubscr) KIVO_STEP_KIND(GetIter) KIVO_STEP_KIND(PrintItem)
  KIVO_STEP_KIND(PrintNewLine) KIVO_STEP_KIND(BreakLoop) KIVO_STEP_KIND(PopBlock) KIVO_STEP_KIND(ReturnValue)
  KIVO_STEP_KIND(DeleteGlobal) KIVO_STEP_KIND(DupTopX) KIVO_STEP_KIND(BuildList) KIVO_STEP_KIND(CompareOp)
  KIVO_STEP_KIND(LoadFast) KIVO_STEP_KIND(StoreFast) KIVO_STEP_KIND(DeleteFast) KIVO_STEP_KIND(JumpForward)
  KIVO_STEP_KIND(JumpIfFalse) KIVO_STEP_KIND(JumpIfTrue) KIVO_STEP_KIND(LoadGlobal) KIVO_STEP_KIND(StoreGlobal)
  KIVO_STEP_KIND(JumpAbsolute) KIVO_STEP_KIND(SetupLoop) KIVO_STEP_KIND(LoadConst) KIVO_STEP_KIND(CallFunction)
  KIVO_STEP_KIND(ForIter)
#undef KIVO_STEP_KIND
  set(Op::Slice0, Handler::Slice, 0);
  set(Op::Slice1, Handler::Slice, 1);
  set(Op::Slice2, Handler::Slice, 2);
  set(Op::Slice3, Handler::Slice, 3);
  set(Op::StoreSlice0, Handler::StoreSlice, 0);
  set(Op::StoreSlice1, Handler::StoreSlice, 1);
  set(Op::StoreSlice2, Handler::StoreSlice, 2);
  set(Op::StoreSlice3, Handler::StoreSlice, 3);
  set(Op::DeleteSlice0, Handler::DeleteSlice, 0);
  set(Op::DeleteSlice1, Handler::DeleteSlice, 1);
  set(Op::DeleteSlice2, Handler::DeleteSlice, 2);
  set(Op::DeleteSlice3, Handler::DeleteSlice, 3);
  // The alias byte gets its own handler, which takes the general add path with no int shortcut.
  t[INPLACE_ADD_ALIAS] = {Handler::AddAlias, 0};
  return t;
}();

// Also marks targets before offset 0 or at or past the code's end; a step jumping there faults
// when it runs.
constexpr std::uint32_t NO_TARGET = 0xFFFFFFFF;  // a jump leaving the function

// One instruction, decoded, at the offset of its opcode byte.
struct Step {
  Handler handler = Handler::Unknown;  // what the loop runs
  Handler single = Handler::Unknown;   // the instruction alone, where `handler` joins it to the next
  std::uint16_t callee = 0;            // CALL_FUNCTION: the function `cache` holds
  // One operand byte as is, or two bytes high byte first.
  std::uint16_t operand = 0;
  std::uint8_t form = 0;               // slices: which bounds are given
  // LOAD_CONST of an int from 2 to 32767: its reciprocal, for modulo and
  // division by it without a divide (see modulo_by).
  std::uint32_t magic = 0;
  std::uint32_t target = NO_TARGET;    // jumps: where they go
  // LOAD_CONST: the constant (a program's constants stay put);
  // CALL_FUNCTION: the code of the last function called from here.
  const void* cache = nullptr;
  // Only while counting: runs of the instruction here, by every interpreter
  // sharing the code (kept in the step, the loop adds in one instruction).
  mutable std::uint64_t count = 0;
};
// The fields fill exactly 32 bytes with padding included; a new field must fit the padding, or
// this assert fails.
static_assert(sizeof(Step) == 32);

// Division and modulo of two ints; the node rounds toward minus infinity,
// which C++ does for operands of one sign only.
#if defined(__GNUC__)
#define KIVO_SIM_INLINE [[gnu::always_inline]] inline
#else
#define KIVO_SIM_INLINE inline
#endif
// C++ truncation equals flooring only for x >= 0 and y > 0; every other case, y of 0 included,
// goes to `int_binary`. For example, -7 / 2 truncates to -3 in C++, while flooring gives -4.
KIVO_SIM_INLINE std::int32_t int_divide(std::int32_t x, std::int32_t y) {
  return x >= 0 && y > 0 ? x / y : int_binary(BinOp::Divide, x, y);
}
KIVO_SIM_INLINE std::int32_t int_modulo(std::int32_t x, std::int32_t y) {
  // For example, -7 % 2 is -1 in C++, while the floored remainder is 1; that case takes
  // `int_binary`.
  return x >= 0 && y > 0 ? x % y : int_binary(BinOp::Modulo, x, y);
}

// The comparisons of two ints the loop makes inline (up to >=).
KIVO_SIM_INLINE bool int_compare(std::uint32_t which, std::int32_t x, std::int32_t y) {
  // Callers pass only comparisons up to `GreaterEqual`; the default branch stands for that last
  // one.
  switch (static_cast<isa::Compare>(which)) {
    case isa::Compare::Less: return x < y;
    case isa::Compare::LessEqual: return x <= y;
    case isa::Compare::Equal: return x == y;
    case isa::Compare::NotEqual: return x != y;
    case isa::Compare::Greater: return x > y;
    default: return x >= y;
  }
}

// The same by a constant y with its reciprocal `magic` (0 where there is
// none): ceil(2^32 / y) gives the exact quotient and remainder of every x
// from 0 to 65535 by multiplication, for y from 2 to 65535 (node ints stop
// at 32767).
constexpr std::uint32_t reciprocal(std::int32_t y) {
  // 0xFFFFFFFF / y + 1 equals ceil(2^32 / y) whether or not y divides 2^32. For y = 3 it gives
  // 1431655766.
  return y >= 2 && y <= 32767 ? 0xFFFFFFFFu / static_cast<std::uint32_t>(y) + 1 : 0;
}
KIVO_SIM_INLINE std::int32_t modulo_by(std::int32_t x, std::int32_t y, std::uint32_t magic) {
  // `magic * x` (mod 2^32) is the fraction part of x/y scaled by 2^32, and multiplying by y lifts
  // the remainder into the high word. For x = 7 and y = 3: 7 * 1431655766 mod 2^32 = 1431655770;
  // times 3 = 4294967310; shifted right by 32 gives 1. Negative x uses the floored path.
  if (magic == 0 || x < 0) return int_modulo(x, y);
  const std::uint32_t fraction = magic * static_cast<std::uint32_t>(x);
  return static_cast<std::int32_t>((std::uint64_t{fraction} * static_cast<std::uint32_t>(y)) >> 32);
}
KIVO_SIM_INLINE std::int32_t divide_by(std::int32_t x, std::int32_t y, std::uint32_t magic) {
  // The high word of `magic * x` is the quotient. For x = 7 and y = 3: 7 * 1431655766 =
  // 10021590362, and shifted right by 32 that is 2.
  if (magic == 0 || x < 0) return int_divide(x, y);
  return static_cast<std::int32_t>((std::uint64_t{magic} * static_cast<std::uint32_t>(x)) >> 32);
}

// An int constant's value, where a LOAD_CONST step has one.
const Value* int_constant(const Step& s) {
  // Null when the constant failed to load at decode time or is not an int.
  const auto* c = static_cast<const Value*>(s.cache);
  return s.single == Handler::LoadConst && c && c->is(Kind::Int) ? c : nullptr;
}

// The step that runs the instruction of `at[0]` together with those after
// it (`at[1]`..., null past the end of the code), or its own. A constant
// joins only where it is an int the operation takes (not 0 for modulo and
// division), and a comparison only where both sides are ints it compares
// inline, so the step need not look.
Handler joined(const Step* const at[4]) {
  using H = Handler;
  // Patterns are checked longest first, so LOAD_FAST, LOAD_CONST, BINARY_ADD becomes
  // `LoadFastConstAdd` rather than `LoadFastLoadConst`. `single` reports `End` past the code,
  // which matches no pattern.
  const Handler a = at[0]->single;
  const auto single = [&at](int k) { return at[k] ? at[k]->single : H::End; };
  const auto branch = [&at, &single](int k) {
    // Only branches whose target lies inside the function join, so a joined step never has to
    // raise the jump fault itself.
    return (single(k) == H::JumpIfTrue || single(k) == H::JumpIfFalse) && at[k]->target != NO_TARGET;
  };
  const auto inline_compare = [&at](int k) {
    // Only comparisons that `int_compare` can make inline join.
    return at[k]->operand <= static_cast<std::uint32_t>(isa::Compare::GreaterEqual);
  };
  const Value* c1 = at[1] ? int_constant(*at[1]) : nullptr;
  const auto* f0 = static_cast<const Value*>(at[0]->cache);
  // The range pattern is LOAD_CONST of the `range` built-in, then an int constant or any local,
  // CALL_FUNCTION 1 and GET_ITER. The local's type is checked when the step runs.
  if (a == H::LoadConst && f0 && f0->is(Kind::Builtin) && f0->num() == builtin_number_of("range") &&
      (c1 || single(1) == H::LoadFast) && single(2) == H::CallFunction && at[2]->operand == 1 &&
      single(3) == H::GetIter)
    return H::RangeIter;
  if (a == H::LoadFast && c1 && single(2) == H::CompareOp && inline_compare(2) && branch(3))
    return H::LoadFastConstCompareJump;
// `defined` is evaluated with y set to the constant, so a modulo or division by a constant 0 never
// joins.
#define KIVO_JOIN_BINARY(op, result, defined, by_constant)                                                \
  if (a == H::LoadFast && c1 && single(2) == H::Binary##op && [y = c1->num()] { return (defined); }()) \
    return H::LoadFastConst##op;                                                                        \
  if (a == H::LoadGlobal && c1 && single(2) == H::Binary##op && [y = c1->num()] { return (defined); }()) \
    return H::LoadGlobalConst##op;
  KIVO_SIM_INT_BINARIES(KIVO_JOIN_BINARY)
#undef KIVO_JOIN_BINARY
  const Handler b = single(1);
  const Value* c0 = int_constant(*at[0]);
  // These two joins accept any local; the step checks at run time that the local is bound.
  if (a == H::LoadFast && b == H::LoadConst) return H::LoadFastLoadConst;
  if (a == H::LoadFast && b == H::LoadFast) return H::LoadFastLoadFast;
// A constant must be an int the operation accepts. A local or stack operand is type-checked when
// the step runs, and `defined` is retested there.
#define KIVO_JOIN_BINARY(op, result, defined, by_constant)                                        \
  if (a == H::LoadConst && b == H::Binary##op && c0 && [y = c0->num()] { return (defined); }()) \
    return H::LoadConst##op;                                                                      \
  if (a == H::LoadFast && b == H::Binary##op) return H::LoadFast##op;                             \
  if (a == H::Binary##op && b == H::StoreFast) return H::Binary##op##StoreFast;
  KIVO_SIM_INT_BINARIES(KIVO_JOIN_BINARY)
#undef KIVO_JOIN_BINARY
  if (a == H::LoadConst && c0 && b == H::CompareOp && inline_compare(1) && branch(2)) return H::LoadConstCompareJump;
  if (a == H::LoadConst && b == H::ReturnValue) return H::LoadConstReturnValue;
  if (a == H::CompareOp && branch(1)) return H::CompareJump;
  if (a == H::StoreFast && b == H::LoadFast) return H::StoreFastLoadFast;
  // A jump that leaves the function is not joined, so its fault comes from the jump's own step.
  if (a == H::StoreFast && b == H::JumpAbsolute && at[1]->target != NO_TARGET) return H::StoreFastJump;
  if (a == H::PopTop && b == H::LoadFast) return H::PopTopLoadFast;
  if (a == H::PopTop && (b == H::JumpAbsolute || b == H::JumpForward) && at[1]->target != NO_TARGET)
    return H::PopTopJump;
  if (a == H::ForIter && b == H::StoreFast) return H::ForIterStoreFast;
  if (a == H::StoreGlobal && b == H::JumpAbsolute && at[1]->target != NO_TARGET) return H::StoreGlobalJump;
  // Nothing matches, so the step keeps its own handler.
  return a;
}

}  // namespace

// One per decoded function, owned by `SharedCode::codes_` and keyed by function offset.
struct Interpreter::Code {
  const Function* fn;
  std::vector<Step> steps;  // one per byte offset, and one past the end
  // Only while counting: the steps' counts, copied out when asked for, and
  // calls, by every interpreter sharing the code.
  mutable std::vector<std::uint64_t> hits;
  mutable std::uint64_t calls = 0;
};

RunFault::RunFault(std::string fn, unsigned off, std::string instr, std::string why)
    : std::runtime_error("fault in " + printable_name(fn) + " at " + std::to_string(off) + " (" + instr + "): " + why),
      function(std::move(fn)),
      instruction(std::move(instr)),
      reason(std::move(why)),
      offset(off) {}

std::uint64_t time_stamp() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

std::string instruction_name(std::uint8_t opcode) {
  const auto& info = isa::opcode_info(opcode);
  return info.name.empty() ? "opcode " + std::to_string(opcode) : std::string(info.name);
}

namespace {

// A frame's locals and stack take at most this many slots: a call's locals
// start right after its caller's stack.
std::size_t frame_slots(const Program& program) {
  std::size_t widest = 0;
  for (const auto& fn : program.tables().functions) widest = std::max<std::size_t>(widest, fn.fast_space);
  return std::min(widest, MAX_SLOTS) + MAX_STACK;
}

}  // namespace

// The shared code owns the tables that every interpreter built on it runs.
SharedCode::SharedCode(ImageTables tables, bool counting) : program_(std::move(tables)), counting_(counting) {}

SharedCode::~SharedCode() = default;

// The value array holds `MAX_FRAMES` frames of the widest possible size. Every global starts
// unbound and not yet loaded.
Interpreter::Interpreter(SharedCode& code, Builtins& builtins, Console& console)
    : shared_(code),
      program_(code.program()),
      builtins_(builtins),
      console_(console),
      slots_(new Value[MAX_FRAMES * frame_slots(program_)]),
      globals_(program_.global_count(), Value::unbound()),
      global_loaded_(program_.global_count(), 0),
      counting_(code.counting()) {}

// Copies the program's value of global `i` into this interpreter's globals and marks it loaded;
// out-of-range indices fault before anything is touched.
Value& Interpreter::load_global(std::uint32_t i) {
  if (i >= globals_.size()) fault("global index out of range");
  globals_[i] = program_.global(i);
  global_loaded_[i] = 1;
  return globals_[i];
}

Interpreter::~Interpreter() = default;

// The number of local slots a function value needs, or 0 for any other kind. The interpreter's
// entry cache is tried before the program's table.
std::size_t Interpreter::slots(const Value& function) {
  if (!function.is(Kind::Func)) return 0;
  const auto offset = static_cast<std::uint16_t>(function.num());
  // The entry cache is direct-mapped: each offset has one slot, offset modulo `ENTRIES`, and the
  // slot's stored offset confirms the hit.
  if (const Entry& e = entries_[offset % ENTRIES]; e.code && e.offset == offset) return e.code->fn->fast_space;
  return program_.function(offset).fast_space;
}

const Interpreter::Code& Interpreter::code_of(const Function& fn) {
  // The first request for a function decodes it. Later requests from any interpreter sharing this
  // code reuse the result, including its per-step caches.
  std::unique_ptr<Code>& slot = shared_.codes_[fn.offset];
  if (slot) return *slot;
  slot = std::make_unique<Code>();
  slot->fn = &fn;
  const auto bytes = fn.code;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  std::vector<Step>& steps = slot->steps;
  // One step per byte, plus one past the end; that last step becomes `End` and is reached by
  // falling off the code.
  steps.resize(size + 1);
  std::vector<std::uint32_t> next(size + 1);  // offset of the following instruction
  // Any target outside 0..size-1 becomes `NO_TARGET`, including a target exactly at the code's
  // end.
  const auto jump = [size](std::int64_t target) {
    return target < 0 || target >= size ? NO_TARGET : static_cast<std::uint32_t>(target);
  };
  // Every byte offset is decoded as if an instruction began there. A jump into an operand byte
  // therefore runs whatever that byte means as an opcode.
  for (std::uint32_t pc = 0; pc < size; ++pc) {
    Step& s = steps[pc];
    const ByteMeaning meaning = BYTE_MEANING[bytes[pc]];
    s.handler = meaning.handler;
    s.form = meaning.form;
    const std::uint8_t width = OPERAND_BYTES[static_cast<int>(s.handler)];
    next[pc] = pc + 1 + width;
    // For example, in 5 bytes of code a two-byte-operand instruction at offset 3 needs offsets 4
    // and 5, so `next` is 6 > 5 and the step is marked `Truncated`.
    if (next[pc] > size) {
      s.handler = Handler::Truncated;
      continue;
    }
    if (width == 1) s.operand = bytes[pc + 1];
    // For example, operand bytes 0x01 0x02 give 258.
    if (width == 2) s.operand = static_cast<std::uint16_t>(bytes[pc + 1] << 8 | bytes[pc + 2]);
    // Relative jumps count from the following instruction. For example, JUMP_FORWARD at offset 10
    // with operand 5 targets 13 + 5 = 18; an operand of 0xFFF0 (-16) would give -3, which becomes
    // `NO_TARGET`.
    const auto displacement = static_cast<std::int16_t>(s.operand);
    switch (s.handler) {
      case Handler::LoadFast:
      case Handler::StoreFast:
      case Handler::DeleteFast:
        // Range-checking local and global operands here lets the run loop index them without
        // checking again.
        if (s.operand >= fn.fast_space) s.handler = Handler::BadLocal;
        break;
      case Handler::LoadGlobal:
      case Handler::StoreGlobal:
      case Handler::DeleteGlobal:
        if (s.operand >= program_.global_count()) s.handler = Handler::BadGlobal;
        break;
      case Handler::JumpForward:
      case Handler::JumpIfFalse:
      case Handler::JumpIfTrue:
      case Handler::ForIter: s.target = jump(std::int64_t{next[pc]} + displacement); break;
      case Handler::JumpAbsolute: s.target = jump(s.operand); break;
      case Handler::LoadConst:
        // A program's constants stay put; one that cannot be read faults
        // when the instruction runs.
        try {
          const Value& c = program_.constant(s.operand);
          s.cache = &c;
          // Only ints from 2 to 32767 get a reciprocal; `magic` stays 0 for every other constant,
          // and the by-constant helpers then fall back.
          if (c.is(Kind::Int)) s.magic = reciprocal(c.num());
        } catch (const Fault&) {
        }
        break;
      default: break;
    }
  }
  steps[size].handler = Handler::End;
  // Counts have one entry per step, including the `End` step, which `counts()` leaves out.
  if (counting_) slot->hits.assign(steps.size(), 0);
  // Every step's own handler is saved before joining, so `joined` always sees the single handlers
  // of the steps after it.
  for (Step& s : steps) s.single = s.handler;
  for (std::uint32_t pc = 0; pc < size; ++pc) {
    // Up to three following instructions are collected in code order, not by jump target; entries
    // past the code stay null.
    const Step* at[4] = {&steps[pc], nullptr, nullptr, nullptr};
    for (std::uint32_t k = 1, n = next[pc]; k < 4 && n < size; ++k, n = next[n]) at[k] = &steps[n];
    // Each offset keeps its own step, so a jump landing on the second instruction of a joined run
    // still runs correctly from there.
    steps[pc].handler = joined(at);
  }
  return *slot;
}

// Pushes a frame whose locals begin at `locals`. The first `n` arguments are moved in and the rest
// are left unbound. The frame's stack begins right after the locals. Both faults are raised before
// anything is written.
void Interpreter::enter(const Code& code, Value* locals, Value* args, std::size_t n) {
  const Function& fn = *code.fn;
  if (depth_ == MAX_FRAMES) fault("stack overflow");
  if (n > fn.fast_space) fault("wrong number of arguments");
  Frame& f = frames_[depth_];
  f.fn = &fn;
  f.code = &code;
  f.locals = locals;
  for (std::size_t k = 0; k < fn.fast_space; ++k) locals[k] = k < n ? std::move(args[k]) : Value::unbound();
  f.base = locals + fn.fast_space;
  f.sp = f.base;
  f.pc = 0;
  f.blocks = 0;
  ++depth_;
  // Every call is counted, whether it comes from a CALL_FUNCTION or from `call_in_place`.
  if (counting_) ++code.calls;
}

std::vector<FaultFrame> Interpreter::fault_frames(std::uint32_t at) const {
  std::vector<FaultFrame> out;
  out.reserve(static_cast<std::size_t>(depth_));
  for (int d = 0; d < depth_; ++d) {
    const Frame& f = frames_[d];
    // An outer frame's pc is where its call returns to; the call's last byte is before it.
    const std::uint32_t pc = d == depth_ - 1 ? at : (f.pc > 0 ? f.pc - 1 : 0);
    out.push_back({f.fn, pc, std::vector<Value>(f.locals, f.locals + f.fn->fast_space)});
  }
  return out;
}

// Only decoded functions appear, and only when counting was on. Each step's count is copied into
// `hits`, and the span handed out stops before the `End` step.
std::vector<Interpreter::Counts> SharedCode::counts() const {
  std::vector<Interpreter::Counts> out;
  for (const auto& [offset, code] : codes_)
    if (!code->hits.empty()) {
      for (std::size_t pc = 0; pc < code->hits.size(); ++pc) code->hits[pc] = code->steps[pc].count;
      out.push_back({code->fn, {code->hits.data(), code->hits.size() - 1}, code->calls});
    }
  return out;
}

std::vector<Interpreter::Counts> Interpreter::counts() const { return shared_.counts(); }

// Each frame's locals and live stack are cleared up to its saved `sp`, which releases the values
// they held. Depth then returns to 0, so a new call can start.
void Interpreter::unwind() {
  for (int d = depth_ - 1; d >= 0; --d) {
    Frame& f = frames_[d];
    for (Value* v = f.locals; v < f.sp; ++v) *v = Value();
  }
  depth_ = 0;
}

Value Interpreter::call(const Value& callee, std::vector<Value> args) {
  return call_in_place(callee, std::span<Value>(args));
}

// The `Timing` destructor adds ticks, executed steps and one run on every way out, a thrown fault
// included.
Value Interpreter::call_in_place(const Value& callee, std::span<Value> args) {
  struct Timing {
    Interpreter* in;  // null: not timed
    std::uint64_t executed, start;
    ~Timing() {
      if (!in) return;
      in->timing_taken_.ticks += time_stamp() - start;
      in->timing_taken_.executed += in->executed_ - executed;
      ++in->timing_taken_.runs;
    }
  };
  static_assert(std::has_single_bit(TIMING_EVERY));
  bool timed = false;
  // Each call advances a 64-bit linear congruential generator and is timed when the top
  // log2(TIMING_EVERY) bits are all 0. If `TIMING_EVERY` were 64, the shift would be 58, and about
  // one call in 64 would be timed.
  if (timing_) {  // the top bits of a linear congruential sequence all 0
    timing_draw_ = timing_draw_ * 6364136223846793005u + 1442695040888963407u;
    timed = timing_draw_ >> (64 - std::countr_zero(TIMING_EVERY)) == 0;
  }
  Timing timing{timed ? this : nullptr, executed_, timed ? time_stamp() : 0};
  // A built-in goes straight to the table, even while a run is in progress.
  if (callee.is(Kind::Builtin)) return builtins_.call(callee.num(), args);
  // A script function cannot be called while another run is under way; runs do not nest.
  if (depth_ != 0) throw Fault("a run is already in progress");
  if (!callee.is(Kind::Func)) throw Fault("not callable: " + std::string(kind_name(callee.kind())));
  // Hook runs and calls from outside come back to the same few functions.
  const auto offset = static_cast<std::uint16_t>(callee.num());
  // Repeated calls to the same hook skip the program lookup and decoding through this cache.
  Entry& entry = entries_[offset % ENTRIES];
  const Code* code = entry.code && entry.offset == offset ? entry.code : nullptr;
  if (!code) {
    const Function& fn = program_.function(offset);
    try {
      code = &code_of(fn);
    } catch (const Fault& f) {
      // A decoding fault is reported at offset 0 of the called function, with "call" as the
      // instruction.
      throw RunFault(fn.name, 0, "call", f.what());
    }
    entry = {offset, code};
  }
  // The first frame, as enter() makes any other; no frame is below it.
  const Function& fn = *code->fn;
  if (args.size() > fn.fast_space) throw RunFault(fn.name, 0, "call", "wrong number of arguments");
  Value* locals = slots_.get();
  std::size_t k = 0;
  for (; k < args.size(); ++k) locals[k] = std::move(args[k]);
  // Slots past the arguments start unbound, so reading one before it is stored faults.
  for (; k < fn.fast_space; ++k) locals[k].reset(Kind::Unbound);
  Frame& f = frames_[0];
  f.fn = &fn;
  f.code = code;
  f.locals = locals;
  f.base = f.sp = locals + fn.fast_space;
  f.pc = 0;
  f.blocks = 0;
  depth_ = 1;
  if (counting_) ++code->calls;
  // Tracing or an observer selects the observed loop, and counting selects the counted one. All
  // four loops are compiled, so an unused check costs nothing at run time.
  if (trace_ || observer_) return counting_ ? run<true, true>(0) : run<true, false>(0);
  return counting_ ? run<false, true>(0) : run<false, false>(0);
}

// Prints the place (when places are known), the function, the offset, the instruction with its
// operand when the instruction is complete, and the stack top in print form.
void Interpreter::trace_line(const Frame& f, std::uint32_t pc, const Value* sp) {
  const auto in = isa::decode_instruction(f.fn->code, pc);
  std::string line = places_ ? places_->place(*f.fn, pc) + ": " : std::string();
  line += f.fn->name + " " + std::to_string(pc) + " " + instruction_name(in.opcode);
  if (in.info->width > 1 && in.complete()) line += " " + std::to_string(in.operand);
  line += sp > f.base ? " | " + print_form(sp[-1], program_) : " |";
  std::fprintf(trace_, "%s\n", line.c_str());
}

// Direct threading with GCC's label addresses, a switch elsewhere; both run
// the same handler bodies. Clang refuses indirect gotos past the handlers'
// locals, so it takes the switch.
#if defined(__GNUC__) && !defined(__clang__) && !defined(KIVO_SIM_SWITCH_DISPATCH)
#define KIVO_SIM_THREADED 1
#else
#define KIVO_SIM_THREADED 0
#endif

template <bool Observed, bool Counted>
Value Interpreter::run(int entry) {
  // `left` counts down the steps this run may still take; the steps used are added to `executed_`
  // when the run returns or faults.
  std::uint64_t left = max_steps_;
  Frame* f = &frames_[depth_ - 1];
  const Step* steps = f->code->steps.data();
  const Step* st = steps;  // the step being run
  Value* sp = f->sp;
  Value* base = f->base;
  // A frame's stack may grow to `MAX_STACK` values above its base.
  Value* limit = base + MAX_STACK;
  Value* locals = f->locals;

  // Stack checks; every path out of an instruction that fails throws a
  // Fault, caught below with the instruction's position.
#define NEED(n) \
  if (sp - base < (n)) fault("stack underflow")
#define ROOM(n) \
  if (limit - sp < (n)) fault("stack overflow")
#define JUMP(t)                                                \
  do {                                                         \
    const std::uint32_t target_ = (t);                         \
    if (target_ == NO_TARGET) fault("jump outside the function"); \
    st = steps + target_;                                      \
  } while (0)
  // A step's instruction is this many bytes long: the one after it is as
  // many steps on.
#define BYTES(h) (1 + OPERAND_BYTES[static_cast<int>(Handler::h)])
  // Where the code runs off its end the step is not counted.
#define FETCH()                            \
  if (left == 0) goto step_limit;                                      \
  --left;                                                              \
  if constexpr (Counted) ++st->count;                                  \
  if constexpr (Observed) observe(f, st, static_cast<std::uint32_t>(st - steps), sp)
  // A joined step runs the instruction after its first.
#define SECOND() \
  --left;        \
  if constexpr (Counted) ++b->count
#if KIVO_SIM_THREADED
  static const void* const LABELS[] = {
#define KIVO_STEP_LABEL(h, bytes) &&L_##h,
      KIVO_SIM_STEPS(KIVO_STEP_LABEL)
#undef KIVO_STEP_LABEL
  };
#define TARGET(h) L_##h:
#define NEXT()                                                                 \
  do {                                                                         \
    FETCH();                                                                   \
    goto* LABELS[static_cast<int>(Observed ? st->single : st->handler)];       \
  } while (0)
  // A joined step that cannot take its fast path runs its first instruction alone.
#define ALONE() goto* LABELS[static_cast<int>(st->single)]
  // A joined step whose last instruction is run by that one's own handler.
#define RUN_AS(h) goto L_##h
#else
#define TARGET(h) case Handler::h:
#define NEXT() goto dispatch
#define ALONE()          \
  do {                   \
    handler = st->single; \
    goto redispatch;     \
  } while (0)
#define RUN_AS(h)          \
  do {                     \
    handler = Handler::h;  \
    goto redispatch;       \
  } while (0)
#endif
  // The frame's pc and sp are stored before tracing, so the trace and the observer see the current
  // state. The `End` step is skipped.
  const auto observe = [this](Frame* fr, const Step* s, std::uint32_t at, Value* top) {
    if (s->handler == Handler::End) return;
    fr->pc = at;
    fr->sp = top;
    if (trace_) trace_line(*fr, at, top);
    if (observer_) observer_->step(*fr->fn, at);
  };

  try {
#if KIVO_SIM_THREADED
    // The first fetch enters the handler chain; each handler ends by fetching and dispatching the
    // next step itself.
    NEXT();
#else
    Handler handler;
  dispatch:
    FETCH();
    // When observed, joined handlers are never chosen, so each instruction is fetched, counted and
    // observed as its own step.
    handler = Observed ? st->single : st->handler;
  redispatch:
    switch (handler) {
#endif
    TARGET(PopTop) {
      NEED(1);
      (--sp)->drop();
      st += BYTES(PopTop);
      NEXT();
    }
    TARGET(RotTwo) {
      NEED(2);
      std::swap(sp[-1], sp[-2]);
      st += BYTES(RotTwo);
      NEXT();
    }
    TARGET(RotThree) {
      NEED(3);
      Value top = std::move(sp[-1]);
      sp[-1] = std::move(sp[-2]);
      sp[-2] = std::move(sp[-3]);
      sp[-3] = std::move(top);
      st += BYTES(RotThree);
      NEXT();
    }
    TARGET(RotFour) {
      NEED(4);
      Value top = std::move(sp[-1]);
      sp[-1] = std::move(sp[-2]);
      sp[-2] = std::move(sp[-3]);
      sp[-3] = std::move(sp[-4]);
      sp[-4] = std::move(top);
      st += BYTES(RotFour);
      NEXT();
    }
    TARGET(DupTop) {
      NEED(1);
      ROOM(1);
      *sp = sp[-1];
      ++sp;
      st += BYTES(DupTop);
      NEXT();
    }
    TARGET(Nop) {
      st += BYTES(Nop);
      NEXT();
    }
    TARGET(UnaryNegative) {
      NEED(1);
      sp[-1] = negative(sp[-1]);
      st += BYTES(UnaryNegative);
      NEXT();
    }
    TARGET(UnaryNot) {
      NEED(1);
      sp[-1] = Value::boolean(!truth(sp[-1]));
      st += BYTES(UnaryNot);
      NEXT();
    }
    TARGET(UnaryInvert) {
      NEED(1);
      sp[-1] = invert(sp[-1]);
      st += BYTES(UnaryInvert);
      NEXT();
    }

// With two ints, the result is written over the left operand and the stack shrinks, with no value
// to release. Otherwise `binary` computes the result and the right operand is released.
#define BINARY(h, binop, fast)                        \
  TARGET(h) {                                         \
    NEED(2);                                          \
    Value& a = sp[-2];                                \
    const Value& b = sp[-1];                          \
    if (a.is(Kind::Int) && b.is(Kind::Int)) {         \
      const std::int32_t x = a.num(), y = b.num();    \
      a.set_small(Kind::Int, wrap16(fast));           \
      --sp;                                           \
    } else {                                          \
      a = binary(binop, a, b);                        \
      (--sp)->drop();                                 \
    }                                                 \
    st += BYTES(h);                                   \
    NEXT();                                           \
  }
    BINARY(BinaryAdd, BinOp::Add, x + y)
    BINARY(BinarySubtract, BinOp::Subtract, x - y)
    BINARY(BinaryMultiply, BinOp::Multiply, x * y)
    BINARY(BinaryDivide, BinOp::Divide, int_divide(x, y))
    BINARY(BinaryModulo, BinOp::Modulo, int_modulo(x, y))
    BINARY(BinaryPower, BinOp::Power, int_binary(BinOp::Power, x, y))
    BINARY(BinaryLeftShift, BinOp::LShift, int_binary(BinOp::LShift, x, y))
    BINARY(BinaryRightShift, BinOp::RShift, int_binary(BinOp::RShift, x, y))
    BINARY(BinaryAnd, BinOp::And, x & y)
    BINARY(BinaryXor, BinOp::Xor, x ^ y)
    BINARY(BinaryOr, BinOp::Or, x | y)
#undef BINARY
    TARGET(AddAlias) {
      NEED(2);
      // The alias always takes the general add, with no int shortcut.
      sp[-2] = binary(BinOp::Add, sp[-2], sp[-1]);
      *--sp = Value();
      st += BYTES(AddAlias);
      NEXT();
    }
    TARGET(BinarySubscr) {
      NEED(2);
      sp[-2] = subscript(sp[-2], sp[-1]);
      *--sp = Value();
      st += BYTES(BinarySubscr);
      NEXT();
    }
    // Takes 1 + bit0 + bit1 values. For example, form 3 takes the sequence, the start and the stop
    // (on top); form 2 takes the sequence and the stop. The result replaces the sequence, and the
    // bounds are cleared.
    TARGET(Slice) {
      const int n = st->form;
      const int count = 1 + (n & 1) + (n >> 1);
      NEED(count);
      Value* seq = sp - count;
      const Value* start = (n & 1) ? seq + 1 : nullptr;
      const Value* stop = (n & 2) ? sp - 1 : nullptr;
      *seq = slice(*seq, start, stop);
      while (sp > seq + 1) *--sp = Value();
      st += BYTES(Slice);
      NEXT();
    }
    TARGET(StoreSlice) {
      const int n = st->form;
      // Below the sequence lies the value to store, so one more slot is taken than for a plain
      // slice. For example, form 1 takes the value, the sequence and the start.
      const int count = 2 + (n & 1) + (n >> 1);
      NEED(count);
      Value* v = sp - count;
      const Value* start = (n & 1) ? v + 2 : nullptr;
      const Value* stop = (n & 2) ? sp - 1 : nullptr;
      store_slice(v[1], start, stop, v[0]);
      while (sp > v) *--sp = Value();
      st += BYTES(StoreSlice);
      NEXT();
    }
    TARGET(DeleteSlice) {
      const int n = st->form;
      const int count = 1 + (n & 1) + (n >> 1);
      NEED(count);
      Value* x = sp - count;
      const Value* start = (n & 1) ? x + 1 : nullptr;
      const Value* stop = (n & 2) ? sp - 1 : nullptr;
      delete_slice(*x, start, stop);
      while (sp > x) *--sp = Value();
      st += BYTES(DeleteSlice);
      NEXT();
    }
    TARGET(StoreSubscr) {
      NEED(3);
      // The stack holds value, container, index, from bottom to top.
      store_subscript(sp[-2], sp[-1], sp[-3]);
      for (int k = 0; k < 3; ++k) *--sp = Value();
      st += BYTES(StoreSubscr);
      NEXT();
    }
    TARGET(DeleteSubscr) {
      NEED(2);
      delete_subscript(sp[-2], sp[-1]);
      for (int k = 0; k < 2; ++k) *--sp = Value();
      st += BYTES(DeleteSubscr);
      NEXT();
    }
    TARGET(GetIter) {
      NEED(1);
      // An iterator already on the stack is kept as it is.
      if (!sp[-1].is(Kind::Iter)) sp[-1] = get_iter(sp[-1]);
      st += BYTES(GetIter);
      NEXT();
    }
    TARGET(PrintItem) {
      NEED(1);
      console_.print_item(print_form(sp[-1], program_));
      *--sp = Value();
      st += BYTES(PrintItem);
      NEXT();
    }
    TARGET(PrintNewLine) {
      console_.print_newline();
      st += BYTES(PrintNewLine);
      NEXT();
    }
    TARGET(BreakLoop) {
      if (f->blocks == 0) fault("no open loop");
      // The innermost loop block is removed, the stack is cut back to its depth at SETUP_LOOP, and
      // control jumps to the recorded exit; an exit past the code faults.
      const Block b = f->block[--f->blocks];
      while (sp > base + b.depth) *--sp = Value();
      JUMP(b.exit < f->fn->code.size() ? b.exit : NO_TARGET);
      NEXT();
    }
    TARGET(PopBlock) {
      if (f->blocks == 0) fault("no open loop");
      --f->blocks;
      st += BYTES(PopBlock);
      NEXT();
    }
    TARGET(ReturnValue) {
      NEED(1);
      Value result = std::move(sp[-1]);
      // Clears both the callee's locals and its stack, since they sit next to each other in the
      // value array.
      for (Value* v = locals; v < sp; ++v) v->reset();
      --depth_;
      // Reaching the depth the run started from ends the run; a return from an inner call instead
      // restores the caller's registers and continues.
      if (depth_ == entry) {
        executed_ += max_steps_ - left;
        return result;
      }
      f = &frames_[depth_ - 1];
      steps = f->code->steps.data();
      st = steps + f->pc;
      base = f->base;
      limit = base + MAX_STACK;
      locals = f->locals;
      sp = f->sp;
      *sp++ = std::move(result);  // the callee's place is free
      NEXT();
    }
    TARGET(DeleteGlobal) {
      global(st->operand) = Value::unbound();
      st += BYTES(DeleteGlobal);
      NEXT();
    }
    TARGET(DupTopX) {
      const int n = static_cast<int>(st->operand);
      // Only 1 to 5 items can be duplicated.
      if (n < 1 || n > 5) fault("bad operand " + std::to_string(n));
      NEED(n);
      ROOM(n);
      for (int k = 0; k < n; ++k) sp[k] = sp[k - n];
      sp += n;
      st += BYTES(DupTopX);
      NEXT();
    }
    TARGET(BuildList) {
      const int n = static_cast<int>(st->operand);
      NEED(n);
      // With n of 0 the empty list still needs a slot; with n of 1 or more it reuses the items'
      // space.
      ROOM(1 - n);  // the list takes its items' place
      std::vector<std::uint8_t> items(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) {
        const Value& x = sp[k - n];
        // Every item must be a number from 0 to 255, so [1, 300] faults.
        if (!x.is_number() || x.num() < 0 || x.num() > 255) fault("byte value out of range");
        items[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(x.num());
      }
      for (int k = 0; k < n; ++k) *--sp = Value();
      *sp++ = Value::byte_list(std::move(items));
      st += BYTES(BuildList);
      NEXT();
    }
    TARGET(CompareOp) {
      const int which = static_cast<int>(st->operand);
      NEED(2);
      Value& a = sp[-2];
      const Value& b = sp[-1];
      bool r;
      using isa::Compare;
      // Two ints with an inline comparison get a bool written in place of the left operand;
      // everything else goes through `compare`.
      if (a.is(Kind::Int) && b.is(Kind::Int) && which <= static_cast<int>(Compare::GreaterEqual)) {
        r = int_compare(static_cast<std::uint32_t>(which), a.num(), b.num());
        a.set_small(Kind::Bool, r ? 1 : 0);
        --sp;
        st += BYTES(CompareOp);
        NEXT();
      }
      r = compare(which, a, b);
      a = Value::boolean(r);
      (--sp)->drop();
      st += BYTES(CompareOp);
      NEXT();
    }
    TARGET(LoadFast) {
      // Decoding already rejected out-of-range slots, so only an unbound local can fault here.
      const Value& v = locals[st->operand];
      if (v.is(Kind::Unbound)) fault("unbound local " + std::to_string(st->operand));
      ROOM(1);
      (sp++)->put(v);
      st += BYTES(LoadFast);
      NEXT();
    }
    TARGET(StoreFast) {
      NEED(1);
      locals[st->operand].take(*--sp);
      st += BYTES(StoreFast);
      NEXT();
    }
    TARGET(DeleteFast) {
      Value& v = locals[st->operand];
      if (v.is(Kind::Unbound)) fault("unbound local " + std::to_string(st->operand));
      v = Value::unbound();
      st += BYTES(DeleteFast);
      NEXT();
    }
    TARGET(JumpForward) {
      JUMP(st->target);
      NEXT();
    }
    TARGET(JumpIfFalse) {
      NEED(1);
      const Value& v = sp[-1];
      // A number is tested by being nonzero without calling `truth`. The tested value stays on the
      // stack whichever way the branch goes.
      if (v.is_number() ? v.num() == 0 : !truth(v)) {
        JUMP(st->target);
      } else {
        st += BYTES(JumpIfFalse);
      }
      NEXT();
    }
    TARGET(JumpIfTrue) {
      NEED(1);
      const Value& v = sp[-1];
      if (v.is_number() ? v.num() != 0 : truth(v)) {
        JUMP(st->target);
      } else {
        st += BYTES(JumpIfTrue);
      }
      NEXT();
    }
    TARGET(LoadGlobal) {
      const Value& v = global(st->operand);
      if (v.is(Kind::Unbound)) fault("unbound global " + std::to_string(st->operand));
      ROOM(1);
      (sp++)->put(v);
      st += BYTES(LoadGlobal);
      NEXT();
    }
    TARGET(StoreGlobal) {
      // The global is fetched before the stack check, so an unbound global is replaced even if the
      // store then underflows.
      Value& g = global(st->operand);
      NEED(1);
      g.take(*--sp);
      st += BYTES(StoreGlobal);
      NEXT();
    }
    TARGET(JumpAbsolute) {
      JUMP(st->target);
      NEXT();
    }
    TARGET(SetupLoop) {
      if (f->blocks == MAX_BLOCKS) fault("too many nested loops");
      // The recorded exit is the operand exactly as it appears in the code; BREAK_LOOP jumps
      // there.
      f->block[f->blocks++] = Block{st->operand, static_cast<std::uint32_t>(sp - base)};
      st += BYTES(SetupLoop);
      NEXT();
    }
    TARGET(LoadConst) {
      ROOM(1);
      const Value* c = static_cast<const Value*>(st->cache);
      // A null cache means the constant failed to load during decoding. The lookup is repeated so
      // that its fault is raised now; on success the shared step keeps the pointer.
      if (!c) {
        c = &program_.constant(st->operand);
        const_cast<Step*>(st)->cache = c;
      }
      (sp++)->put(*c);
      st += BYTES(LoadConst);
      NEXT();
    }
    TARGET(CallFunction) {
      const std::uint32_t n = st->operand;
      NEED(static_cast<std::ptrdiff_t>(n) + 1);
      // The stack holds the callee and then `n` arguments. For example, with n = 2, `sp` is callee
      // + 3.
      Value* callee = sp - n - 1;
      if (callee->is(Kind::Func)) {
        const auto offset = static_cast<std::uint16_t>(callee->num());
        // Each call site caches the code of the function it last called, and refreshes the cache
        // when a different function value reaches it.
        const Code* code = static_cast<const Code*>(st->cache);
        if (!code || st->callee != offset) {
          code = &code_of(program_.function(offset));
          Step& s = const_cast<Step&>(*st);
          s.cache = code;
          s.callee = offset;
        }
        // The caller resumes after the call, and its stack top is set at the callee slot, so the
        // returned value takes that slot.
        f->pc = static_cast<std::uint32_t>(st - steps) + BYTES(CallFunction);
        f->sp = callee;
        // The callee's locals start a full `MAX_STACK` above the caller's base, past anything the
        // caller's stack can hold.
        enter(*code, base + MAX_STACK, callee + 1, n);
        // The arguments were moved into the callee's locals; the callee and the moved-from slots
        // are then cleared.
        for (Value* v = callee; v < sp; ++v) *v = Value();
        f = &frames_[depth_ - 1];
        steps = code->steps.data();
        st = steps;
        base = f->base;
        limit = base + MAX_STACK;
        locals = f->locals;
        sp = base;
      } else if (callee->is(Kind::Builtin)) {
        // The frame's stack top is updated before the built-in runs.
        f->sp = sp;
        // range(int), the head of most for loops, without the table's
        // general path; any other call of it goes there.
        if (callee->num() == builtin_number_of("range") && n == 1 && sp[-1].is(Kind::Int)) {
          *callee = Value::range_iter(0, sp[-1].num(), 1);
          *--sp = Value();
          st += BYTES(CallFunction);
          NEXT();
        }
        // The result replaces the callee, and the argument slots are cleared.
        Value r = builtins_.call(callee->num(), std::span<const Value>(callee + 1, n));
        while (sp > callee + 1) *--sp = Value();
        *callee = std::move(r);
        st += BYTES(CallFunction);
      } else {
        fault("not callable: " + std::string(kind_name(callee->kind())));
      }
      NEXT();
    }
    TARGET(ForIter) {
      NEED(1);
      Value& it = sp[-1];
      if (it.is(Kind::Iter)) {
        auto* o = static_cast<IterObj*>(const_cast<Object*>(it.object()));
        if (o->is_range) {
          // For example, range(0, 3, 1) yields 0, 1 and 2. Then `next` is 3, not below the stop,
          // so the iterator is popped and the loop exits.
          if (o->step > 0 ? o->next < o->stop : o->next > o->stop) {
            const std::int32_t v = o->next;
            o->next += o->step;
            ROOM(1);
            (sp++)->set_small(Kind::Int, wrap16(v));
            st += BYTES(ForIter);
            NEXT();
          }
          *--sp = Value();
          JUMP(st->target);
          NEXT();
        }
      }
      // Any other iterator goes through `iter_next`; an empty result ends the loop, as the range
      // case does.
      std::optional<Value> next = iter_next(it);
      if (next) {
        ROOM(1);
        *sp++ = std::move(*next);
        st += BYTES(ForIter);
      } else {
        *--sp = Value();
        JUMP(st->target);
      }
      NEXT();
    }
    // The fault names the raw byte found at the step's offset.
    TARGET(Unknown) { fault("unknown opcode " + std::to_string(f->fn->code[st - steps])); }
    TARGET(Truncated) { fault("code ends inside an instruction"); }
    TARGET(BadLocal) { fault("local slot out of range"); }
    TARGET(BadGlobal) { fault("global index out of range"); }
    TARGET(End) {
      // Gives back the step FETCH took, so running off the code's end is not counted.
      ++left;
      fault("code ends inside an instruction");
    }
    // Joined steps: the second instruction counts one more step.
    TARGET(LoadFastLoadConst) {
      const Step* b = st + BYTES(LoadFast);
      const Value& v = locals[st->operand];
      // The fast path needs a step left for the second instruction, a bound local, room for two
      // values and a constant that loaded; otherwise the LOAD_FAST runs alone.
      if (left == 0 || v.is(Kind::Unbound) || limit - sp < 2 || !b->cache) ALONE();
      SECOND();
      sp[0].put(v);
      sp[1].put(*static_cast<const Value*>(b->cache));
      sp += 2;
      st = b + BYTES(LoadConst);
      NEXT();
    }
    TARGET(LoadFastLoadFast) {
      const Step* b = st + BYTES(LoadFast);
      const Value& v = locals[st->operand];
      const Value& w = locals[b->operand];
      if (left == 0 || v.is(Kind::Unbound) || w.is(Kind::Unbound) || limit - sp < 2) ALONE();
      SECOND();
      sp[0].put(v);
      sp[1].put(w);
      sp += 2;
      st = b + BYTES(LoadFast);
      NEXT();
    }
    // A variable `v` loaded by `load`, a constant int and the operation on
    // them, as one step.
#define VARIABLE_CONSTANT_BINARY(load, op, by_constant)                              \
  const Step* k = st + BYTES(load);                                                  \
  const Step* c = k + BYTES(LoadConst);                                              \
  if (left < 2 || limit - sp < 2 || !v.is(Kind::Int)) ALONE();                       \
  const std::int32_t x = v.num(), y = static_cast<const Value*>(k->cache)->num();   \
  left -= 2;                                                                         \
  if constexpr (Counted) ++k->count, ++c->count;                                     \
  (sp++)->set_small(Kind::Int, wrap16(by_constant));                                 \
  st = c + BYTES(Binary##op);                                                        \
  NEXT();
    // An int operation on the stack top and a constant int, or on the two
    // ints on top with the result stored.
#define JOINED_BINARY(op, result, defined, by_constant)                                     \
  TARGET(LoadConst##op) {                                                                   \
    const Step* b = st + BYTES(LoadConst);                                                  \
    if (left == 0 || sp == base || limit == sp || !sp[-1].is(Kind::Int)) ALONE();          \
    const Step* k = st;                                                                     \
    const std::int32_t x = sp[-1].num(), y = static_cast<const Value*>(k->cache)->num();   \
    SECOND();                                                                               \
    sp[-1].set_small(Kind::Int, wrap16(by_constant));                                       \
    st = b + BYTES(Binary##op);                                                             \
    NEXT();                                                                                 \
  }                                                                                         \
  TARGET(LoadFastConst##op) {                                                               \
    const Value& v = locals[st->operand];                                                   \
    VARIABLE_CONSTANT_BINARY(LoadFast, op, by_constant)                                     \
  }                                                                                         \
  TARGET(LoadGlobalConst##op) {                                                             \
    const Value& v = global(st->operand);                                                   \
    VARIABLE_CONSTANT_BINARY(LoadGlobal, op, by_constant)                                   \
  }                                                                                         \
  TARGET(LoadFast##op) {                                                                    \
    const Step* b = st + BYTES(LoadFast);                                                   \
    const Value& w = locals[st->operand];                                                   \
    if (left == 0 || sp == base || limit == sp || !sp[-1].is(Kind::Int) || !w.is(Kind::Int)) \
      ALONE();                                                                              \
    const std::int32_t x = sp[-1].num(), y = w.num();                                      \
    if (!(defined)) ALONE();                                                                \
    SECOND();                                                                               \
    sp[-1].set_small(Kind::Int, wrap16(result));                                            \
    st = b + BYTES(Binary##op);                                                             \
    NEXT();                                                                                 \
  }                                                                                         \
  TARGET(Binary##op##StoreFast) {                                                           \
    const Step* b = st + BYTES(Binary##op);                                                 \
    if (left == 0 || sp - base < 2 || !sp[-2].is(Kind::Int) || !sp[-1].is(Kind::Int)) ALONE(); \
    const std::int32_t x = sp[-2].num(), y = sp[-1].num();                                 \
    if (!(defined)) ALONE();                                                                \
    SECOND();                                                                               \
    sp -= 2;                                                                                \
    Value& local = locals[b->operand];                                                      \
    local.drop();                                                                           \
    local.set_small(Kind::Int, wrap16(result));                                             \
    st = b + BYTES(StoreFast);                                                              \
    NEXT();                                                                                 \
  }
    // Each int operation expands to five handlers. The forms with a constant skip the `defined`
    // test, because the constant was checked when the steps were joined.
    KIVO_SIM_INT_BINARIES(JOINED_BINARY)
#undef JOINED_BINARY
#undef VARIABLE_CONSTANT_BINARY
    TARGET(ForIterStoreFast) {
      // A range's next value goes straight to the local; at the end of the
      // range the FOR_ITER alone drops the iterator and jumps.
      const Step* b = st + BYTES(ForIter);
      // Only a range iterator takes the fast path; any other iterator, and any missing step or
      // stack room, falls back to the FOR_ITER alone.
      if (left == 0 || sp == base || limit == sp || !sp[-1].is(Kind::Iter)) ALONE();
      auto* o = static_cast<IterObj*>(const_cast<Object*>(sp[-1].object()));
      if (!o->is_range) ALONE();
      if (!(o->step > 0 ? o->next < o->stop : o->next > o->stop)) {
        // At the end of the range, a target outside the function lets the single FOR_ITER raise
        // the fault.
        if (st->target == NO_TARGET) ALONE();
        (--sp)->reset();
        st = steps + st->target;
        NEXT();
      }
      const std::int32_t v = o->next;
      o->next += o->step;
      SECOND();
      Value& local = locals[b->operand];
      local.drop();
      local.set_small(Kind::Int, wrap16(v));
      st = b + BYTES(StoreFast);
      NEXT();
    }
    TARGET(StoreGlobalJump) {
      const Step* b = st + BYTES(StoreGlobal);
      Value& g = global(st->operand);
      // The jump's target was checked when the steps were joined, so only the step budget and the
      // stack top are tested.
      if (left == 0 || sp == base) ALONE();
      SECOND();
      g.take(*--sp);
      st = steps + b->target;
      NEXT();
    }
    TARGET(LoadFastConstCompareJump) {
      // LOAD_FAST, LOAD_CONST, COMPARE_OP and the branch: the bool stays
      // on the stack, as the compare leaves it.
      const Step* k = st + BYTES(LoadFast);
      const Step* c = k + BYTES(LoadConst);
      const Step* j = c + BYTES(CompareOp);
      const Value& v = locals[st->operand];
      // Three instructions follow the first, so three steps must remain.
      if (left < 3 || limit - sp < 2 || !v.is(Kind::Int)) ALONE();
      left -= 3;
      if constexpr (Counted) ++k->count, ++c->count, ++j->count;
      const bool r = int_compare(c->operand, v.num(), static_cast<const Value*>(k->cache)->num());
      (sp++)->set_small(Kind::Bool, r ? 1 : 0);
      // The branch is taken when the result matches the jump's sense. For example, with
      // JUMP_IF_FALSE and a false result, false == false, so control goes to the target; otherwise
      // it continues after the jump.
      st = r == (j->single == Handler::JumpIfTrue) ? steps + j->target : j + BYTES(JumpIfTrue);
      NEXT();
    }
    TARGET(LoadConstCompareJump) {
      // The stack top compared with a constant int, and the branch on it.
      const Step* c = st + BYTES(LoadConst);
      const Step* j = c + BYTES(CompareOp);
      if (left < 2 || sp == base || limit == sp || !sp[-1].is(Kind::Int)) ALONE();
      left -= 2;
      if constexpr (Counted) ++c->count, ++j->count;
      const bool r = int_compare(c->operand, sp[-1].num(), static_cast<const Value*>(st->cache)->num());
      sp[-1].set_small(Kind::Bool, r ? 1 : 0);
      st = r == (j->single == Handler::JumpIfTrue) ? steps + j->target : j + BYTES(JumpIfTrue);
      NEXT();
    }
    TARGET(RangeIter) {
      // The head of a loop over range(n), n a constant or local int: LOAD_CONST
      // range, LOAD_CONST or LOAD_FAST n, CALL_FUNCTION 1 and GET_ITER.
      const Step* b = st + BYTES(LoadConst);
      // The count comes from a local, or from the constant that `joined` already found to be an
      // int.
      const bool local = b->single == Handler::LoadFast;
      const Step* call = b + (local ? BYTES(LoadFast) : BYTES(LoadConst));
      const Step* g = call + BYTES(CallFunction);
      const Value& n = local ? locals[b->operand] : *static_cast<const Value*>(b->cache);
      // Only an int count takes the fast path; any other value runs LOAD_CONST alone and reaches
      // the general call.
      if (left < 3 || limit - sp < 2 || !n.is(Kind::Int)) ALONE();
      left -= 3;
      if constexpr (Counted) ++b->count, ++call->count, ++g->count;
      Value it = Value::range_iter(0, n.num(), 1);
      (sp++)->take(it);
      st = g + BYTES(GetIter);
      NEXT();
    }
    TARGET(LoadConstReturnValue) {
      // The return takes the constant from the stack as it would any value.
      const Step* b = st + BYTES(LoadConst);
      const auto* c = static_cast<const Value*>(st->cache);
      if (left == 0 || limit == sp || !c) ALONE();
      SECOND();
      (sp++)->put(*c);
      // Pointing at the return step lets a fault there report the RETURN_VALUE offset.
      st = b;
      RUN_AS(ReturnValue);
    }
    TARGET(PopTopJump) {
      const Step* b = st + BYTES(PopTop);
      if (left == 0 || sp == base) ALONE();
      SECOND();
      (--sp)->drop();
      st = steps + b->target;
      NEXT();
    }
    TARGET(CompareJump) {
      const Step* b = st + BYTES(CompareOp);
      using isa::Compare;
      if (left == 0 || sp - base < 2 || !sp[-2].is(Kind::Int) || !sp[-1].is(Kind::Int) ||
          st->operand > static_cast<std::uint32_t>(Compare::GreaterEqual))
        ALONE();
      SECOND();
      const bool r = int_compare(st->operand, sp[-2].num(), sp[-1].num());
      --sp;
      sp[-1].set_small(Kind::Bool, r ? 1 : 0);
      st = r == (b->single == Handler::JumpIfTrue) ? steps + b->target : b + BYTES(JumpIfTrue);
      NEXT();
    }
    TARGET(StoreFastLoadFast) {
      // The local loaded is the one stored, or one the store leaves alone.
      const Step* b = st + BYTES(StoreFast);
      // When the two slots are the same, the loaded value is the one just stored and is known to
      // be bound.
      if (left == 0 || sp == base || (b->operand != st->operand && locals[b->operand].is(Kind::Unbound))) ALONE();
      SECOND();
      locals[st->operand].take(*--sp);
      (sp++)->put(locals[b->operand]);
      st = b + BYTES(LoadFast);
      NEXT();
    }
    TARGET(StoreFastJump) {
      const Step* b = st + BYTES(StoreFast);
      if (left == 0 || sp == base) ALONE();
      SECOND();
      locals[st->operand].take(*--sp);
      st = steps + b->target;
      NEXT();
    }
    TARGET(PopTopLoadFast) {
      const Step* b = st + BYTES(PopTop);
      if (left == 0 || sp == base || locals[b->operand].is(Kind::Unbound)) ALONE();
      SECOND();
      (--sp)->drop();
      (sp++)->put(locals[b->operand]);
      st = b + BYTES(LoadFast);
      NEXT();
    }
#if !KIVO_SIM_THREADED
    }
#endif
  // Reached when FETCH finds no steps left. Falling off the end is still reported as the end of
  // the code.
  step_limit:
    if (st->handler == Handler::End) fault("code ends inside an instruction");
    fault("step limit exceeded");
  } catch (const Fault& e) {
    // The steps used count even when the run faults.
    executed_ += max_steps_ - left;
    const auto ip = static_cast<std::uint32_t>(st - steps);
    f->sp = sp;
    const auto code = f->fn->code;
    // An offset past the code names "end of code" instead of an instruction.
    RunFault raised(f->fn->name, ip, ip < code.size() ? instruction_name(code[ip]) : "end of code", e.what());
    // The frames copy the locals before `unwind` clears them, so the report can still show them.
    raised.frames = fault_frames(ip);  // before the unwinding clears the locals
    unwind();
    throw raised;
  }
#undef NEED
#undef ROOM
#undef JUMP
#undef FETCH
#undef BYTES
#undef SECOND
#undef TARGET
#undef NEXT
#undef ALONE
#undef RUN_AS
}

}  // namespace kivo::sim
