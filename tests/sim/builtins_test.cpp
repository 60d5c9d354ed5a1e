/*
 * Runs simulator built-ins through small hand-built functions on a Machine and checks their
 * results, their faults and their hand-offs to the device log. BuiltinCall and the range loop
 * register constants on the Machine first, then assemble bytecode from node_code pieces behind a
 * leading byte and call the function. The I, S, Bo and N helpers defer making a constant until a
 * Machine exists. The file also checks that sim::Random repeats for equal seeds and that every row
 * of builtins.def reaches the handler it names.
 */
#include <gtest/gtest.h>

#include "sim/machine_fixture.hpp"

namespace kivo::test {
namespace {

using isa::Kind;
using sim::RunFault;

// Calls one built-in through CALL_FUNCTION with the given constants as
// arguments; the result's print form, or "fault: REASON".
class BuiltinCall {
 public:
  // Each argument maker runs against this Machine, so its constant index is valid here; the
  // constants exist before any LoadConst that names them is encoded.
  std::string operator()(const std::string& name, std::vector<std::function<int(Machine&)>> args) {
    Machine m;
    const int b = m.builtin(sim::builtin_number(name));
    std::vector<int> consts;
    for (auto& a : args) consts.push_back(a(m));
    // The leading byte matches the number of local slots the code stores to: none here, two in the
    // range test.
    std::vector<std::uint8_t> code{0};
    auto add = [&](const std::vector<std::uint8_t>& c) { code.insert(code.end(), c.begin(), c.end()); };
    add(node_code({{Kind::LoadConst, b}}));
    for (int c : consts) add(node_code({{Kind::LoadConst, c}}));
    add(node_code({{Kind::CallFunction, static_cast<int>(consts.size())}, {Kind::ReturnValue}}));
    const int f = m.function_bytes(code);
    try {
      const sim::Value r = m.call(f);
      // The "str:" prefix separates a Str result from an int with the same print form, such as
      // str(-12) from -12.
      return (r.is(sim::Kind::Str) ? "str:" : "") + m.form(r);
    } catch (const RunFault& e) {
      // A fault comes back as text, so fault cases share the table with ordinary results.
      return "fault: " + e.reason;
    }
  }
};

// A lambda is returned because the constant can only be made once a Machine exists inside
// BuiltinCall.
std::function<int(Machine&)> I(int v) {
  return [v](Machine& m) { return m.integer(v); };
}
std::function<int(Machine&)> S(std::string s) {
  return [s](Machine& m) { return m.str(s); };
}
std::function<int(Machine&)> Bo(bool b) {
  return [b](Machine& m) { return m.boolean(b); };
}
std::function<int(Machine&)> N() {
  return [](Machine& m) { return m.none(); };
}

TEST(Builtins, ComputedBuiltins) {
  BuiltinCall call;
  struct Case {
    const char* name;
    std::vector<std::function<int(Machine&)>> args;
    const char* expected;
  };
  // int("70000") gives 4464 because the value wraps to 16 bits: 70000 - 65536 = 4464. Surrounding
  // spaces and a plus sign are accepted, while hex, an empty string and a bare sign fault. chr
  // accepts only 0 to 255.
  const Case cases[] = {
      {"len", {S("abc")}, "3"},
      {"len", {I(3)}, "fault: type mismatch: len of int"},
      {"str", {I(-12)}, "str:-12"},
      {"str", {Bo(true)}, "str:True"},
      {"str", {S("x y")}, "str:x y"},
      {"int", {S(" -42 ")}, "-42"},
      {"int", {S("+7")}, "7"},
      {"int", {S("70000")}, "4464"},
      {"int", {Bo(true)}, "1"},
      {"int", {S("0x10")}, "fault: invalid literal for int()"},
      {"int", {S("")}, "fault: invalid literal for int()"},
      {"int", {S("-")}, "fault: invalid literal for int()"},
      {"int", {N()}, "fault: type mismatch: int of None"},
      {"chr", {I(65)}, "str:A"},
      {"chr", {I(256)}, "fault: value out of range"},
      {"chr", {I(-1)}, "fault: value out of range"},
      {"ord", {S("A")}, "65"},
      {"ord", {S("\xff")}, "255"},
      {"ord", {S("AB")}, "fault: expected a one-byte str"},
      {"ord", {I(1)}, "fault: type mismatch: ord of int"},
      {"type", {N()}, "0"},
      {"type", {I(1)}, "1"},
      {"type", {S("")}, "2"},
      {"type", {Bo(false)}, "5"},
      {"range", {I(3)}, "<iterator>"},
      {"range", {I(1), I(2), I(0)}, "fault: range step is zero"},
      {"range", {}, "fault: wrong number of arguments"},
      {"len", {S("a"), S("b")}, "fault: wrong number of arguments"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.expected) << c.name;
}

TEST(Builtins, RangesCountInEveryDirection) {
  struct Case {
    std::vector<int> args;
    const char* items;
  };
  // Step -3 from 10 toward 0 gives 10,7,4,1, while a negative count or a start past the stop
  // yields nothing, leaving s empty.
  const Case cases[] = {
      {{4}, "0,1,2,3,"}, {{-2}, ""}, {{2, 5}, "2,3,4,"}, {{5, 2}, ""}, {{10, 0, -3}, "10,7,4,1,"}, {{0, 7, 3}, "0,3,6,"},
  };
  for (const auto& c : cases) {
    Machine m;
    const int range = m.builtin(sim::builtin_number("range"));
    std::vector<int> consts;
    for (int a : c.args) consts.push_back(m.integer(a));
    const int empty = m.str("");
    const int comma = m.str(",");
    // s = ''; for i in range(...): s = s + str(i) + ','; return s
    const int str_ = m.builtin(sim::builtin_number("str"));
    // Local 0 holds s and local 1 holds i.
    std::vector<std::uint8_t> code{2};
    auto add = [&](std::initializer_list<Op> ops) {
      const auto b = node_code(ops);
      code.insert(code.end(), b.begin(), b.end());
    };
    add({{Kind::LoadConst, empty}, {Kind::StoreFast, 0}, {Kind::LoadConst, range}});
    for (int k : consts) add({{Kind::LoadConst, k}});
    add({{Kind::CallFunction, static_cast<int>(consts.size())}, {Kind::GetIter}});
    // The leading byte is not part of the body, so size minus one is the body offset where ForIter
    // starts; JumpAbsolute returns there on every pass.
    const int loop = static_cast<int>(code.size()) - 1;
    add({{Kind::ForIter, 22}, {Kind::StoreFast, 1}, {Kind::LoadFast, 0}, {Kind::LoadConst, str_}, {Kind::LoadFast, 1},
         {Kind::CallFunction, 1}, {Kind::BinaryAdd}, {Kind::LoadConst, comma}, {Kind::BinaryAdd},
         {Kind::StoreFast, 0}, {Kind::JumpAbsolute, loop}, {Kind::LoadFast, 0}, {Kind::ReturnValue}});
    const int f = m.function_bytes(code);
    EXPECT_EQ(m.call(f).str_bytes(), c.items);
  }
}

TEST(Builtins, RandomIsSeededAndDevicesGetTheRest) {
  sim::Random a(1), b(1), c(2);
  std::vector<int> xs;
  for (int k = 0; k < 5; ++k) {
    const int x = a.next();
    xs.push_back(x);
    EXPECT_EQ(x, b.next());
    EXPECT_GE(x, -32768);
    EXPECT_LE(x, 32767);
  }
  // x = 1: 1 ^ (1 << 13) = 8193; ^ (8193 >> 17) = 8193; ^ (8193 << 5) = 270369, low 16 bits 8225.
  EXPECT_EQ(xs[0], 8225);
  // A different seed gives a different five-value sequence.
  EXPECT_NE(xs, (std::vector<int>{c.next(), c.next(), c.next(), c.next(), c.next()}));
  // Seed 0 must give the same first value as seed 1, 8225.
  EXPECT_EQ(sim::Random(0).next(), sim::Random(1).next());

  Machine m;
  const int wp = m.builtin(sim::builtin_number("writePin"));
  const int five = m.integer(5);
  const int t = m.boolean(true);
  // writePin is handed to the devices, which log it as name/argument-count, and the call returns
  // None.
  const int f = m.function(0, {{Kind::LoadConst, wp}, {Kind::LoadConst, five}, {Kind::LoadConst, t},
                               {Kind::CallFunction, 2}, {Kind::ReturnValue}});
  EXPECT_TRUE(m.call(f).is(sim::Kind::None));
  EXPECT_EQ(m.devices.calls, std::vector<std::string>{"writePin/2"});
}

// Each row of the table reaches the handler its last column names: the
// simulator's own built-ins answer without the devices, every other one is
// handed to them under its own name.
TEST(Builtins, EveryRowReachesItsHandler) {
  struct Row {
    std::string_view name, handler;
  };
  // Each KIVO_BUILTIN row of builtins.def expands to a name/handler pair, so this list follows the
  // table row for row.
  const Row rows[] = {
#define KIVO_BUILTIN(name, number, kind, result, group, least, most, handler) {#name, #handler},
#include "kivo_compiler/isa/builtins.def"
#undef KIVO_BUILTIN
  };
  // Equal counts ensure the expansion kept every entry of BUILTINS.
  ASSERT_EQ(std::size(rows), std::size(BUILTINS));
  for (const Row& r : rows) {
    const BuiltinRow* row = builtin_row(r.name);
    ASSERT_NE(row, nullptr) << r.name;
    Machine m;
    const int b = m.builtin(row->number);
    // One argument where one is needed: a one-byte str for len and ord, else 65.
    const int arg = r.name == "len" || r.name == "ord" ? m.str("a") : m.integer(65);
    // The least argument count is used, so a built-in that needs no arguments is called with none.
    const int n = row->args.least;
    std::vector<std::uint8_t> code = node_function(0, {{Kind::LoadConst, b}});
    for (int k = 0; k < n; ++k) {
      const auto load = node_code({{Kind::LoadConst, arg}});
      code.insert(code.end(), load.begin(), load.end());
    }
    const auto call = node_code({{Kind::CallFunction, n}, {Kind::ReturnValue}});
    code.insert(code.end(), call.begin(), call.end());
    m.call(m.function_bytes(code));
    // A device or stub handler must log exactly one name/count entry; any other handler must leave
    // the device log empty.
    const bool to_devices = r.handler == "device" || r.handler == "stub";
    EXPECT_EQ(m.devices.calls, to_devices ? std::vector<std::string>{std::string(r.name) + "/" + std::to_string(n)}
                                          : std::vector<std::string>{})
        << r.name;
  }
}

}  // namespace
}  // namespace kivo::test
