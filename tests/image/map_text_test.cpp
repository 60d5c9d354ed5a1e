// Layout of the map file sections and the finder listing, from plain records.
#include <gtest/gtest.h>

#include "kivo_compiler/image/map_text.hpp"

namespace kivo::image {
namespace {

// Every field is exactly 40 characters: shorter names are padded with spaces on the right. Longer
// ones keep their first 19 and last 18 characters around "...", so the 45-character name loses its
// middle 7 and the 46-character one its middle 8.
TEST(MapText, NameFieldKeepsFortyCharactersAndShortensLongerNames) {
  const std::string forty(40, 'x');
  const std::string forty_five = "abcdefghijklmnopqrs_MIDDLE__0123456789abcdefgh";  // 46
  struct Case {
    std::string name, field;
  } cases[] = {
      {"short", "short" + std::string(35, ' ')},
      {forty, forty},
      {std::string(19, 'a') + "1234567" + std::string(18, 'b') + "z",
       std::string(19, 'a') + "..." + std::string(17, 'b') + "z"},
      {forty_five, forty_five.substr(0, 19) + "..." + forty_five.substr(forty_five.size() - 18)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_name_field(c.name), c.field) << c.name;
    EXPECT_EQ(map_name_field(c.name).size(), 40u);
  }
}

// The header row is not given. It is the total minus the other five parts: 982 − (4 + 7 + 8 + 6 +
// 5) = 952. Each row is 20 characters, the width of the rules, with the number right-aligned.
TEST(MapText, SizeSummaryDerivesHeaderFromTheTotal) {
  MapSizes s;
  s.globals = 4;
  s.names = 7;
  s.constants = 8;
  s.data_blob = 6;
  s.functions = 5;
  s.total_size = 982;
  EXPECT_EQ(map_size_summary(s),
            "Size Summary\n"
            "--------------------\n"
            "Header, etc      952\n"
            "Globals            4\n"
            "Names              7\n"
            "Constants List     8\n"
            "String Data        6\n"
            "Function Code      5\n"
            "--------------------\n"
            "Total            982\n"
            "\n");
}

// Sorting is by character code, not by case-blind order: 'Z' (90) comes before '_' (95), which
// comes before 'b' (98). An empty list still prints its heading with count 0 and its rule.
TEST(MapText, AvailableRpcsAreCountedAndSortedByCharacterCode) {
  EXPECT_EQ(map_available_rpcs({"b", "_a", "Z"}),
            "Available RPCs   3\n------------------\nZ\n_a\nb\n\n");
  EXPECT_EQ(map_available_rpcs({}), "Available RPCs   0\n------------------\n\n");
}

// Offsets play no part in the order. mid (12) leads, then the two of size 9 by name, so alpha
// comes before zeta although zeta is first in the input.
TEST(MapText, FunctionsBySizeDescendingWithEqualSizesInNameOrder) {
  std::vector<MapFunction> fs = {{"zeta", 0, 9, {}}, {"alpha", 9, 9, {}}, {"mid", 18, 12, {}}};
  EXPECT_EQ(map_functions_by_size(fs),
            "Functions By Size (3 functions)\n"
            "-----------\n"
            "mid      12\n"
            "alpha     9\n"
            "zeta      9\n"
            "\n");
}

// File totals are a.py 10 + 3 + 10 + 20 = 43, b.py 43 and lib.py 30, summing to 116. lib.py comes
// earlier in the input than b.py but ends last as the smallest. Within a.py, f and 's' both have
// 10 and keep their input order.
TEST(MapText, FilesByTotalThenItemsBySizeWithTiesInItemOrder) {
  std::vector<MapItem> items = {
      {"a.py", "f", "Function", 10}, {"lib.py", "g", "Function", 30},
      {"a.py", "X", "Global", 3},    {"a.py", "'s'", "Constant", 10},
      {"b.py", "h", "Function", 43}, {"a.py", "Y", "Global", 20},
  };
  EXPECT_EQ(map_files(items),
            "Sizes By File\n"
            "------------\n"
            "a.py      43\n"  // ties keep the order in which files first come
            "b.py      43\n"
            "lib.py    30\n"
            "Total    116\n"
            "\n"
            "File Contents\n"
            "-------------\n"
            "a.py:\n"
            "    Y                                        (Global)        20\n"
            "    f                                        (Function)      10\n"
            "    's'                                      (Constant)      10\n"
            "    X                                        (Global)         3\n"
            "\n"
            "b.py:\n"
            "    h                                        (Function)      43\n"
            "\n"
            "lib.py:\n"
            "    g                                        (Function)      30\n"
            "\n");
  // "Total" is not padded when every file name is shorter.
  EXPECT_NE(map_files({{"a", "f", "Function", 1}}).find("\nTotal     1\n"), std::string::npos);
}

// Functions are sorted by offset, so a (0) comes before b (16). Each header gives the offset in
// decimal and hex, then each instruction string is indented two spaces, then a blank line.
TEST(MapText, FunctionInstructionsInOffsetOrder) {
  std::vector<MapFunction> fs = {{"b", 16, 2, {"fast_space=0", "0: (0x53) RETURN_VALUE"}},
                                 {"a", 0, 1, {"fast_space=1"}}};
  EXPECT_EQ(map_function_instructions(fs),
            "Functions Instructions\n"
            "----------------------\n"
            "@ 0 (0x0): a\n"
            "  fast_space=1\n"
            "\n"
            "@ 16 (0x10): b\n"
            "  fast_space=0\n"
            "  0: (0x53) RETURN_VALUE\n"
            "\n");
}

// Details come before target in the parameters so most calls can leave target out. The braced
// initialiser below follows the field order, with target before details.
ListedInstruction ins(std::optional<int> line, long off, std::string op,
                      std::optional<long long> arg = {}, std::string details = "",
                      std::optional<long> target = {}) {
  return {line, off, std::move(op), arg, target, std::move(details)};
}

const std::vector<std::string> kSource = {
    "X = 1",             // 1
    "",                  // 2
    "# about f",         // 3
    "@setHook(HOOK_1S)", // 4
    "def f(a):",         // 5
    "",                  // 6
    "    # the test",    // 7
    "",                  // 8
    "    if a:",         // 9
    "        return X",  // 10
    "",                  // 11
    "    return 0",      // 12
};

TEST(FunctionListing, InterleavesSourceWithDecoratorsCommentsAndBlankLines) {
  const std::vector<ListedInstruction> code = {
      ins(9, 0, "LOAD_FAST", 0, "a"),
      ins({}, 2, "POP_JUMP_IF_FALSE", {}, "", 14),
      ins(10, 10, "LOAD_CONST", {}, "X"),
      ins({}, 13, "RETURN_VALUE"),
      ins(12, 14, "LOAD_CONST", {}, "0"),
      ins({}, 17, "RETURN_VALUE"),
  };
  // Base 0x50, mark on the jump.
  EXPECT_EQ(function_listing(kSource, code, 0x50, 0x52),
            "\n"
            "# about f\n"
            "@setHook(HOOK_1S)\n"
            "def f(a):\n"
            "\n"
            "    # the test\n"
            "\n"
            "    if a:\n"
            "  9       0x50 LOAD_FAST                0 (a)\n"
            "      >>> 0x52 POP_JUMP_IF_FALSE          (to 0x5e)\n"
            "\n"
            "        return X\n"
            " 10       0x5a LOAD_CONST                 (X)\n"
            "          0x5d RETURN_VALUE               \n"
            "\n"
            "    return 0\n"
            " 12       0x5e LOAD_CONST                 (0)\n"
            "          0x61 RETURN_VALUE               ");
}

TEST(FunctionListing, LinesAlreadyShownAndNestedDefinitions) {
  const std::vector<std::string> src = {"class C:", "    def m(self):", "        return 1"};
  const std::vector<ListedInstruction> code = {ins(3, 0, "LOAD_CONST", {}, "1"),
                                               ins(2, 3, "RETURN_VALUE")};
  // No "def " at the start of a line: listed from the file's first line; the
  // second instruction's line lies above the position, so only its empty line.
  EXPECT_EQ(function_listing(src, code, 0, -1),
            "\nclass C:\n    def m(self):\n        return 1\n"
            "  3        0x0 LOAD_CONST                 (1)\n"
            "\n"
            "  2        0x3 RETURN_VALUE               ");
}

// With no source, only the rows follow the leading empty line, and their line-number column stays
// blank. An argument is printed even when details are empty, in which case no parentheses follow
// it.
TEST(FunctionListing, WithoutSourceListsInstructionsOnly) {
  const std::vector<ListedInstruction> code = {ins({}, 0, "LOAD_CONST", {}, "call"),
                                               ins({}, 3, "LOAD_FAST", 0, "")};
  EXPECT_EQ(function_listing({}, code, 0x40, 0x43),
            "\n"
            "          0x40 LOAD_CONST                 (call)\n"
            "      >>> 0x43 LOAD_FAST                0 ");
}

}  // namespace
}  // namespace kivo::image
