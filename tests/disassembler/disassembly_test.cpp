/*
 * Checks the disassembler's listings of function code. A first byte gives fast_space, then each
 * instruction is shown as its offset, its hex opcode, its name and its operand, and an operand cut
 * short by the end of the code is shown as far as it goes. A table test finds each of the sixty
 * known opcodes' widths. Parameterised cases check that Disassembly::to_list and list_code agree.
 * Other tests cover constant and global annotations, the padded dump form, and listing a
 * translated function once its jumps are resolved.
 */
#include "kivo_compiler/disassembler/disassembly.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "translator/fixtures.hpp"

namespace kivo::disassembler {
namespace {

using Lines = std::vector<std::string>;

// Empty dictionaries add no annotations, so list(code) is the plain listing.
Lines list(std::vector<std::uint8_t> code, const NameDict& globals = {},
           const NameDict& constants = {}) {
  return Disassembly(code, globals, constants).to_list();
}

TEST(ReverseTable, HasTheSixtyRowsWithTheirWidths) {
  // byte name width, shown opcode equal to the byte except for 55.
  const std::vector<std::tuple<int, std::string, int>> rows = {
      {1, "POP_TOP", 1}, {2, "ROT_TWO", 1}, {3, "ROT_THREE", 1}, {4, "DUP_TOP", 1},
      {5, "ROT_FOUR", 1}, {9, "NOP", 1}, {11, "UNARY_NEGATIVE", 1}, {12, "UNARY_NOT", 1},
      {15, "UNARY_INVERT", 1}, {19, "INPLACE_POWER", 1}, {20, "INPLACE_MULTIPLY", 1},
      {21, "INPLACE_DIVIDE", 1}, {22, "INPLACE_MODULO", 1}, {23, "INPLACE_ADD", 1},
      {24, "INPLACE_SUBTRACT", 1}, {25, "BINARY_SUBSCR", 1}, {30, "SLICE+0", 1},
      {31, "SLICE+1", 1}, {32, "SLICE+2", 1}, {33, "SLICE+3", 1}, {40, "STORE_SLICE+0", 1},
      {41, "STORE_SLICE+1", 1}, {42, "STORE_SLICE+2", 1}, {43, "STORE_SLICE+3", 1},
      {50, "DELETE_SLICE+0", 1}, {51, "DELETE_SLICE+1", 1}, {52, "DELETE_SLICE+2", 1},
      {53, "DELETE_SLICE+3", 1}, {55, "INPLACE_ADD", 1}, {60, "STORE_SUBSCR", 1},
      {61, "DELETE_SUBSCR", 1}, {62, "INPLACE_LSHIFT", 1}, {63, "INPLACE_RSHIFT", 1},
      {64, "INPLACE_AND", 1}, {65, "INPLACE_XOR", 1}, {66, "INPLACE_OR", 1},
      {68, "GET_ITER", 1}, {71, "PRINT_ITEM", 1}, {72, "PRINT_NEWLINE", 1},
      {80, "BREAK_LOOP", 1}, {83, "RETURN_VALUE", 1}, {87, "POP_BLOCK", 1},
      {98, "DELETE_GLOBAL", 2}, {99, "DUP_TOPX", 2}, {103, "BUILD_LIST", 2},
      {106, "COMPARE_OP", 2}, {110, "LOAD_FAST", 2}, {111, "STORE_FAST", 2},
      {112, "DELETE_FAST", 2}, {114, "JUMP_FORWARD", 3}, {115, "JUMP_IF_FALSE", 3},
      {116, "LOAD_GLOBAL", 3}, {117, "JUMP_ABSOLUTE", 3}, {120, "SETUP_LOOP", 3},
      {124, "LOAD_CONST", 3}, {125, "JUMP_IF_TRUE", 3}, {126, "STORE_GLOBAL", 3},
      {131, "CALL_FUNCTION", 3}, {144, "FOR_ITER", 3}, {0, "POP_JUMP_IF_FALSE", 8}};
  ASSERT_EQ(rows.size(), 60u);
  // The class's own table must hold exactly the sixty rows listed here.
  EXPECT_EQ(CLASS_NAME_DICT().size(), 60u);
  for (const auto& [byte, name, width] : rows) {
    // Decode the opcode followed by enough zero bytes, then one more
    // instruction: its offset shows the width used.
    std::vector<std::uint8_t> code(static_cast<std::size_t>(width) + 2, 0);
    // code[0] is the fast-space byte, so the opcode is listed at offset 0 and lines[0] is the
    // fast_space line.
    code[1] = static_cast<std::uint8_t>(byte);
    code[width + 1] = 83;
    auto lines = list(code);
    ASSERT_GE(lines.size(), 3u) << byte;
    char shown[8];
    // Byte 55 is shown with opcode 0x17, the INPLACE_ADD byte, so both bytes list alike.
    std::snprintf(shown, sizeof shown, "(0x%02X)", byte == 55 ? 23 : byte);
    // The text up to the first space after index 4 is the offset and the shown opcode, e.g. "0:
    // (0x17)"; the name is checked separately because operands follow it.
    EXPECT_EQ(lines[1].substr(0, lines[1].find(' ', 4)), "0: " + std::string(shown)) << byte;
    EXPECT_NE(lines[1].find(" " + name), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], std::to_string(width) + ": (0x53) RETURN_VALUE") << byte;
  }
}

struct Case {
  const char* name;
  std::vector<std::uint8_t> code;
  Lines lines;
};

class ToList : public testing::TestWithParam<Case> {};

TEST_P(ToList, ListsEveryInstruction) {
  EXPECT_EQ(list(GetParam().code), GetParam().lines);
  // list_code lists the same bytes without building a Disassembly; both must give identical lines.
  EXPECT_EQ(list_code(GetParam().code, {}), GetParam().lines);  // the direct listing agrees
}

// Word operands are read high byte first: 0, 4 gives 4, 1, 5 gives 1*256+5 = 261, and 0xFF, 0xFD
// gives 65533, shown unsigned. COMPARE_OP 4 and 7 have names, while 11 and 12 show BAD. Byte 0
// takes seven operand bytes, shown between colons. An unknown byte takes one byte and shows
// UNKNOWN. One byte of code gives only the fast_space line, and no bytes give no lines.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ToList,
    testing::Values(
        Case{"load_and_return",
             {1, 110, 0, 124, 0, 5, 83},
             {"fast_space=1", "0: (0x6E) LOAD_FAST 0", "2: (0x7C) LOAD_CONST 5",
              "5: (0x53) RETURN_VALUE"}},
        Case{"pop_and_branch",
             {0, 9, 125, 0, 4, 1, 117, 1, 5, 1},
             {"fast_space=0", "0: (0x09) NOP", "1: (0x7D) JUMP_IF_TRUE 4", "4: (0x01) POP_TOP",
              "5: (0x75) JUMP_ABSOLUTE 261", "8: (0x01) POP_TOP"}},
        Case{"branch_or_pop",
             {2, 115, 0, 3, 1},
             {"fast_space=2", "0: (0x73) JUMP_IF_FALSE 3", "3: (0x01) POP_TOP"}},
        Case{"add_forms",
             {0, 23, 55},
             {"fast_space=0", "0: (0x17) INPLACE_ADD", "1: (0x17) INPLACE_ADD"}},
        Case{"negative_distance_unsigned",
             {0, 114, 0xFF, 0xFD},
             {"fast_space=0", "0: (0x72) JUMP_FORWARD 65533"}},
        Case{"compare_names",
             {0, 106, 4, 106, 7, 106, 11, 106, 12},
             {"fast_space=0", "0: (0x6A) COMPARE_OP 4 (>)", "2: (0x6A) COMPARE_OP 7 (not in)",
              "4: (0x6A) COMPARE_OP 11 (BAD)", "6: (0x6A) COMPARE_OP 12 (BAD)"}},
        Case{"fast_space_only", {7}, {"fast_space=7"}},
        Case{"empty", {}, {}},
        Case{"byte_zero", {0, 0, 1, 2, 3, 4, 5, 6, 7, 83},
             {"fast_space=0", "0: (0x00) POP_JUMP_IF_FALSE :01 02 03 04 05 06 07:",
              "8: (0x53) RETURN_VALUE"}},
        // Input that ends inside an operand is shown as far as it goes.
        Case{"byte_zero_cut_off", {0, 0, 1, 2}, {"fast_space=0", "0: (0x00) POP_JUMP_IF_FALSE :01 02:"}},
        Case{"word_operand_cut_off", {0, 124, 1}, {"fast_space=0", "0: (0x7C) LOAD_CONST :01:"}},
        Case{"byte_operand_cut_off", {0, 110}, {"fast_space=0", "0: (0x6E) LOAD_FAST ::"}},
        Case{"compare_cut_off", {0, 106}, {"fast_space=0", "0: (0x6A) COMPARE_OP ::"}},
        Case{"unknown_byte", {0, 200, 83},
             {"fast_space=0", "0: (0xC8) UNKNOWN", "1: (0x53) RETURN_VALUE"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dictionaries, AnnotateConstantsAndGlobalsWhenGiven) {
  // In order: fast_space 1, LOAD_FAST 0, LOAD_CONST 5, LOAD_GLOBAL 2, DELETE_GLOBAL 2 with a
  // one-byte operand, LOAD_CONST 6 and RETURN_VALUE.
  const std::vector<std::uint8_t> code = {1, 110, 0, 124, 0, 5, 116, 0, 2, 98, 2, 124, 0, 6, 83};
  // When a constants dictionary is given, an index missing from it shows (?). Without a globals
  // dictionary, global operands stay bare.
  EXPECT_EQ(list(code, {}, {{5, "7"}}),
            (Lines{"fast_space=1", "0: (0x6E) LOAD_FAST 0", "2: (0x7C) LOAD_CONST 5 (7)",
                   "5: (0x74) LOAD_GLOBAL 2", "8: (0x62) DELETE_GLOBAL 2",
                   "10: (0x7C) LOAD_CONST 6 (?)", "13: (0x53) RETURN_VALUE"}));
  // With only globals given, constants carry no annotation at all, not even (?).
  EXPECT_EQ(list(code, {{2, "counter"}}, {}),
            (Lines{"fast_space=1", "0: (0x6E) LOAD_FAST 0", "2: (0x7C) LOAD_CONST 5",
                   "5: (0x74) LOAD_GLOBAL 2 (counter)", "8: (0x62) DELETE_GLOBAL 2 (counter)",
                   "10: (0x7C) LOAD_CONST 6", "13: (0x53) RETURN_VALUE"}));
  // An empty dictionary is no dictionary.
  EXPECT_EQ(list(code, {}, {}), list(code));
  // A constant's text is shown whole, however long.
  const std::string text = "blob-str @ 0 (b'" + std::string(290, 'x') + "\\x01')";
  // Neither the 300-character global name nor the long constant text is cut short.
  EXPECT_EQ(list(code, {{2, std::string(300, 'g')}}, {{5, text}})[2], "2: (0x7C) LOAD_CONST 5 (" + text + ")");
  EXPECT_EQ(list(code, {{2, std::string(300, 'g')}}, {{5, text}})[3],
            "5: (0x74) LOAD_GLOBAL 2 (" + std::string(300, 'g') + ")");

  // Texts in index order list as the same map does: an index past them has
  // none, and a text shows up to a zero byte, as printf's %s does.
  const std::vector<std::string_view> texts = {"a", "b", "c", "d", "e", std::string_view("7\0x", 3)};
  NameDict dict;
  for (std::size_t k = 0; k < texts.size(); ++k) dict[static_cast<int>(k)] = std::string(texts[k]);
  EXPECT_EQ(list_code(code, texts), list(code, {}, dict));
  EXPECT_EQ(list_code(code, texts)[2], "2: (0x7C) LOAD_CONST 5 (7)");
  EXPECT_EQ(list_code(code, texts)[5], "10: (0x7C) LOAD_CONST 6 (?)");
}

TEST(Dump, PadsOffsetAndName) {
  std::ostringstream out;
  // The offset is right-aligned in five columns and the name padded to 20, then a space and the
  // operand when there is one, so RETURN_VALUE keeps its trailing spaces.
  Disassembly({1, 110, 0, 124, 0, 5, 83}).dump(out);
  EXPECT_EQ(out.str(),
            "fast_space=1\n"
            "    0 (0x6E) LOAD_FAST            0\n"
            "    2 (0x7C) LOAD_CONST           5\n"
            "    5 (0x53) RETURN_VALUE        \n");
}

TEST(FunctionForm, ListsTheCompiledFunctionAfterItsHeader) {
  using test::Row;
  // The JUMP_IF_FALSE_OR_POP row is listed below as JUMP_IF_FALSE followed by POP_TOP.
  auto f = test::translate({{"2", 0, "LOAD_FAST", "0", "a"}, {"", 2, "JUMP_IF_FALSE_OR_POP", "6"},
                            {"", 4, "LOAD_FAST", "1", "b"}, {"", 6, "RETURN_VALUE"}},
                           2, "both");
  // Not in the image: its jump was never resolved.
  EXPECT_THROW(Disassembly{*f}, KivoscriptException);
  test::FakeBuilder b;
  // Once FakeBuilder has scanned the function, its jump is resolved and it can be listed; the
  // listing opens with the function's name line.
  b.scan(*f);
  EXPECT_EQ(Disassembly(*f).to_list(),
            (Lines{"both():", "fast_space=2", "0: (0x6E) LOAD_FAST 0", "2: (0x73) JUMP_IF_FALSE 3",
                   "5: (0x01) POP_TOP", "6: (0x6E) LOAD_FAST 1", "8: (0x53) RETURN_VALUE"}));
}

}  // namespace
}  // namespace kivo::disassembler
