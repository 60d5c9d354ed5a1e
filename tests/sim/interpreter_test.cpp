#include <gtest/gtest.h>

#include <cstdio>

#include "sim/machine_fixture.hpp"

namespace kivo::test {
namespace {

using isa::Kind;
using sim::RunFault;

// A global 7 with bump() (adds 1 to it and returns it) and drop() (deletes
// it): the constant indexes of both functions.
struct CounterFunctions {
  int bump, drop;
};
CounterFunctions counter_functions(Machine& m) {
  const int g = m.global(Machine::triple(TC_INT, 7));
  const int one = m.integer(1);
  const int bump = m.function(0, {{Kind::LoadGlobal, g}, {Kind::LoadConst, one}, {Kind::BinaryAdd},
                                  {Kind::StoreGlobal, g}, {Kind::LoadGlobal, g}, {Kind::ReturnValue}});
  const int drop = m.function(0, {{Kind::DeleteGlobal, g}, {Kind::LoadConst, one}, {Kind::ReturnValue}});
  return {bump, drop};
}

// The node code of f(x): if x > 1: y = 1 else: y = 2; return y, with the
// constant 1 at index 0 and 2 at index 1, exactly as the compiler lays it out.
TEST(Interpreter, RunsTheCompilersBranchSequence) {
  Machine m;
  m.integer(1);
  m.integer(2);
  const int f = m.function_bytes({0x02, 0x6E, 0x00, 0x7C, 0x00, 0x00, 0x6A, 0x04, 0x7D, 0x00, 0x04, 0x01, 0x75,
                                  0x00, 0x17, 0x01, 0x7C, 0x00, 0x00, 0x6F, 0x01, 0x72, 0x00, 0x05, 0x7C, 0x00,
                                  0x01, 0x6F, 0x01, 0x6E, 0x01, 0x53});
  EXPECT_EQ(m.call(f, {Value::integer(5)}).num(), 1);
  EXPECT_EQ(m.call(f, {Value::integer(1)}).num(), 2);
  EXPECT_EQ(m.call(f, {Value::integer(-7)}).num(), 2);
}

// g(n): t = 0; for i in range(n): t += i; return t, with 0 at constant
// index 2 and range folded into constant 5: SETUP_LOOP, GET_ITER, FOR_ITER,
// POP_BLOCK and a backward JUMP_ABSOLUTE.
TEST(Interpreter, RunsTheCompilersForLoopOverARange) {
  Machine m;
  m.none();
  m.none();
  m.integer(0);
  m.none();
  m.none();
  m.builtin(sim::builtin_number("range"));
  const int g = m.function_bytes({0x03, 0x7C, 0x00, 0x02, 0x6F, 0x01, 0x78, 0x00, 0x21, 0x7C, 0x00, 0x05, 0x6E,
                                  0x00, 0x83, 0x00, 0x01, 0x44, 0x90, 0x00, 0x0C, 0x6F, 0x02, 0x6E, 0x01, 0x6E,
                                  0x02, 0x17, 0x6F, 0x01, 0x75, 0x00, 0x11, 0x57, 0x6E, 0x01, 0x53});
  EXPECT_EQ(m.call(g, {Value::integer(5)}).num(), 10);
  EXPECT_EQ(m.call(g, {Value::integer(0)}).num(), 0);
  // 0 + 1 + ... + 299 = 44850 wraps to 44850 - 65536.
  EXPECT_EQ(m.call(g, {Value::integer(300)}).num(), 44850 - 65536);
}

// Two ints take the loop's inline path, an int and a bool the general one:
// both must give the same wrapped results.
TEST(Interpreter, IntegerArithmeticWrapsTo16BitsOnBothPaths) {
  struct Case {
    Kind op;
    int a, b, expected;
  };
  const Case cases[] = {
      {Kind::BinaryAdd, 32767, 1, -32768},      {Kind::BinarySubtract, -32768, 1, 32767},
      {Kind::BinaryMultiply, 300, 300, 24464},  {Kind::BinaryMultiply, -1, -32768, -32768},
      {Kind::BinaryDivide, 7, 2, 3},            {Kind::BinaryDivide, -7, 2, -4},
      {Kind::BinaryDivide, 7, -2, -4},          {Kind::BinaryDivide, -32768, -1, -32768},
      {Kind::BinaryModulo, -7, 2, 1},           {Kind::BinaryModulo, 7, -2, -1},
      {Kind::BinaryModulo, -32768, -1, 0},      {Kind::BinaryPower, 2, 15, -32768},
      {Kind::BinaryPower, 3, 11, 177147 - 196608}, {Kind::BinaryPower, 0, 0, 1},
      {Kind::BinaryLeftShift, 1, 15, -32768},   {Kind::BinaryLeftShift, 5, 16, 0},
      {Kind::BinaryLeftShift, 0x1234, 8, 0x3400}, {Kind::BinaryRightShift, -32768, 15, -1},
      {Kind::BinaryRightShift, -5, 1, -3},      {Kind::BinaryRightShift, -5, 40, -1},
      {Kind::BinaryRightShift, 5, 16, 0},       {Kind::BinaryAnd, -1, 0x0F0F, 0x0F0F},
      {Kind::BinaryOr, 0x0F00, 0x00F0, 0x0FF0}, {Kind::BinaryXor, -1, 1, -2},
      // Floor division and modulo with both signs negative, and exact quotients.
      {Kind::BinaryDivide, -7, -2, 3},          {Kind::BinaryModulo, -7, -2, -1},
      {Kind::BinaryDivide, -6, 2, -3},          {Kind::BinaryModulo, -6, 2, 0},
      {Kind::BinaryDivide, 6, -3, -2},          {Kind::BinaryModulo, 6, -3, 0},
      {Kind::BinaryDivide, 0, -5, 0},           {Kind::BinaryModulo, 0, -5, 0},
  };
  for (const auto& c : cases) {
    for (bool as_bool : {false, true}) {
      // With b given as a bool only where b is 0 or 1.
      if (as_bool && c.b != 0 && c.b != 1) continue;
      Machine m;
      const int a = m.integer(c.a);
      const int b = as_bool ? m.boolean(c.b == 1) : m.integer(c.b);
      const int f = m.function(0, {{Kind::LoadConst, a}, {Kind::LoadConst, b}, {c.op}, {Kind::ReturnValue}});
      const Value r = m.call(f);
      EXPECT_TRUE(r.is(sim::Kind::Int)) << isa::kind_info(c.op).name;
      EXPECT_EQ(r.num(), c.expected) << isa::kind_info(c.op).name << " " << c.a << " " << c.b
                                     << (as_bool ? " (bool)" : "");
    }
  }
}

// Modulo and division by a constant go by its reciprocal where the
// dividend is not negative: every dividend against the node's floor rule.
// (The NOP keeps the constant's load from joining the one before it.)
TEST(Interpreter, ModuloAndDivisionByAConstantMatchTheNodeForEveryDividend) {
  const auto floor_divide = [](int x, int y) { return x / y - ((x % y != 0 && (x < 0) != (y < 0)) ? 1 : 0); };
  for (const int divisor : {1, 2, 3, 7, 10, 1000, 10007, 32767, -3, -32768}) {
    Machine m;
    const int c = m.integer(divisor);
    const int mod = m.function(
        1, {{Kind::LoadFast, 0}, {Kind::Nop}, {Kind::LoadConst, c}, {Kind::BinaryModulo}, {Kind::ReturnValue}});
    const int div = m.function(
        1, {{Kind::LoadFast, 0}, {Kind::Nop}, {Kind::LoadConst, c}, {Kind::BinaryDivide}, {Kind::ReturnValue}});
    for (int x = -32768; x <= 32767; ++x) {
      const int q = floor_divide(x, divisor);
      const int quotient = static_cast<std::int16_t>(static_cast<std::uint16_t>(q));
      ASSERT_EQ(m.call(div, {Value::integer(x)}).num(), quotient) << x << " / " << divisor;
      ASSERT_EQ(m.call(mod, {Value::integer(x)}).num(), x - q * divisor) << x << " % " << divisor;
    }
  }
}

TEST(Interpreter, UnaryOperationsAndBitwiseBools) {
  Machine m;
  const int min = m.integer(-32768);
  const int t = m.boolean(true);
  const int fl = m.boolean(false);
  const int neg = m.function(0, {{Kind::LoadConst, min}, {Kind::UnaryNegative}, {Kind::ReturnValue}});
  const int inv = m.function(0, {{Kind::LoadConst, t}, {Kind::UnaryInvert}, {Kind::ReturnValue}});
  const int nt = m.function(0, {{Kind::LoadConst, min}, {Kind::UnaryNot}, {Kind::ReturnValue}});
  const int band = m.function(0, {{Kind::LoadConst, t}, {Kind::LoadConst, fl}, {Kind::BinaryOr}, {Kind::ReturnValue}});
  const int badd = m.function(0, {{Kind::LoadConst, t}, {Kind::LoadConst, t}, {Kind::BinaryAdd}, {Kind::ReturnValue}});
  EXPECT_EQ(m.call(neg).num(), -32768);
  EXPECT_EQ(m.call(inv).num(), -2);
  const Value not_min = m.call(nt);
  EXPECT_TRUE(not_min.is(sim::Kind::Bool) && not_min.num() == 0);
  const Value b_or = m.call(band);
  EXPECT_TRUE(b_or.is(sim::Kind::Bool) && b_or.num() == 1);
  const Value b_add = m.call(badd);
  EXPECT_TRUE(b_add.is(sim::Kind::Int) && b_add.num() == 2);
}

// A loop with break: SETUP_LOOP records the exit, BREAK_LOOP drops the
// iterator and jumps there; the function returns what it found.
TEST(Interpreter, BreakLeavesTheLoopWithItsIteratorDropped) {
  Machine m;
  const int word = m.str("kivo");
  const int v = m.str("v");
  // for c in s: if c == 'v': break; return c   (c stays bound)
  const int f = m.function(2, {
      {Kind::SetupLoop, 28},           // 0
      {Kind::LoadFast, 0},             // 3
      {Kind::GetIter},                 // 5
      {Kind::ForIter, 18},             // 6 -> 27
      {Kind::StoreFast, 1},            // 9
      {Kind::LoadFast, 1},             // 11
      {Kind::LoadConst, v},            // 13
      {Kind::CompareOp, 2},            // 16
      {Kind::JumpIfFalse, 2},          // 18 -> 23
      {Kind::BreakLoop},               // 21
      {Kind::Nop},                     // 22
      {Kind::PopTop},                  // 23
      {Kind::JumpAbsolute, 6},         // 24
      {Kind::PopBlock},                // 27
      {Kind::LoadFast, 1},             // 28
      {Kind::ReturnValue},             // 30
  });
  m.start();
  // The compare result stays on the stack at the break; BREAK_LOOP drops it
  // with the iterator.
  EXPECT_EQ(m.call(f, {m.program().constant(word)}).str_bytes(), "v");
}

TEST(Interpreter, CallsPassArgumentsAndReturnValues) {
  Machine m;
  const int two = m.integer(2);
  const int twice = m.function(1, {{Kind::LoadFast, 0}, {Kind::LoadConst, two}, {Kind::BinaryMultiply}, {Kind::ReturnValue}});
  const int outer = m.function(1, {{Kind::LoadConst, twice}, {Kind::LoadConst, twice}, {Kind::LoadFast, 0},
                                   {Kind::CallFunction, 1}, {Kind::CallFunction, 1}, {Kind::ReturnValue}});
  EXPECT_EQ(m.call(outer, {Value::integer(5)}).num(), 20);
  EXPECT_EQ(m.interpreter().executed(), 6u + 2 * 4u);
}

struct FaultCase {
  const char* what;
  std::vector<std::uint8_t> function;  // fast-space byte and code
  std::vector<Value> args;
  unsigned offset;
  const char* instruction;
  const char* reason;
};

TEST(Interpreter, FaultsNameTheOffsetInstructionAndReason) {
  // Constants: 0 -> 0, 1 -> 'a', 2 -> 300
  const FaultCase cases[] = {
      {"division by zero", node_function(0, {{Kind::LoadConst, 2}, {Kind::LoadConst, 0}, {Kind::BinaryDivide}}),
       {}, 6, "INPLACE_DIVIDE", "division by zero"},
      {"modulo by zero", node_function(0, {{Kind::LoadConst, 2}, {Kind::LoadConst, 0}, {Kind::BinaryModulo}}),
       {}, 6, "INPLACE_MODULO", "division by zero"},
      {"int + str", node_function(0, {{Kind::LoadConst, 2}, {Kind::LoadConst, 1}, {Kind::BinaryAdd}}),
       {}, 6, "INPLACE_ADD", "type mismatch: int + str"},
      {"negative shift", node_function(1, {{Kind::LoadConst, 2}, {Kind::LoadFast, 0}, {Kind::BinaryLeftShift}}),
       {Value::integer(-1)}, 5, "INPLACE_LSHIFT", "negative shift count"},
      {"negative exponent", node_function(1, {{Kind::LoadConst, 2}, {Kind::LoadFast, 0}, {Kind::BinaryPower}}),
       {Value::integer(-1)}, 5, "INPLACE_POWER", "negative exponent"},
      {"index", node_function(0, {{Kind::LoadConst, 1}, {Kind::LoadConst, 2}, {Kind::BinarySubscr}}),
       {}, 6, "BINARY_SUBSCR", "index out of range"},
      {"underflow", node_function(0, {{Kind::PopTop}}), {}, 0, "POP_TOP", "stack underflow"},
      {"unknown opcode", {0, 0x07}, {}, 0, "opcode 7", "unknown opcode 7"},
      {"the other add", {0, 0x7C, 0, 2, 0x7C, 0, 1, 55}, {}, 6, "INPLACE_ADD", "type mismatch: int + str"},
      {"jump outside", node_function(0, {{Kind::JumpAbsolute, 40}}), {}, 0, "JUMP_ABSOLUTE",
       "jump outside the function"},
      {"runs off the end", node_function(0, {{Kind::Nop}}), {}, 1, "end of code", "code ends inside an instruction"},
      {"cut operand", {0, 0x7C, 0x00}, {}, 0, "LOAD_CONST", "code ends inside an instruction"},
      {"unbound local", node_function(2, {{Kind::LoadFast, 1}}), {Value::integer(1)}, 0, "LOAD_FAST",
       "unbound local 1"},
      {"slot out of range", node_function(1, {{Kind::StoreFast, 1}}), {}, 0, "STORE_FAST",
       "local slot out of range"},
      {"constant index", node_function(0, {{Kind::LoadConst, 9}}), {}, 0, "LOAD_CONST",
       "constant index out of range"},
      {"not callable", node_function(0, {{Kind::LoadConst, 2}, {Kind::CallFunction, 0}}), {}, 3, "CALL_FUNCTION",
       "not callable: int"},
      {"no loop", node_function(0, {{Kind::PopBlock}}), {}, 0, "POP_BLOCK", "no open loop"},
      {"compare op", node_function(0, {{Kind::LoadConst, 0}, {Kind::DupTop}, {Kind::CompareOp, 10}}), {}, 4,
       "COMPARE_OP", "bad compare operation 10"},
      {"not iterable", node_function(0, {{Kind::LoadConst, 2}, {Kind::GetIter}}), {}, 3, "GET_ITER",
       "not iterable: int"},
      {"byte list item", node_function(0, {{Kind::LoadConst, 2}, {Kind::BuildList, 1}}), {}, 3, "BUILD_LIST",
       "byte value out of range"},
      {"step limit", node_function(0, {{Kind::JumpAbsolute, 0}}), {}, 0, "JUMP_ABSOLUTE", "step limit exceeded"},
  };
  for (const auto& c : cases) {
    Machine m;
    m.integer(0);
    m.str("a");
    m.integer(300);
    const int f = m.function_bytes(c.function);
    m.start(1000);
    try {
      m.call(f, c.args);
      ADD_FAILURE() << c.what << ": no fault";
    } catch (const RunFault& e) {
      EXPECT_EQ(e.offset, c.offset) << c.what;
      EXPECT_EQ(e.instruction, c.instruction) << c.what;
      EXPECT_EQ(e.reason, c.reason) << c.what;
      EXPECT_EQ(e.function, "ANONYMOUS @ 0") << c.what;
    }
  }
}

TEST(Interpreter, RecursionStopsAtTheCallDepthAndTheStackAtItsLimit) {
  Machine m;
  m.names = {"down"};
  const int self = m.function(0, {{Kind::LoadConst, 0}, {Kind::CallFunction, 0}, {Kind::ReturnValue}});
  Machine deep;
  const int c = deep.integer(1);
  std::vector<std::uint8_t> code{0};
  for (int k = 0; k < 65; ++k) code.insert(code.end(), {0x7C, 0x00, static_cast<std::uint8_t>(c)});
  const int f = deep.function_bytes(code);
  try {
    m.call(self);
    ADD_FAILURE() << "no fault";
  } catch (const RunFault& e) {
    EXPECT_EQ(e.reason, "stack overflow");
    EXPECT_EQ(e.function, "down");
    EXPECT_EQ(e.offset, 3u);
  }
  try {
    deep.call(f);
    ADD_FAILURE() << "no fault";
  } catch (const RunFault& e) {
    EXPECT_EQ(e.reason, "stack overflow");
    EXPECT_EQ(e.offset, 64u * 3);
  }
  // After a fault the interpreter runs again from a clean state.
  EXPECT_THROW(m.call(self), RunFault);
}

// The list takes its items' place: 64 items fill the stack, and the list
// built from them fits.
TEST(Interpreter, ListOfAFullStackIsBuilt) {
  Machine m;
  const int c = m.integer(7);
  std::vector<std::uint8_t> code{0};
  for (int k = 0; k < 64; ++k) code.insert(code.end(), {0x7C, 0x00, static_cast<std::uint8_t>(c)});
  const auto& build = isa::kind_info(Kind::BuildList);
  code.insert(code.end(), {build.kivo_op, 64, isa::kind_info(Kind::ReturnValue).kivo_op});
  const Value list = m.call(m.function_bytes(code));
  EXPECT_EQ(list.list_items(), std::vector<std::uint8_t>(64, 7));
}

TEST(Interpreter, PrintsWithTheSoftspaceRule) {
  Machine m;
  const int a = m.str("a");
  const int n = m.integer(-3);
  const int none = m.none();
  const int t = m.tuple({a, n, none});
  const int l = m.byte_list({1, 2});
  const int f = m.function(0, {{Kind::LoadConst, a}, {Kind::PrintItem}, {Kind::LoadConst, n}, {Kind::PrintItem},
                               {Kind::LoadConst, none}, {Kind::PrintItem}, {Kind::PrintNewLine},
                               {Kind::LoadConst, t}, {Kind::PrintItem},  // print(t, end='')
                               {Kind::LoadConst, l}, {Kind::PrintItem}, {Kind::PrintNewLine},
                               {Kind::LoadConst, none}, {Kind::ReturnValue}});
  m.call(f);
  EXPECT_EQ(m.console.text(), "a -3 None\n('a', -3, None) [1, 2]\n");
}

TEST(Interpreter, GlobalsKeepStoresAndDeletesUnbind) {
  Machine m;
  const auto [bump, drop] = counter_functions(m);
  EXPECT_EQ(m.call(bump).num(), 8);
  EXPECT_EQ(m.call(bump).num(), 9);
  m.call(drop);
  try {
    m.call(bump);
    ADD_FAILURE() << "no fault";
  } catch (const RunFault& e) {
    EXPECT_EQ(e.reason, "unbound global 0");
  }
}

// Code is decoded once per function, but runs as the bytes say: a jump may
// land inside another instruction's operand, a jump or slot that is never
// reached never faults, and the step limit counts exactly up to the end of
// the code. Constant 0 is 4.
TEST(Interpreter, DecodedCodeRunsByteForByte) {
  const std::uint8_t ret = isa::kind_info(Kind::ReturnValue).kivo_op;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> function;
    std::uint64_t max_steps;
    const char* outcome;  // the result's print form, or "fault at OFFSET (INSTRUCTION): REASON"
    std::uint64_t executed;
  };
  const Case cases[] = {
      // 6: LOAD_CONST with RETURN_VALUE as its operand's low byte, reached at 8.
      {"jump into an operand",
       node_function(0, {{Kind::LoadConst, 0}, {Kind::JumpAbsolute, 8}, {Kind::LoadConst, ret}}), 100, "4", 3},
      {"jump not taken, target outside",
       node_function(0, {{Kind::LoadConst, 0}, {Kind::JumpIfFalse, 400}, {Kind::ReturnValue}}), 100, "4", 3},
      {"slot out of range never reached",
       node_function(0, {{Kind::LoadConst, 0}, {Kind::ReturnValue}, {Kind::LoadFast, 9}}), 100, "4", 2},
      {"steps run out where the code ends", node_function(0, {{Kind::Nop}, {Kind::Nop}}), 2,
       "fault at 2 (end of code): code ends inside an instruction", 2},
      {"steps run out before the end", node_function(0, {{Kind::Nop}, {Kind::Nop}}), 1,
       "fault at 1 (NOP): step limit exceeded", 1},
      {"operand cut off after a jump into it",
       node_function(0, {{Kind::JumpAbsolute, 4}, {Kind::LoadConst, 0x7C00}}), 100,
       "fault at 4 (LOAD_CONST): code ends inside an instruction", 2},
  };
  for (const auto& c : cases) {
    Machine m;
    m.integer(4);
    const int f = m.function_bytes(c.function);
    m.start(c.max_steps);
    std::string outcome;
    try {
      outcome = m.form(m.call(f));
    } catch (const RunFault& e) {
      outcome = "fault at " + std::to_string(e.offset) + " (" + e.instruction + "): " + e.reason;
    }
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_EQ(m.interpreter().executed(), c.executed) << c.what;
  }
}

// Every instruction is traced before it runs, in the callee too, and an
// observer sees the same steps with the frames as they stand.
TEST(Interpreter, TraceAndObserverSeeEveryStep) {
  struct Steps : sim::StepObserver {
    explicit Steps(sim::Interpreter& i) : interp(i) {}
    void step(const sim::Function& fn, std::uint32_t offset) override {
      std::string frames;
      for (const auto& f : interp.frames()) frames += " " + f.fn->name + "@" + std::to_string(f.pc);
      seen.push_back(fn.name + " " + std::to_string(offset) + " |" + frames);
    }
    sim::Interpreter& interp;
    std::vector<std::string> seen;
  };
  Machine m;
  m.names = {"inner", "outer"};
  m.function(1, {{Kind::LoadFast, 0}, {Kind::ReturnValue}});
  m.function(0, {{Kind::LoadConst, 0}, {Kind::LoadConst, 2}, {Kind::CallFunction, 1}, {Kind::ReturnValue}});
  m.integer(9);
  m.start();
  std::FILE* trace = std::tmpfile();
  ASSERT_NE(trace, nullptr);
  m.interpreter().set_trace(trace);
  Steps steps(m.interpreter());
  m.interpreter().set_observer(&steps);
  EXPECT_EQ(m.call(1).num(), 9);
  std::rewind(trace);
  std::string text;
  for (int ch; (ch = std::fgetc(trace)) != EOF;) text += static_cast<char>(ch);
  std::fclose(trace);
  EXPECT_EQ(text,
            "outer 0 LOAD_CONST 0 |\n"
            "outer 3 LOAD_CONST 2 | <function inner>\n"
            "outer 6 CALL_FUNCTION 1 | 9\n"
            "inner 0 LOAD_FAST 0 |\n"
            "inner 2 RETURN_VALUE | 9\n"
            "outer 9 RETURN_VALUE | 9\n");
  EXPECT_EQ(steps.seen, (std::vector<std::string>{"outer 0 | outer@0", "outer 3 | outer@3", "outer 6 | outer@6",
                                                  "inner 0 | outer@9 inner@0", "inner 2 | outer@9 inner@2",
                                                  "outer 9 | outer@9"}));
}

// Two instructions may run as one step once their constants are loaded;
// the second run of each case takes that path where it can, and must count,
// fault and branch as single instructions do. Constants: 0 -> 4, 1 -> 0,
// 2 -> 'a'.
TEST(Interpreter, JoinedStepsCountFaultAndBranchAsSingleOnes) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> function;
    int arg;
    std::uint64_t max_steps;
    const char* outcome;  // as in DecodedCodeRunsByteForByte
    std::uint64_t executed;
  };
  const auto add = node_function(1, {{Kind::LoadFast, 0}, {Kind::LoadConst, 0}, {Kind::BinaryAdd}, {Kind::ReturnValue}});
  // 0 LOAD_FAST, 2 LOAD_CONST, 5 COMPARE_OP <, 7 JUMP_IF_TRUE to 14, 10 LOAD_CONST, 13 RETURN_VALUE, 14 ...
  const auto less = node_function(1, {{Kind::LoadFast, 0}, {Kind::LoadConst, 0}, {Kind::CompareOp, 0},
                                      {Kind::JumpIfTrue, 4}, {Kind::LoadConst, 1}, {Kind::ReturnValue},
                                      {Kind::LoadConst, 0}, {Kind::ReturnValue}});
  // 4 OP local `local` of f(x).
  const auto local_operand = [](Kind op, int local) {
    return node_function(2, {{Kind::LoadConst, 0}, {Kind::LoadFast, local}, {op}, {Kind::ReturnValue}});
  };
  const auto global_loop = node_function(1, {{Kind::LoadGlobal, 0}, {Kind::LoadConst, 0}, {Kind::BinaryAdd},
                                              {Kind::StoreGlobal, 0}, {Kind::JumpAbsolute, 0}});
  // Is x below constant 0 (4)? x from local 0, or constant 2 ("a") for a str: 0 the load, 3 LOAD_CONST,
  // 6 COMPARE_OP, 8 JUMP_IF_TRUE to 15, 11 POP_TOP, 12 JUMP_FORWARD to 20, 15 POP_TOP, 16 LOAD_CONST,
  // 19 RETURN_VALUE, 20 LOAD_FAST, 22 RETURN_VALUE. The NOP keeps the local's load apart.
#define KIVO_TEST_BELOW_TAIL                                                                               \
  {Kind::LoadConst, 0}, {Kind::CompareOp, 0}, {Kind::JumpIfTrue, 4}, {Kind::PopTop}, {Kind::JumpForward, 5}, \
      {Kind::PopTop}, {Kind::LoadConst, 0}, {Kind::ReturnValue}, {Kind::LoadFast, 0}, {Kind::ReturnValue}
  const auto top_below = node_function(1, {{Kind::LoadFast, 0}, {Kind::Nop}, KIVO_TEST_BELOW_TAIL});
  const auto str_below = node_function(1, {{Kind::LoadConst, 2}, KIVO_TEST_BELOW_TAIL});
#undef KIVO_TEST_BELOW_TAIL
  // The last i of `for i in range(x)` (local 0 kept if none): 0 LOAD_CONST range, 3 LOAD_FAST, 5 CALL_FUNCTION,
  // 8 GET_ITER, 9 FOR_ITER to 17, 12 STORE_FAST, 14 JUMP_ABSOLUTE, 17 LOAD_FAST, 19 RETURN_VALUE.
  const auto last_of_range = node_function(1, {{Kind::LoadConst, 3}, {Kind::LoadFast, 0}, {Kind::CallFunction, 1},
                                               {Kind::GetIter}, {Kind::ForIter, 5}, {Kind::StoreFast, 0},
                                               {Kind::JumpAbsolute, 9}, {Kind::LoadFast, 0}, {Kind::ReturnValue}});
  // The same over range(4), and range("a").
  const auto last_of_range_4 = node_function(1, {{Kind::LoadConst, 3}, {Kind::LoadConst, 0}, {Kind::CallFunction, 1},
                                                 {Kind::GetIter}, {Kind::ForIter, 5}, {Kind::StoreFast, 0},
                                                 {Kind::JumpAbsolute, 10}, {Kind::LoadFast, 0}, {Kind::ReturnValue}});
  const auto range_of_str = node_function(1, {{Kind::LoadConst, 3}, {Kind::LoadConst, 2}, {Kind::CallFunction, 1},
                                              {Kind::GetIter}, {Kind::ReturnValue}});
  const Case cases[] = {
      {"add", add, 5, 100, "9", 4},
      {"steps run out between the two", add, 5, 1, "fault at 2 (LOAD_CONST): step limit exceeded", 1},
      {"steps run out after the two", add, 5, 2, "fault at 5 (INPLACE_ADD): step limit exceeded", 2},
      {"division by zero", node_function(1, {{Kind::LoadFast, 0}, {Kind::LoadConst, 1}, {Kind::BinaryDivide},
                                             {Kind::ReturnValue}}),
       5, 100, "fault at 5 (INPLACE_DIVIDE): division by zero", 3},
      {"modulo by zero", node_function(1, {{Kind::LoadFast, 0}, {Kind::LoadConst, 1}, {Kind::BinaryModulo},
                                           {Kind::ReturnValue}}),
       5, 100, "fault at 5 (INPLACE_MODULO): division by zero", 3},
      {"constant operand of each operation", node_function(1, {{Kind::LoadFast, 0}, {Kind::LoadConst, 0},
                                                               {Kind::BinarySubtract}, {Kind::LoadConst, 0},
                                                               {Kind::BinaryXor}, {Kind::LoadConst, 0},
                                                               {Kind::BinaryOr}, {Kind::ReturnValue}}),
       -9, 100, "-9", 8},
      {"str add into a local", node_function(1, {{Kind::LoadConst, 2}, {Kind::LoadConst, 2}, {Kind::BinaryAdd},
                                                 {Kind::StoreFast, 0}, {Kind::LoadFast, 0}, {Kind::ReturnValue}}),
       0, 100, "aa", 6},
      {"int sum into a local", node_function(1, {{Kind::LoadFast, 0}, {Kind::LoadFast, 0}, {Kind::BinaryMultiply},
                                                 {Kind::StoreFast, 0}, {Kind::LoadFast, 0}, {Kind::ReturnValue}}),
       300, 100, "24464", 6},
      {"branch taken", less, 3, 100, "4", 6},
      {"branch not taken", less, 7, 100, "0", 6},
      {"steps run out at the branch", less, 3, 3, "fault at 7 (JUMP_IF_TRUE): step limit exceeded", 3},
      {"steps run out at the comparison", less, 3, 2, "fault at 5 (COMPARE_OP): step limit exceeded", 2},
      {"comparison not made inline", node_function(1, {{Kind::LoadFast, 0}, {Kind::LoadConst, 0}, {Kind::CompareOp, 6},
                                                       {Kind::JumpIfTrue, 4}, {Kind::LoadConst, 1}, {Kind::ReturnValue},
                                                       {Kind::LoadConst, 0}, {Kind::ReturnValue}}),
       3, 100, "fault at 5 (COMPARE_OP): type mismatch: int in int", 3},
      {"store, drop and load", node_function(2, {{Kind::LoadFast, 0}, {Kind::StoreFast, 1}, {Kind::LoadFast, 1},
                                                 {Kind::PopTop}, {Kind::LoadFast, 1}, {Kind::ReturnValue}}),
       6, 100, "6", 6},
      {"load of an unbound local after a store", node_function(2, {{Kind::LoadFast, 0}, {Kind::StoreFast, 0},
                                                                   {Kind::LoadFast, 1}}),
       6, 100, "fault at 4 (LOAD_FAST): unbound local 1", 3},
      {"store and jump back until the steps run out", node_function(1, {{Kind::LoadFast, 0}, {Kind::StoreFast, 0},
                                                                        {Kind::JumpAbsolute, 0}}),
       6, 8, "fault at 4 (JUMP_ABSOLUTE): step limit exceeded", 8},
      // A local as an operation's operand: 0 LOAD_CONST, 3 LOAD_FAST, 5 the operation.
      {"local operand", local_operand(Kind::BinarySubtract, 0), 5, 100, "-1", 4},
      {"steps run out between load and operation", local_operand(Kind::BinarySubtract, 0), 5, 2,
       "fault at 5 (INPLACE_SUBTRACT): step limit exceeded", 2},
      {"modulo by a local 0", local_operand(Kind::BinaryModulo, 0), 0, 100,
       "fault at 5 (INPLACE_MODULO): division by zero", 3},
      {"unbound local operand", local_operand(Kind::BinaryAdd, 1), 5, 100, "fault at 3 (LOAD_FAST): unbound local 1", 2},
      // The constant's load not joined to the load before it: 0 LOAD_FAST, 2 NOP, 3 LOAD_CONST, 6 the operation.
      {"modulo by a constant 0", node_function(1, {{Kind::LoadFast, 0}, {Kind::Nop}, {Kind::LoadConst, 1},
                                                   {Kind::BinaryModulo}, {Kind::ReturnValue}}),
       5, 100, "fault at 6 (INPLACE_MODULO): division by zero", 4},
      // global 0 += 1 until the steps run out: 0 LOAD_GLOBAL, 3 LOAD_CONST, 6 INPLACE_ADD, 7 STORE_GLOBAL,
      // 10 JUMP_ABSOLUTE.
      {"steps run out between a global's constant and its operation", global_loop, 0, 2,
       "fault at 6 (INPLACE_ADD): step limit exceeded", 2},
      {"steps run out between a global's store and the jump", global_loop, 0, 14,
       "fault at 10 (JUMP_ABSOLUTE): step limit exceeded", 14},
      {"store a global with the jump's step left", global_loop, 0, 15, "fault at 0 (LOAD_GLOBAL): step limit exceeded",
       15},
      // The stack top against a constant: 0 LOAD_FAST, 2 NOP, 3 LOAD_CONST, 6 COMPARE_OP, 8 JUMP_IF_TRUE to 15,
      // 11 POP_TOP, 12 JUMP_FORWARD to 20, 15 POP_TOP, 16 LOAD_CONST, 19 RETURN_VALUE, 20 LOAD_FAST, 22 RETURN_VALUE.
      {"stack top below a constant", top_below, 3, 100, "4", 8},
      {"stack top not below a constant", top_below, 5, 100, "5", 9},
      {"stack top not an int", str_below, 0, 100, "fault at 6 (COMPARE_OP): type mismatch: str < int", 3},
      {"steps run out at the comparison after the constant", top_below, 3, 3,
       "fault at 6 (COMPARE_OP): step limit exceeded", 3},
      {"steps run out at the branch after the constant", top_below, 3, 4,
       "fault at 8 (JUMP_IF_TRUE): step limit exceeded", 4},
      {"steps run out at the jump after the drop", top_below, 5, 6, "fault at 12 (JUMP_FORWARD): step limit exceeded",
       6},
      {"steps run out at the return of a constant", top_below, 3, 7, "fault at 19 (RETURN_VALUE): step limit exceeded",
       7},
      {"range of a local", last_of_range, 5, 100, "4", 22},
      {"empty range of a local", last_of_range, 0, 100, "0", 7},
      {"range of a constant", last_of_range_4, 7, 100, "3", 19},
      {"range of a str", range_of_str, 0, 100, "fault at 6 (CALL_FUNCTION): type mismatch: range of str", 3},
      {"steps run out at the range's call", last_of_range, 5, 2, "fault at 5 (CALL_FUNCTION): step limit exceeded", 2},
      {"steps run out at the range's iterator", last_of_range, 5, 3, "fault at 8 (GET_ITER): step limit exceeded", 3},
  };
  for (const auto& c : cases) {
    Machine m;
    m.integer(4);
    m.integer(0);
    m.str("a");
    m.builtin(sim::builtin_number("range"));
    m.global(Machine::triple(TC_INT, 7));
    const int f = m.function_bytes(c.function);
    m.start();
    try {
      m.call(f, {Value::integer(c.arg)});
    } catch (const RunFault&) {
    }
    m.interpreter().set_max_steps(c.max_steps);
    const std::uint64_t before = m.interpreter().executed();
    std::string outcome;
    try {
      outcome = m.form(m.call(f, {Value::integer(c.arg)}));
    } catch (const RunFault& e) {
      outcome = "fault at " + std::to_string(e.offset) + " (" + e.instruction + "): " + e.reason;
    }
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_EQ(m.interpreter().executed() - before, c.executed) << c.what;
  }
}

// Interpreters sharing one program's decoded code (nodes running one image)
// keep their own globals and stacks: one's stores, loads of cached constants
// and faults do not reach another, and the counts add up over both.
TEST(Interpreter, SharedCodeKeepsEachInterpretersOwnState) {
  Machine m;
  const auto [bump, drop] = counter_functions(m);
  m.start(100000, true);
  const auto other = m.sharing();
  const Value bump_fn = m.program().constant(bump);
  EXPECT_EQ(m.call(bump).num(), 8);
  EXPECT_EQ(m.call(bump).num(), 9);
  EXPECT_EQ(other->call(bump_fn, {}).num(), 8);
  other->call(m.program().constant(drop), {});
  EXPECT_THROW(other->call(bump_fn, {}), RunFault);  // its global is unbound, not the first's
  EXPECT_EQ(m.call(bump).num(), 10);
  EXPECT_EQ(m.interpreter().executed(), 3u * 6);
  EXPECT_EQ(other->executed(), 6u + 3 + 1);

  // Both see the same counts: bump ran 3 + 2 times, its first instruction as often.
  for (const sim::Interpreter* interp : {&m.interpreter(), other.get()}) {
    const auto counts = interp->counts();
    std::uint64_t bump_calls = 0, bump_first = 0;
    for (const auto& c : counts)
      if (c.fn->offset == static_cast<std::uint16_t>(bump_fn.num())) {
        bump_calls = c.calls;
        bump_first = c.hits[0];
      }
    EXPECT_EQ(bump_calls, 5u);
    EXPECT_EQ(bump_first, 5u);
  }
}

// The slots are sized by the program's widest function: at the deepest call
// its locals and a full stack still fit, and one call more faults.
TEST(Interpreter, DeepestFrameHoldsTheWidestLocalsAndAFullStack) {
  Machine m;
  const int one = m.integer(1);
  const int self = one + 1;  // the function's own constant, added next
  std::vector<std::uint8_t> code = node_function(
      4, {{Kind::LoadFast, 0},           // 0
          {Kind::JumpIfFalse, 14},       // 2 -> 19, n stays on the stack
          {Kind::PopTop},                // 5
          {Kind::LoadConst, self},       // 6
          {Kind::LoadFast, 0},           // 9
          {Kind::LoadConst, one},        // 11
          {Kind::BinarySubtract},        // 14
          {Kind::CallFunction, 1},       // 15
          {Kind::ReturnValue}});         // 18
  // At n == 0, 63 more values fill the stack.
  const auto push = node_code({{Kind::LoadConst, one}});
  for (int k = 0; k < 63; ++k) code.insert(code.end(), push.begin(), push.end());
  const auto ret = node_code({{Kind::ReturnValue}});
  code.insert(code.end(), ret.begin(), ret.end());
  ASSERT_EQ(m.function_bytes(code), self);
  m.start();
  EXPECT_EQ(m.call(self, {Value::integer(15)}).num(), 1);  // 16 frames deep
  try {
    m.call(self, {Value::integer(16)});
    ADD_FAILURE() << "no fault";
  } catch (const RunFault& e) {
    EXPECT_EQ(e.reason, "stack overflow");
    EXPECT_EQ(e.offset, 15u);
  }
}

}  // namespace
}  // namespace kivo::test
