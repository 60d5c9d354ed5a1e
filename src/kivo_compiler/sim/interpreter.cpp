#include "kivo_compiler/sim/interpreter.hpp"

#include <optional>

#include "kivo_compiler/core/printable.hpp"
#include "kivo_compiler/isa/node_code.hpp"
#include "kivo_compiler/isa/opcode_table.hpp"
#include "kivo_compiler/sim/fault.hpp"
#include "kivo_compiler/sim/operations.hpp"

namespace kivo::sim {

namespace {

using Op = isa::Kind;

constexpr std::uint8_t OP(Op k) { return isa::kind_info(k).kivo_op; }
constexpr std::size_t MAX_SLOTS = 255;
// Never emitted; listed as INPLACE_ADD, and the node runs it as the add.
constexpr std::uint8_t INPLACE_ADD_ALIAS = isa::listed_byte(Op::BinaryAdd);
static_assert(INPLACE_ADD_ALIAS != 0);

}  // namespace

RunFault::RunFault(std::string fn, unsigned off, std::string instr, std::string why)
    : std::runtime_error("fault in " + printable_name(fn) + " at " + std::to_string(off) + " (" + instr + "): " + why),
      function(std::move(fn)),
      instruction(std::move(instr)),
      reason(std::move(why)),
      offset(off) {}

std::string instruction_name(std::uint8_t opcode) {
  const auto& info = isa::opcode_info(opcode);
  return info.name.empty() ? "opcode " + std::to_string(opcode) : std::string(info.name);
}

Interpreter::Interpreter(Program& program, Builtins& builtins, Console& console)
    : program_(program),
      builtins_(builtins),
      console_(console),
      slots_(new Value[MAX_FRAMES * (MAX_SLOTS + MAX_STACK)]),
      globals_(program.global_count()),
      global_loaded_(program.global_count(), false) {}

Value& Interpreter::global(std::uint32_t i) {
  if (i >= globals_.size()) fault("global index out of range");
  if (!global_loaded_[i]) {
    globals_[i] = program_.global(i);
    global_loaded_[i] = true;
  }
  return globals_[i];
}

Interpreter::~Interpreter() = default;

std::size_t Interpreter::slots(const Value& function) {
  if (!function.is(Kind::Func)) return 0;
  return program_.function(static_cast<std::uint16_t>(function.num())).fast_space;
}

void Interpreter::enter(const Function& fn, Value* locals, Value* args, std::size_t n) {
  if (depth_ == MAX_FRAMES) fault("stack overflow");
  if (n > fn.fast_space) fault("wrong number of arguments");
  Frame& f = frames_[depth_];
  f.fn = &fn;
  f.locals = locals;
  for (std::size_t k = 0; k < fn.fast_space; ++k) locals[k] = k < n ? std::move(args[k]) : Value::unbound();
  f.base = locals + fn.fast_space;
  f.sp = f.base;
  f.pc = 0;
  f.blocks = 0;
  ++depth_;
}

void Interpreter::unwind() {
  for (int d = depth_ - 1; d >= 0; --d) {
    Frame& f = frames_[d];
    for (Value* v = f.locals; v < f.sp; ++v) *v = Value();
  }
  depth_ = 0;
}

Value Interpreter::call(const Value& callee, std::vector<Value> args) {
  if (callee.is(Kind::Builtin)) return builtins_.call(callee.num(), args);
  if (depth_ != 0) throw Fault("a run is already in progress");
  if (!callee.is(Kind::Func)) throw Fault("not callable: " + std::string(kind_name(callee.kind())));
  const Function& fn = program_.function(static_cast<std::uint16_t>(callee.num()));
  try {
    enter(fn, slots_.get(), args.data(), args.size());
  } catch (const Fault& f) {
    throw RunFault(fn.name, 0, "call", f.what());
  }
  return trace_ ? run<true>(0) : run<false>(0);
}

void Interpreter::trace_line(const Frame& f, std::uint32_t pc, const Value* sp) {
  const auto in = isa::decode_instruction(f.fn->code, pc);
  std::string line = f.fn->name + " " + std::to_string(pc) + " " + instruction_name(in.opcode);
  if (in.info->width > 1 && in.complete()) line += " " + std::to_string(in.operand);
  line += sp > f.base ? " | " + print_form(sp[-1], program_) : " |";
  std::fprintf(trace_, "%s\n", line.c_str());
}

template <bool Trace>
Value Interpreter::run(int entry) {
  std::uint64_t steps_left = max_steps_;
  Frame* f = &frames_[depth_ - 1];
  const std::uint8_t* code = f->fn->code.data();
  std::uint32_t size = static_cast<std::uint32_t>(f->fn->code.size());
  std::uint32_t pc = 0, ip = 0;
  Value* sp = f->sp;
  Value* base = f->base;
  Value* limit = base + MAX_STACK;

  // Operand access and stack checks; every path out of an instruction that
  // fails throws a Fault, caught below with the instruction's position.
#define NEED(n) \
  if (sp - base < (n)) fault("stack underflow")
#define ROOM(n) \
  if (limit - sp < (n)) fault("stack overflow")
#define OPERAND8() (pc + 1 <= size ? code[pc++] : (fault("code ends inside an instruction"), 0))
#define OPERAND16() \
  (pc + 2 <= size ? (pc += 2, static_cast<std::uint32_t>(code[pc - 2] << 8 | code[pc - 1])) \
                  : (fault("code ends inside an instruction"), 0u))
#define JUMP_TO(t)                                               \
  do {                                                           \
    const std::int64_t target_ = (t);                            \
    if (target_ < 0 || target_ >= size) fault("jump outside the function"); \
    pc = static_cast<std::uint32_t>(target_);                    \
  } while (0)

  try {
    for (;;) {
      ip = pc;
      if (pc >= size) fault("code ends inside an instruction");
      if (steps_left-- == 0) fault("step limit exceeded");
      ++executed_;
      if constexpr (Trace) {
        f->sp = sp;
        trace_line(*f, pc, sp);
      }
      const std::uint8_t op = code[pc++];
      switch (op) {
        case OP(Op::PopTop):
          NEED(1);
          *--sp = Value();
          break;
        case OP(Op::RotTwo): {
          NEED(2);
          std::swap(sp[-1], sp[-2]);
          break;
        }
        case OP(Op::RotThree): {
          NEED(3);
          Value top = std::move(sp[-1]);
          sp[-1] = std::move(sp[-2]);
          sp[-2] = std::move(sp[-3]);
          sp[-3] = std::move(top);
          break;
        }
        case OP(Op::RotFour): {
          NEED(4);
          Value top = std::move(sp[-1]);
          sp[-1] = std::move(sp[-2]);
          sp[-2] = std::move(sp[-3]);
          sp[-3] = std::move(sp[-4]);
          sp[-4] = std::move(top);
          break;
        }
        case OP(Op::DupTop):
          NEED(1);
          ROOM(1);
          *sp = sp[-1];
          ++sp;
          break;
        case OP(Op::Nop): break;
        case OP(Op::UnaryNegative):
          NEED(1);
          sp[-1] = negative(sp[-1]);
          break;
        case OP(Op::UnaryNot):
          NEED(1);
          sp[-1] = Value::boolean(!truth(sp[-1]));
          break;
        case OP(Op::UnaryInvert):
          NEED(1);
          sp[-1] = invert(sp[-1]);
          break;

#define BINARY(kind, binop, fast)                                               \
  case OP(kind): {                                                              \
    NEED(2);                                                                    \
    Value& a = sp[-2];                                                          \
    const Value& b = sp[-1];                                                    \
    if (a.is(Kind::Int) && b.is(Kind::Int)) {                         \
      const std::int32_t x = a.num(), y = b.num();                              \
      a.set_int(fast);                                                          \
    } else {                                                                    \
      a = binary(binop, a, b);                                                  \
    }                                                                           \
    *--sp = Value();                                                            \
    break;                                                                      \
  }
        BINARY(Op::BinaryAdd, BinOp::Add, x + y)
        BINARY(Op::BinarySubtract, BinOp::Subtract, x - y)
        BINARY(Op::BinaryMultiply, BinOp::Multiply, x * y)
        BINARY(Op::BinaryDivide, BinOp::Divide, int_binary(BinOp::Divide, x, y))
        BINARY(Op::BinaryModulo, BinOp::Modulo, int_binary(BinOp::Modulo, x, y))
        BINARY(Op::BinaryPower, BinOp::Power, int_binary(BinOp::Power, x, y))
        BINARY(Op::BinaryLeftShift, BinOp::LShift, int_binary(BinOp::LShift, x, y))
        BINARY(Op::BinaryRightShift, BinOp::RShift, int_binary(BinOp::RShift, x, y))
        BINARY(Op::BinaryAnd, BinOp::And, x & y)
        BINARY(Op::BinaryXor, BinOp::Xor, x ^ y)
        BINARY(Op::BinaryOr, BinOp::Or, x | y)
#undef BINARY
        case INPLACE_ADD_ALIAS: {
          NEED(2);
          sp[-2] = binary(BinOp::Add, sp[-2], sp[-1]);
          *--sp = Value();
          break;
        }
        case OP(Op::BinarySubscr): {
          NEED(2);
          sp[-2] = subscript(sp[-2], sp[-1]);
          *--sp = Value();
          break;
        }
        case OP(Op::Slice0):
        case OP(Op::Slice1):
        case OP(Op::Slice2):
        case OP(Op::Slice3): {
          const int n = op - OP(Op::Slice0);
          const int count = 1 + (n & 1) + (n >> 1);
          NEED(count);
          Value* seq = sp - count;
          const Value* start = (n & 1) ? seq + 1 : nullptr;
          const Value* stop = (n & 2) ? sp - 1 : nullptr;
          *seq = slice(*seq, start, stop);
          while (sp > seq + 1) *--sp = Value();
          break;
        }
        case OP(Op::StoreSlice0):
        case OP(Op::StoreSlice1):
        case OP(Op::StoreSlice2):
        case OP(Op::StoreSlice3): {
          const int n = op - OP(Op::StoreSlice0);
          const int count = 2 + (n & 1) + (n >> 1);
          NEED(count);
          Value* v = sp - count;
          const Value* start = (n & 1) ? v + 2 : nullptr;
          const Value* stop = (n & 2) ? sp - 1 : nullptr;
          store_slice(v[1], start, stop, v[0]);
          while (sp > v) *--sp = Value();
          break;
        }
        case OP(Op::DeleteSlice0):
        case OP(Op::DeleteSlice1):
        case OP(Op::DeleteSlice2):
        case OP(Op::DeleteSlice3): {
          const int n = op - OP(Op::DeleteSlice0);
          const int count = 1 + (n & 1) + (n >> 1);
          NEED(count);
          Value* x = sp - count;
          const Value* start = (n & 1) ? x + 1 : nullptr;
          const Value* stop = (n & 2) ? sp - 1 : nullptr;
          delete_slice(*x, start, stop);
          while (sp > x) *--sp = Value();
          break;
        }
        case OP(Op::StoreSubscr): {
          NEED(3);
          store_subscript(sp[-2], sp[-1], sp[-3]);
          for (int k = 0; k < 3; ++k) *--sp = Value();
          break;
        }
        case OP(Op::DeleteSubscr): {
          NEED(2);
          delete_subscript(sp[-2], sp[-1]);
          for (int k = 0; k < 2; ++k) *--sp = Value();
          break;
        }
        case OP(Op::GetIter):
          NEED(1);
          sp[-1] = get_iter(sp[-1]);
          break;
        case OP(Op::PrintItem): {
          NEED(1);
          console_.print_item(print_form(sp[-1], program_));
          *--sp = Value();
          break;
        }
        case OP(Op::PrintNewLine): console_.print_newline(); break;
        case OP(Op::BreakLoop): {
          if (f->blocks == 0) fault("no open loop");
          const Block b = f->block[--f->blocks];
          while (sp > base + b.depth) *--sp = Value();
          JUMP_TO(b.exit);
          break;
        }
        case OP(Op::PopBlock):
          if (f->blocks == 0) fault("no open loop");
          --f->blocks;
          break;
        case OP(Op::ReturnValue): {
          NEED(1);
          Value result = std::move(sp[-1]);
          for (Value* v = f->locals; v < sp; ++v) *v = Value();
          --depth_;
          if (depth_ == entry) return result;
          f = &frames_[depth_ - 1];
          code = f->fn->code.data();
          size = static_cast<std::uint32_t>(f->fn->code.size());
          pc = f->pc;
          base = f->base;
          limit = base + MAX_STACK;
          sp = f->sp;
          *sp++ = std::move(result);  // the callee's place is free
          break;
        }
        case OP(Op::DeleteGlobal): {
          const std::uint32_t i = OPERAND8();
          global(i) = Value::unbound();
          break;
        }
        case OP(Op::DupTopX): {
          const int n = OPERAND8();
          if (n < 1 || n > 5) fault("bad operand " + std::to_string(n));
          NEED(n);
          ROOM(n);
          for (int k = 0; k < n; ++k) sp[k] = sp[k - n];
          sp += n;
          break;
        }
        case OP(Op::BuildList): {
          const int n = OPERAND8();
          NEED(n);
          ROOM(1 - n);  // the list takes its items' place
          std::vector<std::uint8_t> items(static_cast<std::size_t>(n));
          for (int k = 0; k < n; ++k) {
            const Value& x = sp[k - n];
            if (!x.is_number() || x.num() < 0 || x.num() > 255) fault("byte value out of range");
            items[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(x.num());
          }
          for (int k = 0; k < n; ++k) *--sp = Value();
          *sp++ = Value::byte_list(std::move(items));
          break;
        }
        case OP(Op::CompareOp): {
          const int which = OPERAND8();
          NEED(2);
          Value& a = sp[-2];
          const Value& b = sp[-1];
          bool r;
          using isa::Compare;
          if (a.is(Kind::Int) && b.is(Kind::Int) && which <= static_cast<int>(Compare::GreaterEqual)) {
            const std::int32_t x = a.num(), y = b.num();
            switch (static_cast<Compare>(which)) {
              case Compare::Less: r = x < y; break;
              case Compare::LessEqual: r = x <= y; break;
              case Compare::Equal: r = x == y; break;
              case Compare::NotEqual: r = x != y; break;
              case Compare::Greater: r = x > y; break;
              default: r = x >= y; break;
            }
          } else {
            r = compare(which, a, b);
          }
          a = Value::boolean(r);
          *--sp = Value();
          break;
        }
        case OP(Op::LoadFast): {
          const std::uint32_t i = OPERAND8();
          if (i >= f->fn->fast_space) fault("local slot out of range");
          const Value& v = f->locals[i];
          if (v.is(Kind::Unbound)) fault("unbound local " + std::to_string(i));
          ROOM(1);
          *sp++ = v;
          break;
        }
        case OP(Op::StoreFast): {
          const std::uint32_t i = OPERAND8();
          if (i >= f->fn->fast_space) fault("local slot out of range");
          NEED(1);
          f->locals[i] = std::move(*--sp);
          break;
        }
        case OP(Op::DeleteFast): {
          const std::uint32_t i = OPERAND8();
          if (i >= f->fn->fast_space) fault("local slot out of range");
          if (f->locals[i].is(Kind::Unbound)) fault("unbound local " + std::to_string(i));
          f->locals[i] = Value::unbound();
          break;
        }
        case OP(Op::JumpForward): {
          const auto d = static_cast<std::int16_t>(OPERAND16());
          JUMP_TO(std::int64_t{pc} + d);
          break;
        }
        case OP(Op::JumpIfFalse): {
          const auto d = static_cast<std::int16_t>(OPERAND16());
          NEED(1);
          if (!truth(sp[-1])) JUMP_TO(std::int64_t{pc} + d);
          break;
        }
        case OP(Op::JumpIfTrue): {
          const auto d = static_cast<std::int16_t>(OPERAND16());
          NEED(1);
          if (truth(sp[-1])) JUMP_TO(std::int64_t{pc} + d);
          break;
        }
        case OP(Op::LoadGlobal): {
          const Value& v = global(OPERAND16());
          if (v.is(Kind::Unbound)) fault("unbound global " + std::to_string(code[ip + 1] << 8 | code[ip + 2]));
          ROOM(1);
          *sp++ = v;
          break;
        }
        case OP(Op::StoreGlobal): {
          Value& g = global(OPERAND16());
          NEED(1);
          g = std::move(*--sp);
          break;
        }
        case OP(Op::JumpAbsolute): JUMP_TO(OPERAND16()); break;
        case OP(Op::SetupLoop): {
          const std::uint32_t exit = OPERAND16();
          if (f->blocks == MAX_BLOCKS) fault("too many nested loops");
          f->block[f->blocks++] = Block{exit, static_cast<std::uint32_t>(sp - base)};
          break;
        }
        case OP(Op::LoadConst): {
          const std::uint32_t i = OPERAND16();
          ROOM(1);
          *sp++ = program_.constant(i);
          break;
        }
        case OP(Op::CallFunction): {
          const std::uint32_t n = OPERAND16();
          NEED(static_cast<std::ptrdiff_t>(n) + 1);
          Value* callee = sp - n - 1;
          if (callee->is(Kind::Func)) {
            const Function& fn = program_.function(static_cast<std::uint16_t>(callee->num()));
            f->pc = pc;
            f->sp = callee;
            Value* locals = base + MAX_STACK;
            enter(fn, locals, callee + 1, n);
            for (Value* v = callee; v < sp; ++v) *v = Value();
            f = &frames_[depth_ - 1];
            code = f->fn->code.data();
            size = static_cast<std::uint32_t>(f->fn->code.size());
            pc = 0;
            base = f->base;
            limit = base + MAX_STACK;
            sp = base;
          } else if (callee->is(Kind::Builtin)) {
            f->sp = sp;
            Value r = builtins_.call(callee->num(), std::span<const Value>(callee + 1, n));
            while (sp > callee + 1) *--sp = Value();
            *callee = std::move(r);
          } else {
            fault("not callable: " + std::string(kind_name(callee->kind())));
          }
          break;
        }
        case OP(Op::ForIter): {
          const auto d = static_cast<std::int16_t>(OPERAND16());
          NEED(1);
          std::optional<Value> next = iter_next(sp[-1]);
          if (next) {
            ROOM(1);
            *sp++ = std::move(*next);
          } else {
            *--sp = Value();
            JUMP_TO(std::int64_t{pc} + d);
          }
          break;
        }
        default: fault("unknown opcode " + std::to_string(op));
      }
    }
  } catch (const Fault& e) {
    f->sp = sp;
    const std::string name = f->fn->name;
    unwind();
    throw RunFault(name, ip, ip < size ? instruction_name(code[ip]) : "end of code", e.what());
  }
#undef NEED
#undef ROOM
#undef OPERAND8
#undef OPERAND16
#undef JUMP_TO
}

}  // namespace kivo::sim
