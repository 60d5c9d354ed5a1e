// The node code verifier: translated functions pass, broken ones are named
// with the instruction at fault.
#include "kivo_compiler/isa/verifier.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"

using namespace kivo::isa;

namespace {

// "6E00 7C0002" -> bytes; spaces are for reading only.
std::vector<std::uint8_t> hex(const std::string& text) {
  // Spaces are dropped first so that pairs are taken across the whole digit string. A trailing odd
  // digit is ignored because the loop needs two digits, and empty text gives no bytes; for example
  // "6E00 7C0002" becomes 5 bytes.
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

struct Code {
  std::string bytes;  // fast-space byte, then the node code
  // The first count is the image's constants and the second its globals, as the range messages
  // below show with {1, 0} and {0, 2}.
  TableSizes tables;
  // Left empty, no argument count is checked; when set, it is compared with the fast-space size.
  std::optional<unsigned> arguments = std::nullopt;
};

// Every function is built with the name f, which is why each expected message says function f.
Verdict verify(const Code& c) {
  auto f = FunctionCode::from_image_bytes("f", hex(c.bytes));
  f.arguments = c.arguments;
  return verify_function(f, c.tables);
}

}  // namespace

TEST(Verifier, TranslatedFunctionsPass) {
  struct Case {
    const char* what;
    Code code;
    unsigned max_stack;
  };
  // Each case gives its source in what, then the bytes with their table sizes, then the maximum
  // stack depth the verdict must report.
  const std::vector<Case> cases = {
      {"if x > 1: y = 1 / else: y = 2 / return y (pop-and-branch, forward jump)",
       {"02 6E00 7C0000 6A04 7D0004 01 750017 01 7C0000 6F01 720005 7C0001 6F01 6E01 53", {2, 0}, 1},
       2},
      {"for i in range(n): t += i (loop block, FOR_ITER, backward jump)",
       {"03 7C0002 6F01 780021 7C0005 6E00 830001 44 90000C 6F02 6E01 6E02 17 6F01 750011 57 6E01 53",
        {6, 0}, 1},
       3},
      {"return a and b (branch-or-pop)", {"02 6E00 730003 01 6E01 53", {2, 0}, 2}, 1},
      {"return 'hello' (smallest image)", {"00 7C0001 53", {2, 0}, 0}, 1},
      {"a[i] += 1 (DUP_TOPX, ROT_THREE, STORE_SUBSCR)",
       {"02 6E00 6E01 6302 19 7C0000 17 03 3C 7C0001 53", {2, 0}, 2}, 4},
      {"return a[1:] (slice)", {"01 6E00 7C0000 1F 53", {1, 0}, 1}, 2},
      {"native stub: call(symbol, a, b)", {"02 7C0000 7C0001 6E00 6E01 830003 53", {2, 0}, 2}, 4},
      {"for c in s: return c (iterator below the return value)",
       {"02 780012 6E00 44 900008 6F01 6E01 53 750006 57 7C0000 53", {1, 0}, 1}, 2},
      {"while x: break (BREAK_LOOP leaves the loop at its exit)",
       {"01 780012 6E00 7D0004 01 750011 01 50 750003 57 7C0000 53", {1, 0}, 1}, 1},
  };
  for (const auto& c : cases) {
    const Verdict v = verify(c.code);
    // The text after << is built only when the check fails, so problem is dereferenced only when
    // it is set.
    EXPECT_FALSE(v.problem) << c.what << ": " << v.problem->message();
    // Beyond passing, each case also fixes the stack depth the verdict reports.
    EXPECT_EQ(v.max_stack, c.max_stack) << c.what;
  }
}

TEST(Verifier, BrokenFunctionsAreRejectedWithTheirFault) {
  struct Case {
    Code code;
    const char* message;
  };
  // Offsets in the messages count from the first node code byte, not the fast-space byte. In "00
  // 7C0000 750010 53" the code is 3 + 3 + 1 = 7 bytes long.
  const std::string at = "invalid node code in function f at offset ";
  // Only the first fault of each function is reported. In the JUMP_FORWARD case the instruction at
  // 3 ends at 6, and 6 + 65529 = 65535 is reported as target -1.
  const std::vector<Case> cases = {
      {{"00 7C0000 750010 53", {1, 0}},
       "3 (JUMP_ABSOLUTE 16): jump target 16 is outside the function (its code is 7 bytes)"},
      {{"00 7C0000 72FFF9 53", {1, 0}},
       "3 (JUMP_FORWARD 65529): jump target -1 is outside the function (its code is 7 bytes)"},
      {{"00 7C0000 750001 53", {1, 0}},
       "3 (JUMP_ABSOLUTE 1): jump target 1 is inside the instruction at offset 0, not at an "
       "instruction start"},
      {{"00 7C0000 7D0001 7C0000 53", {2, 0}},
       "3 (JUMP_IF_TRUE 1): jump target 7 is inside the instruction at offset 6, not at an "
       "instruction start"},
      {{"01 780009 6E00 44 900002 57 7C0000 53", {1, 0}},
       "6 (FOR_ITER 2): jump target 11 is inside the instruction at offset 10, not at an "
       "instruction start"},
      {{"01 6E00 7D0003 7C0000 53", {1, 0}},
       "8 (RETURN_VALUE): the stack depth differs between paths into it: 1 value from offset 2, "
       "2 values from offset 5"},
      {{"00 7C0000 17 53", {1, 0}},
       "3 (INPLACE_ADD): stack underflow: it needs 2 values, the stack holds 1"},
      {{"00 53", {0, 0}}, "0 (RETURN_VALUE): stack underflow: it needs 1 value, the stack holds 0"},
      {{"00 7C0000 7C0000 53", {1, 0}},
       "6 (RETURN_VALUE): the stack holds 1 value below the return value besides the iterators of "
       "open loops"},
      {{"01 780009 6E00 7C0000 53 57", {1, 0}},
       "8 (RETURN_VALUE): the stack holds 1 value below the return value besides the iterators of "
       "open loops"},
      {{"00 57 7C0000 53", {1, 0}}, "0 (POP_BLOCK): POP_BLOCK without an open SETUP_LOOP"},
      {{"00 50 7C0000 53", {1, 0}}, "0 (BREAK_LOOP): BREAK_LOOP outside a loop"},
      {{"01 78000A 6E00 44 57 7C0000 53", {1, 0}},
       "6 (POP_BLOCK): the stack holds 1 value where the SETUP_LOOP at offset 0 left 0"},
      {{"01 6E00 780009 7D0001 50 53", {0, 0}},
       "9 (RETURN_VALUE): the open loops differ between paths into it (from offset 5 and from "
       "offset 8)"},
      {{"00 7C0001 53", {1, 0}},
       "0 (LOAD_CONST 1): constant index 1 is out of range (the image has 1 constant)"},
      {{"00 740002 53", {0, 2}},
       "0 (LOAD_GLOBAL 2): global index 2 is out of range (the image has 2 globals)"},
      {{"00 7C0000 7E0000 7C0000 53", {1, 0}},
       "3 (STORE_GLOBAL 0): global index 0 is out of range (the image has 0 globals)"},
      {{"00 6205 7C0000 53", {1, 3}},
       "0 (DELETE_GLOBAL 5): global index 5 is out of range (the image has 3 globals)"},
      {{"02 6E02 53", {0, 0}}, "0 (LOAD_FAST 2): local slot 2 is outside the fast space of 2 slots"},
      {{"00 7C0000 6F00 7C0000 53", {1, 0}},
       "3 (STORE_FAST 0): local slot 0 is outside the fast space of 0 slots"},
      {{"00 7C0000 7C0000 6A0A 53", {1, 0}}, "6 (COMPARE_OP 10): unknown comparison 10"},
      {{"00 7C0000 7C0000 38 53", {1, 0}}, "6 (opcode 56): unknown opcode"},
      {{"00 7C0000 7C0000 37 53", {1, 0}}, "6 (opcode 55): unknown opcode"},
      {{"00 00 0004 01 750000 01", {0, 0}}, "0 (opcode 0): unknown opcode"},
      {{"00 7C00", {1, 0}},
       "0 (LOAD_CONST): its operand is cut off by the end of the code (2 operand bytes needed, 1 "
       "left)"},
      {{"01 6E00 6E", {0, 0}},
       "2 (LOAD_FAST): its operand is cut off by the end of the code (1 operand byte needed, 0 "
       "left)"},
      {{"00 7C0000 01", {1, 0}}, "3 (POP_TOP): execution runs past the end of the function"},
  };
  for (const auto& c : cases) {
    const Verdict v = verify(c.code);
    // ASSERT ends the test at a case that passed, before problem is dereferenced on the next line.
    ASSERT_TRUE(v.problem) << c.code.bytes;
    EXPECT_EQ(v.problem->message(), at + c.message);
  }
}

TEST(Verifier, WholeFunctionFaultsNameOnlyTheFunction) {
  struct Case {
    Code code;
    const char* message;
  };
  // A lone fast-space byte and no bytes at all both count as having no code.
  const std::vector<Case> cases = {
      {{"01 6E00 53", {0, 0}, 2u}, "its fast space of 1 slot does not hold its 2 arguments"},
      {{"00", {0, 0}}, "it has no code"},
      {{"", {0, 0}}, "it has no code"},
  };
  for (const auto& c : cases) {
    const Verdict v = verify(c.code);
    ASSERT_TRUE(v.problem) << c.code.bytes;
    // These faults concern the whole function, so the problem has no offset and the message names
    // only the function.
    EXPECT_FALSE(v.problem->offset);
    EXPECT_EQ(v.problem->message(), std::string("invalid node code in function f: ") + c.message);
  }
}

TEST(Verifier, ImageListsTheFirstProblemOfEachFunction) {
  std::vector<FunctionCode> functions = {
      FunctionCode::from_image_bytes("good", hex("00 7C0000 53")),
      FunctionCode::from_image_bytes("bad1", hex("00 7C0009 01 53")),
      FunctionCode::from_image_bytes("bad2", hex("00 53")),
  };
  // The result holds one problem per failing function, in input order; a passing function adds
  // none.
  const auto problems = verify_image(functions, {1, 0});
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].function, "bad1");
  // Besides the message, a problem carries the function name, the offset and the instruction text
  // as separate fields.
  EXPECT_EQ(problems[0].offset, 0u);
  EXPECT_EQ(problems[0].instruction, "LOAD_CONST 9");
  EXPECT_EQ(problems[1].function, "bad2");
}

// Loops of every kind the translator takes, through the real compiler: the
// image is written only when every function passed.
TEST(Verifier, CompiledLoopsPassOnTheirWayIntoTheImage) {
  using namespace kivo::test;
  TempDir dir;
  // The docstring's API line declares the four functions. The bodies cover for-else, continue,
  // break under or, while with and not, a return inside a loop, and nested loops over a slice.
  write_file(dir / "loops.py",
             "\"\"\"API: find, total, count_down, pairs\"\"\"\n"
             "def find(s, c):\n"
             "    i = 0\n"
             "    for x in s:\n"
             "        if x == c:\n"
             "            return i\n"
             "        i += 1\n"
             "    else:\n"
             "        i = -1\n"
             "    return i\n"
             "def total(n):\n"
             "    t = 0\n"
             "    for i in range(n):\n"
             "        if i % 3 == 0:\n"
             "            continue\n"
             "        if t > 100 or i > 50:\n"
             "            break\n"
             "        t += i\n"
             "    return t\n"
             "def count_down(n):\n"
             "    while n > 0 and not n == 7:\n"
             "        n -= 1\n"
             "        if n == 3:\n"
             "            return n\n"
             "    print(n, 'left')\n"
             "    return n\n"
             "def pairs(s):\n"
             "    k = 0\n"
             "    for a in s:\n"
             "        for b in s[1:]:\n"
             "            if a == b:\n"
             "                return a\n"
             "            k = k + 1\n"
             "    return k\n");
  // The generator runs inside the temporary directory with the source name as its argument, so
  // loops.kvi is looked for beside it.
  const RunResult r = run({program("kvi_generator").string(), "loops.py"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // Both exit status 0 and the written image are required.
  EXPECT_TRUE(std::filesystem::exists(dir / "loops.kvi")) << r.err;
}
