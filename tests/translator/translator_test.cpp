/*
 * Tests the translator that turns interpreter listing rows into a KivoFunc and compiles it to node
 * bytes. The worked examples follow one path: translate the rows, give a FakeBuilder the constant
 * and global indices, fold the listed globals, scan, then compile and compare the bytes as hex.
 * Other tests check what the rewrites leave behind: each record's offset and WIDTH, the local
 * count, which line a record belongs to, and merged module calls. The rest cover refusals of
 * script code (their message text, file and line), internal errors for width mismatches and
 * unknown records, the function's text forms, debug logging of the listing, and the listing
 * reader.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/core/log.hpp"
#include "support/listing_reader.hpp"
#include "translator/fixtures.hpp"

namespace kivo::test {
namespace {

// Argument text of a None constant as the listing prints it. Rows either use this name or spell
// out "None"; both give the same text.
const char* NONE = "None";

// A translated function through scan and compile: constants and globals
// with the indices given, `folded` globals turned into constants first.
struct Example {
  const char* name;
  // Each row gives, in order: the line start (empty when the row starts no line), the offset, the
  // opcode name, and optionally the argument and its text.
  std::vector<Row> rows;
  // Passed to translate as the function's argument count. It also counts toward the fast space,
  // the first compiled byte.
  int num_arguments;
  // Copied into FakeBuilder::constant_index, keyed by the constant's argument text as the listing
  // prints it (for example "None" or "'abc'").
  std::map<std::string, int> constants;
  // Copied into FakeBuilder::global_index. Only module_call uses it, for the merged global "func".
  std::map<std::string, int> globals;
  // Global names passed to FakeBuilder::fold on the function before scan. The loop examples use it
  // to turn "range" into a constant.
  std::vector<std::string> folded;
  // Expected compile() output as two-digit uppercase hex bytes separated by single spaces, the
  // form the hex helper returns.
  const char* bytes;
};

// Parameterised fixture with one instance per Example; the lambda at the end of the instantiation
// names each instance after Example::name.
class Worked : public testing::TestWithParam<Example> {};

// The order is translate, set the indices, fold, scan, compile. Every compile test in this file
// keeps it, scanning before any compile.
TEST_P(Worked, CompilesToTheNodeBytes) {
  const auto& ex = GetParam();
  auto f = translate(ex.rows, ex.num_arguments);
  FakeBuilder b;
  b.constant_index = ex.constants;
  b.global_index = ex.globals;
  // The loop runs before scan, so scan already sees the folded globals when it runs.
  for (const auto& g : ex.folded) FakeBuilder::fold(*f, g);
  b.scan(*f);
  // The second compile must give the same bytes, so compile() may not use up or change state in a
  // way a later call would see.
  EXPECT_EQ(hex(f->compile()), ex.bytes);
  // compile() may run again (map file, --disassemble) with the same result.
  EXPECT_EQ(hex(f->compile()), ex.bytes);
}

// Each case is an interpreter listing with offsets two apart. Cases whose offsets jump past a
// record (a dropped UNARY_POSITIVE, a None slice bound, an unreachable print tail) test that jumps
// and lines still land on the rewritten records.
INSTANTIATE_TEST_SUITE_P(
    Examples, Worked,
    testing::Values(
        Example{"if_else",
                {{"2", 0, "LOAD_FAST", "0", "x"}, {"", 2, "LOAD_CONST", "1", "1"},
                 {"", 4, "COMPARE_OP", "4", ">"}, {"", 6, "POP_JUMP_IF_FALSE", "14"},
                 {"3", 8, "LOAD_CONST", "1", "1"}, {"", 10, "STORE_FAST", "1", "y"},
                 {"", 12, "JUMP_FORWARD", "4", "to 18"}, {"5", 14, "LOAD_CONST", "2", "2"},
                 {"", 16, "STORE_FAST", "1", "y"}, {"6", 18, "LOAD_FAST", "1", "y"},
                 {"", 20, "RETURN_VALUE"}},
                1, {{"1", 0}, {"2", 1}}, {}, {},
                "02 6E 00 7C 00 00 6A 04 7D 00 04 01 75 00 17 01 7C 00 00 6F 01 72 00 05 7C 00 "
                "01 6F 01 6E 01 53"},
        Example{"for_range",
                {{"2", 0, "LOAD_CONST", "1", "0"}, {"", 2, "STORE_FAST", "1", "t"},
                 {"3", 4, "SETUP_LOOP", "24", "to 30"}, {"", 6, "LOAD_GLOBAL", "0", "range"},
                 {"", 8, "LOAD_FAST", "0", "n"}, {"", 10, "CALL_FUNCTION", "1"},
                 {"", 12, "GET_ITER"}, {"", 14, "FOR_ITER", "12", "to 28"},
                 {"", 16, "STORE_FAST", "2", "i"}, {"4", 18, "LOAD_FAST", "1", "t"},
                 {"", 20, "LOAD_FAST", "2", "i"}, {"", 22, "INPLACE_ADD"},
                 {"", 24, "STORE_FAST", "1", "t"}, {"", 26, "JUMP_ABSOLUTE", "14"},
                 {"", 28, "POP_BLOCK"}, {"5", 30, "LOAD_FAST", "1", "t"},
                 {"", 32, "RETURN_VALUE"}},
                1, {{"0", 2}, {"range", 5}}, {}, {"range"},
                "03 7C 00 02 6F 01 78 00 21 7C 00 05 6E 00 83 00 01 44 90 00 0C 6F 02 6E 01 6E "
                "02 17 6F 01 75 00 11 57 6E 01 53"},
        Example{"and",
                {{"2", 0, "LOAD_FAST", "0", "a"}, {"", 2, "JUMP_IF_FALSE_OR_POP", "6"},
                 {"", 4, "LOAD_FAST", "1", "b"}, {"", 6, "RETURN_VALUE"}},
                2, {}, {}, {}, "02 6E 00 73 00 03 01 6E 01 53"},
        Example{"slice_from",
                {{"2", 0, "LOAD_FAST", "0", "a"}, {"", 2, "LOAD_CONST", "1", "1"},
                 {"", 4, "LOAD_CONST", "0", NONE}, {"", 6, "BUILD_SLICE", "2"},
                 {"", 8, "BINARY_SUBSCR"}, {"", 10, "RETURN_VALUE"}},
                1, {{"1", 7}}, {}, {}, "01 6E 00 7C 00 07 1F 53"},
        Example{"slice_to",
                {{"2", 0, "LOAD_FAST", "0", "a"}, {"", 2, "LOAD_CONST", "0", NONE},
                 {"", 4, "LOAD_CONST", "1", "2"}, {"", 6, "BUILD_SLICE", "2"},
                 {"", 8, "BINARY_SUBSCR"}, {"", 10, "RETURN_VALUE"}},
                1, {{"2", 7}}, {}, {}, "01 6E 00 7C 00 07 20 53"},
        Example{"store_slice",
                {{"2", 0, "LOAD_FAST", "1", "b"}, {"", 2, "LOAD_FAST", "0", "a"},
                 {"", 4, "LOAD_CONST", "1", "1"}, {"", 6, "LOAD_CONST", "2", "3"},
                 {"", 8, "BUILD_SLICE", "2"}, {"", 10, "STORE_SUBSCR"},
                 {"", 12, "LOAD_CONST", "0", NONE}, {"", 14, "RETURN_VALUE"}},
                2, {{"None", 0}, {"1", 1}, {"3", 2}}, {}, {},
                "02 6E 01 6E 00 7C 00 01 7C 00 02 2B 7C 00 00 53"},
        Example{"delete_slice_all",
                {{"2", 0, "LOAD_FAST", "0", "a"}, {"", 2, "LOAD_CONST", "0", NONE},
                 {"", 4, "LOAD_CONST", "0", NONE}, {"", 6, "BUILD_SLICE", "2"},
                 {"", 8, "DELETE_SUBSCR"}, {"", 10, "LOAD_CONST", "0", NONE},
                 {"", 12, "RETURN_VALUE"}},
                1, {{"None", 0}}, {}, {}, "01 6E 00 32 7C 00 00 53"},
        Example{"augmented_subscript",
                {{"2", 0, "LOAD_FAST", "0", "a"}, {"", 2, "LOAD_FAST", "1", "i"},
                 {"", 4, "DUP_TOP_TWO"}, {"", 6, "BINARY_SUBSCR"},
                 {"", 8, "LOAD_CONST", "1", "1"}, {"", 10, "INPLACE_ADD"},
                 {"", 12, "ROT_THREE"}, {"", 14, "STORE_SUBSCR"},
                 {"", 16, "LOAD_CONST", "0", NONE}, {"", 18, "RETURN_VALUE"}},
                2, {{"None", 0}, {"1", 1}}, {}, {},
                "02 6E 00 6E 01 63 02 19 7C 00 01 17 03 3C 7C 00 00 53"},
        Example{"module_call",
                {{"2", 0, "LOAD_GLOBAL", "0", "mod"}, {"", 2, "LOAD_METHOD", "1", "func"},
                 {"", 4, "LOAD_FAST", "0", "x"}, {"", 6, "CALL_METHOD", "1"},
                 {"", 8, "RETURN_VALUE"}},
                1, {}, {{"func", 4}}, {}, "01 74 00 04 6E 00 83 00 01 53"},
        Example{"unary_positive_dropped",
                {{"2", 0, "LOAD_FAST", "0", "y"}, {"", 2, "UNARY_POSITIVE"},
                 {"", 4, "STORE_FAST", "1", "x"}, {"", 6, "LOAD_CONST", "0", NONE},
                 {"", 8, "RETURN_VALUE"}},
                1, {{"None", 0}}, {}, {}, "02 6E 00 6F 01 7C 00 00 53"},
        // A conditional expression as the sequence: both branches meet at
        // None bounds the slice no longer loads.
        Example{"jump_to_removed_bounds",
                {{"2", 0, "LOAD_FAST", "0", "c"}, {"", 2, "POP_JUMP_IF_FALSE", "8"},
                 {"", 4, "LOAD_FAST", "1", "a"}, {"", 6, "JUMP_FORWARD", "2", "to 10"},
                 {"", 8, "LOAD_FAST", "2", "b"}, {"", 10, "LOAD_CONST", "0", NONE},
                 {"", 12, "LOAD_CONST", "0", NONE}, {"", 14, "BUILD_SLICE", "2"},
                 {"", 16, "BINARY_SUBSCR"}, {"", 18, "RETURN_VALUE"}},
                3, {}, {}, {},
                "03 6E 00 7D 00 04 01 75 00 0F 01 6E 01 72 00 02 6E 02 1E 53"},
        // Augmented assignments to a slice read it with SLICE+n and store
        // it with STORE_SLICE+n, the result rotated under the sequence and
        // the bounds the node code loads.
        Example{"augmented_slice_from",
                {{"2", 0, "LOAD_FAST", "0", "L"}, {"", 2, "LOAD_CONST", "1", "1"},
                 {"", 4, "LOAD_CONST", "0", NONE}, {"", 6, "BUILD_SLICE", "2"},
                 {"", 8, "DUP_TOP_TWO"}, {"", 10, "BINARY_SUBSCR"},
                 {"", 12, "LOAD_CONST", "2", "2"}, {"", 14, "INPLACE_MULTIPLY"},
                 {"", 16, "ROT_THREE"}, {"", 18, "STORE_SUBSCR"},
                 {"", 20, "LOAD_FAST", "0", "L"}, {"", 22, "RETURN_VALUE"}},
                1, {{"None", 0}, {"1", 1}, {"2", 2}}, {}, {},
                "01 6E 00 7C 00 01 63 02 1F 7C 00 02 14 03 29 6E 00 53"},
        Example{"augmented_slice_both_bounds",
                {{"2", 0, "LOAD_FAST", "0", "L"}, {"", 2, "LOAD_FAST", "1", "a"},
                 {"", 4, "LOAD_FAST", "2", "b"}, {"", 6, "BUILD_SLICE", "2"},
                 {"", 8, "DUP_TOP_TWO"}, {"", 10, "BINARY_SUBSCR"},
                 {"", 12, "LOAD_FAST", "3", "v"}, {"", 14, "INPLACE_ADD"},
                 {"", 16, "ROT_THREE"}, {"", 18, "STORE_SUBSCR"},
                 {"", 20, "LOAD_CONST", "0", NONE}, {"", 22, "RETURN_VALUE"}},
                4, {{"None", 0}}, {}, {},
                "04 6E 00 6E 01 6E 02 63 03 21 6E 03 17 05 2B 7C 00 00 53"},
        // `L[:+b] -= v`: a dropped record before the BUILD_SLICE.
        Example{"augmented_slice_after_dropped_record",
                {{"2", 0, "LOAD_FAST", "0", "L"}, {"", 2, "LOAD_CONST", "0", NONE},
                 {"", 4, "LOAD_FAST", "1", "b"}, {"", 6, "UNARY_POSITIVE"},
                 {"", 8, "BUILD_SLICE", "2"}, {"", 10, "DUP_TOP_TWO"},
                 {"", 12, "BINARY_SUBSCR"}, {"", 14, "LOAD_FAST", "2", "v"},
                 {"", 16, "INPLACE_SUBTRACT"}, {"", 18, "ROT_THREE"}, {"", 20, "STORE_SUBSCR"},
                 {"", 22, "LOAD_CONST", "0", NONE}, {"", 24, "RETURN_VALUE"}},
                3, {{"None", 0}}, {}, {}, "03 6E 00 6E 01 63 02 20 6E 02 18 03 2A 7C 00 00 53"},
        // The value reads a slice of its own.
        Example{"augmented_slice_whole",
                {{"2", 0, "LOAD_FAST", "0", "L"}, {"", 2, "LOAD_CONST", "0", NONE},
                 {"", 4, "LOAD_CONST", "0", NONE}, {"", 6, "BUILD_SLICE", "2"},
                 {"", 8, "DUP_TOP_TWO"}, {"", 10, "BINARY_SUBSCR"},
                 {"", 12, "LOAD_FAST", "0", "L"}, {"", 14, "LOAD_CONST", "0", NONE},
                 {"", 16, "LOAD_CONST", "1", "1"}, {"", 18, "BUILD_SLICE", "2"},
                 {"", 20, "BINARY_SUBSCR"}, {"", 22, "INPLACE_ADD"},
                 {"", 24, "ROT_THREE"}, {"", 26, "STORE_SUBSCR"},
                 {"", 28, "LOAD_CONST", "0", NONE}, {"", 30, "RETURN_VALUE"}},
                1, {{"None", 0}, {"1", 1}}, {}, {},
                "01 6E 00 63 01 1E 6E 00 7C 00 01 20 17 02 28 7C 00 00 53"},
        // `T[a:(0 if g else None)] = v`: that None is the value of a branch,
        // so it stays a bound.
        Example{"slice_bound_ending_in_none",
                {{"2", 0, "LOAD_FAST", "0", "v"}, {"", 2, "LOAD_FAST", "1", "T"},
                 {"", 4, "LOAD_FAST", "2", "a"}, {"", 6, "LOAD_FAST", "3", "g"},
                 {"", 8, "POP_JUMP_IF_FALSE", "14"}, {"", 10, "LOAD_CONST", "1", "0"},
                 {"", 12, "JUMP_FORWARD", "2", "to 16"}, {"", 14, "LOAD_CONST", "0", NONE},
                 {"", 16, "BUILD_SLICE", "2"}, {"", 18, "STORE_SUBSCR"},
                 {"", 20, "LOAD_CONST", "0", NONE}, {"", 22, "RETURN_VALUE"}},
                4, {{"None", 0}, {"0", 1}}, {}, {},
                "04 6E 00 6E 01 6E 02 6E 03 7D 00 04 01 75 00 16 01 7C 00 01 72 00 03 7C 00 00 2B "
                "7C 00 00 53"},
        // `print(None, a or b[3:])`: the or's jump leaves the bounds to the
        // stack, not to the line's chunks, which take the first item for one.
        Example{"slice_in_a_branch_of_a_print_item",
                {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_CONST", "0", NONE},
                 {"", 4, "LOAD_FAST", "0", "a"}, {"", 6, "JUMP_IF_TRUE_OR_POP", "18"},
                 {"", 8, "LOAD_FAST", "1", "b"}, {"", 10, "LOAD_CONST", "1", "3"},
                 {"", 12, "LOAD_CONST", "0", NONE}, {"", 14, "BUILD_SLICE", "2"},
                 {"", 16, "BINARY_SUBSCR"}, {"", 18, "CALL_FUNCTION", "2"}, {"", 20, "POP_TOP"},
                 {"", 22, "LOAD_CONST", "0", NONE}, {"", 24, "RETURN_VALUE"}},
                2, {{"None", 0}, {"3", 1}}, {}, {},
                "02 09 7C 00 00 47 6E 00 7D 00 07 01 6E 01 7C 00 01 1F 47 48 7C 00 00 53"},
        // Its line starts with a dropped EXTENDED_ARG.
        Example{"slice_on_line_starting_with_extended_arg",
                {{"2", 0, "EXTENDED_ARG", "1"}, {"", 2, "LOAD_CONST", "256", "'abc'"},
                 {"", 4, "LOAD_CONST", "1", "1"}, {"", 6, "LOAD_CONST", "0", NONE},
                 {"", 8, "BUILD_SLICE", "2"}, {"", 10, "BINARY_SUBSCR"},
                 {"", 12, "RETURN_VALUE"}},
                0, {{"'abc'", 0}, {"1", 1}}, {}, {}, "00 7C 00 00 7C 00 01 1F 53"},
        // `a, b, c = 0, 'x', (1,)`: the folded tuple's items, the last first.
        Example{"constants_unpacked",
                {{"2", 0, "LOAD_CONST", "3", "(0, 'x', (1,))"}, {"", 2, "UNPACK_SEQUENCE", "3"},
                 {"", 4, "STORE_FAST", "0", "a"}, {"", 6, "STORE_FAST", "1", "b"},
                 {"", 8, "STORE_FAST", "2", "c"}, {"3", 10, "LOAD_FAST", "1", "b"},
                 {"", 12, "RETURN_VALUE"}},
                0, {{"0", 0}, {"'x'", 1}, {"(1,)", 2}}, {}, {},
                "03 7C 00 02 7C 00 01 7C 00 00 6F 00 6F 01 6F 02 6E 01 53"},
        // What the interpreter leaves of `print(x or 1, end='')` after a
        // return: the tail after the `or`, which nothing reaches, goes.
        Example{"unreachable_print_tail",
                {{"3", 0, "LOAD_FAST", "0", "x"}, {"", 2, "RETURN_VALUE"},
                 {"4", 4, "LOAD_CONST", "1", "''"}, {"", 6, "LOAD_CONST", "2", "('end',)"},
                 {"", 8, "CALL_FUNCTION_KW", "2"}, {"", 10, "POP_TOP"},
                 {"", 12, "LOAD_CONST", "0", NONE}, {"", 14, "RETURN_VALUE"}},
                1, {{"None", 0}}, {}, {}, "01 6E 00 53 7C 00 00 53"},
        // The same in a loop, the tail holding a conditional's jumps.
        Example{"unreachable_print_tail_in_loop",
                {{"2", 0, "SETUP_LOOP", "38", "to 40"}, {"", 2, "LOAD_GLOBAL", "0", "range"},
                 {"", 4, "LOAD_CONST", "1", "5"}, {"", 6, "CALL_FUNCTION", "1"},
                 {"", 8, "GET_ITER"}, {"", 10, "FOR_ITER", "26", "to 38"},
                 {"", 12, "STORE_FAST", "1", "v"}, {"3", 14, "LOAD_CONST", "1", "5"},
                 {"", 16, "RETURN_VALUE"}, {"", 18, "LOAD_FAST", "0", "c"},
                 {"", 20, "POP_JUMP_IF_FALSE", "26"}, {"", 22, "LOAD_FAST", "0", "c"},
                 {"", 24, "JUMP_FORWARD", "2", "to 28"}, {"", 26, "LOAD_CONST", "1", "5"},
                 {"", 28, "LOAD_CONST", "2", "''"}, {"", 30, "LOAD_CONST", "3", "('end',)"},
                 {"", 32, "CALL_FUNCTION_KW", "2"}, {"", 34, "POP_TOP"},
                 {"", 36, "JUMP_ABSOLUTE", "10"}, {"", 38, "POP_BLOCK"},
                 {"5", 40, "LOAD_CONST", "0", NONE}, {"", 42, "RETURN_VALUE"}},
                1, {{"None", 0}, {"5", 1}, {"range", 2}}, {}, {"range"},
                "02 78 00 1A 7C 00 02 7C 00 01 83 00 01 44 90 00 09 6F 01 7C 00 01 53 75 00 0D 57 "
                "7C 00 00 53"},
        Example{"print_items",
                {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_FAST", "0", "a"},
                 {"", 4, "LOAD_FAST", "1", "b"}, {"", 6, "CALL_FUNCTION", "2"},
                 {"", 8, "POP_TOP"}, {"", 10, "LOAD_CONST", "0", NONE},
                 {"", 12, "RETURN_VALUE"}},
                2, {{"None", 0}}, {}, {}, "02 09 6E 00 47 6E 01 47 48 7C 00 00 53"},
        Example{"print_empty",
                {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "CALL_FUNCTION", "0"},
                 {"", 4, "POP_TOP"}, {"", 6, "LOAD_CONST", "0", NONE}, {"", 8, "RETURN_VALUE"}},
                0, {{"None", 0}}, {}, {}, "00 09 48 7C 00 00 53"},
        Example{"print_no_newline",
                {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_FAST", "0", "a"},
                 {"", 4, "LOAD_FAST", "1", "b"}, {"", 6, "LOAD_CONST", "1", "''"},
                 {"", 8, "LOAD_CONST", "2", "('end',)"}, {"", 10, "CALL_FUNCTION_KW", "3"},
                 {"", 12, "POP_TOP"}, {"3", 14, "LOAD_CONST", "0", NONE},
                 {"", 16, "RETURN_VALUE"}},
                2, {{"None", 0}}, {}, {}, "02 09 6E 00 47 6E 01 47 7C 00 00 53"},
        Example{"print_no_newline_bytes",
                {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_FAST", "0", "a"},
                 {"", 4, "LOAD_CONST", "1", "b''"}, {"", 6, "LOAD_CONST", "2", "('end',)"},
                 {"", 8, "CALL_FUNCTION_KW", "2"}, {"", 10, "POP_TOP"},
                 {"", 12, "LOAD_CONST", "0", NONE}, {"", 14, "RETURN_VALUE"}},
                1, {{"None", 0}}, {}, {}, "01 09 6E 00 47 7C 00 00 53"},
        // Dropped records inside the items (`print(a, +a, end='')`,
        // `print(+a)`, `return +a`): the offsets jump over them.
        Example{"print_unary_positive",
                {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_FAST", "0", "a"},
                 {"", 4, "LOAD_FAST", "0", "a"}, {"", 6, "UNARY_POSITIVE"},
                 {"", 8, "LOAD_CONST", "1", "''"}, {"", 10, "LOAD_CONST", "2", "('end',)"},
                 {"", 12, "CALL_FUNCTION_KW", "3"}, {"", 14, "POP_TOP"},
                 {"3", 16, "LOAD_GLOBAL", "0", "print"}, {"", 18, "LOAD_FAST", "0", "a"},
                 {"", 20, "UNARY_POSITIVE"}, {"", 22, "CALL_FUNCTION", "1"},
                 {"", 24, "POP_TOP"}, {"4", 26, "LOAD_FAST", "0", "a"},
                 {"", 28, "UNARY_POSITIVE"}, {"", 30, "RETURN_VALUE"}},
                1, {}, {}, {}, "01 09 6E 00 47 6E 00 47 09 6E 00 47 48 6E 00 53"},
        Example{"print_call_item",
                {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_GLOBAL", "1", "f"},
                 {"", 4, "LOAD_FAST", "0", "a"}, {"", 6, "LOAD_FAST", "1", "b"},
                 {"", 8, "CALL_FUNCTION", "2"}, {"", 10, "CALL_FUNCTION", "1"},
                 {"", 12, "POP_TOP"}, {"", 14, "LOAD_CONST", "0", NONE},
                 {"", 16, "RETURN_VALUE"}},
                2, {{"None", 0}}, {{"f", 3}}, {},
                "02 09 74 00 03 6E 00 6E 01 83 00 02 47 48 7C 00 00 53"},
        Example{"two_prints_one_line",
                {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_FAST", "0", "a"},
                 {"", 4, "CALL_FUNCTION", "1"}, {"", 6, "POP_TOP"},
                 {"", 8, "LOAD_GLOBAL", "0", "print"}, {"", 10, "LOAD_FAST", "1", "b"},
                 {"", 12, "CALL_FUNCTION", "1"}, {"", 14, "POP_TOP"},
                 {"", 16, "LOAD_CONST", "0", NONE}, {"", 18, "RETURN_VALUE"}},
                2, {{"None", 0}}, {}, {}, "02 09 6E 00 47 48 09 6E 01 47 48 7C 00 00 53"},
        Example{"print_in_loop",
                {{"2", 0, "SETUP_LOOP", "24", "to 26"}, {"", 2, "LOAD_GLOBAL", "0", "range"},
                 {"", 4, "LOAD_CONST", "1", "3"}, {"", 6, "CALL_FUNCTION", "1"},
                 {"", 8, "GET_ITER"}, {"", 10, "FOR_ITER", "12", "to 24"},
                 {"", 12, "STORE_FAST", "0", "i"}, {"3", 14, "LOAD_GLOBAL", "1", "print"},
                 {"", 16, "LOAD_FAST", "0", "i"}, {"", 18, "CALL_FUNCTION", "1"},
                 {"", 20, "POP_TOP"}, {"", 22, "JUMP_ABSOLUTE", "10"}, {"", 24, "POP_BLOCK"},
                 {"", 26, "LOAD_CONST", "0", NONE}, {"", 28, "RETURN_VALUE"}},
                0, {{"None", 0}, {"3", 1}, {"range", 2}}, {}, {"range"},
                "01 78 00 1B 7C 00 02 7C 00 01 83 00 01 44 90 00 0A 6F 00 09 6E 00 47 48 75 00 "
                "0D 57 7C 00 00 53"},
        // The header's jump before the print is no part of it.
        Example{"print_on_if_line",
                {{"2", 0, "LOAD_FAST", "0", "a"}, {"", 2, "POP_JUMP_IF_FALSE", "12"},
                 {"", 4, "LOAD_GLOBAL", "0", "print"}, {"", 6, "LOAD_FAST", "0", "a"},
                 {"", 8, "CALL_FUNCTION", "1"}, {"", 10, "POP_TOP"},
                 {"", 12, "LOAD_CONST", "0", NONE}, {"", 14, "RETURN_VALUE"}},
                1, {{"None", 0}}, {}, {}, "01 6E 00 7D 00 04 01 75 00 0F 01 09 6E 00 47 48 7C 00 00 53"},
        Example{"print_list_display",
                {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_FAST", "0", "a"},
                 {"", 4, "LOAD_FAST", "1", "b"}, {"", 6, "BUILD_LIST", "2"},
                 {"", 8, "CALL_FUNCTION", "1"}, {"", 10, "POP_TOP"},
                 {"", 12, "LOAD_CONST", "0", NONE}, {"", 14, "RETURN_VALUE"}},
                2, {{"None", 0}}, {}, {}, "02 09 6E 00 6E 01 67 02 47 48 7C 00 00 53"},
        // Both ends of the comparison chain reach the PRINT_ITEM: the
        // JUMP_FORWARD to the call now goes to it (displacement 2).
        Example{"print_chained_comparison",
                {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_FAST", "0", "a"},
                 {"", 4, "LOAD_FAST", "1", "b"}, {"", 6, "DUP_TOP"}, {"", 8, "ROT_THREE"},
                 {"", 10, "COMPARE_OP", "0", "<"}, {"", 12, "JUMP_IF_FALSE_OR_POP", "20"},
                 {"", 14, "LOAD_FAST", "2", "c"}, {"", 16, "COMPARE_OP", "0", "<"},
                 {"", 18, "JUMP_FORWARD", "4", "to 24"}, {"", 20, "ROT_TWO"}, {"", 22, "POP_TOP"},
                 {"", 24, "CALL_FUNCTION", "1"}, {"", 26, "POP_TOP"},
                 {"", 28, "LOAD_CONST", "0", NONE}, {"", 30, "RETURN_VALUE"}},
                3, {{"None", 0}}, {}, {},
                "03 09 6E 00 6E 01 04 03 6A 00 73 00 08 01 6E 02 6A 00 72 00 02 02 01 47 48 7C "
                "00 00 53"},
        // `a and (x if 2 else y)`: the constant condition leaves dead code
        // at the item's end. The PRINT_ITEM follows it, so both jumps to the
        // call still go forwards to reach it.
        Example{"print_dead_branch",
                {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_FAST", "0", "a"},
                 {"", 4, "JUMP_IF_FALSE_OR_POP", "12"}, {"", 6, "LOAD_FAST", "1", "x"},
                 {"", 8, "JUMP_FORWARD", "2", "to 12"}, {"", 10, "LOAD_FAST", "2", "y"},
                 {"", 12, "CALL_FUNCTION", "1"}, {"", 14, "POP_TOP"},
                 {"", 16, "LOAD_CONST", "0", NONE}, {"", 18, "RETURN_VALUE"}},
                3, {{"None", 0}}, {}, {},
                "03 09 6E 00 73 00 08 01 6E 01 72 00 02 6E 02 47 48 7C 00 00 53"}),
    [](const auto& info) { return std::string(info.param.name); });

// The records the rewrites leave behind, as offset:op_code/WIDTH.
std::string records(const KivoFunc& f) {
  std::string out;
  // Each entry prints as key:op_code/WIDTH, with single spaces between entries. In the
  // expectations below the key is the record's offset, so an entry's offset plus its WIDTH gives
  // where the next one starts, unless a dropped record leaves a gap.
  for (const auto& [k, r] : f.instructions)
    out += (out.empty() ? "" : " ") + std::to_string(k) + ":" + r->op_code + "/" +
           std::to_string(r->WIDTH);
  return out;
}

// Each translate call passes the rows and the argument count, and the test compares the records
// left behind without compiling.
TEST(Translate, RewritesKeepInterpreterWidthsAddingUp) {
  auto slice_to = translate({{"2", 0, "LOAD_FAST", "0", "a"}, {"", 2, "LOAD_CONST", "0", NONE},
                             {"", 4, "LOAD_CONST", "1", "2"}, {"", 6, "BUILD_SLICE", "2"},
                             {"", 8, "BINARY_SUBSCR"}, {"", 10, "RETURN_VALUE"}},
                            1);
  // The None bound at 2 leaves no record, so LOAD_FAST at 0 keeps width 2 and a gap remains at 2.
  // LOAD_CONST at 4 takes width 4, reaching 8 over the BUILD_SLICE at 6. BINARY_SUBSCR at 8
  // becomes SLICE+2.
  EXPECT_EQ(records(*slice_to), "0:LOAD_FAST/2 4:LOAD_CONST/4 8:SLICE+2/2 10:RETURN_VALUE/2");

  auto no_newline = translate(
      {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_FAST", "0", "a"},
       {"", 4, "LOAD_FAST", "1", "b"}, {"", 6, "LOAD_CONST", "1", "''"},
       {"", 8, "LOAD_CONST", "2", "('end',)"}, {"", 10, "CALL_FUNCTION_KW", "3"},
       {"", 12, "POP_TOP"}, {"3", 14, "LOAD_CONST", "0", NONE}, {"", 16, "RETURN_VALUE"}},
      2);
  // The LOAD_GLOBAL of print at 0 becomes NOP/2. Each item's LOAD_FAST shrinks to width 1 so that
  // a PRINT_ITEM fits in its slot: 2 and 3. The last PRINT_ITEM, at 5, has width 9 and reaches 14,
  // covering the '' and ('end',) constants, the call and the POP_TOP.
  EXPECT_EQ(records(*no_newline),
            "0:NOP/2 2:LOAD_FAST/1 3:PRINT_ITEM/1 4:LOAD_FAST/1 5:PRINT_ITEM/9 14:LOAD_CONST/2 "
            "16:RETURN_VALUE/2");
  EXPECT_EQ(*no_newline->instructions.at(0)->line_number, 2);
  EXPECT_FALSE(no_newline->instructions.at(5)->line_number);
  EXPECT_EQ(no_newline->instructions.at(5)->part_of_line_num, 2);

  // Gaps of dropped records after each item and before the keyword names:
  // each PRINT_ITEM reaches to the next item's code, the last one past the
  // POP_TOP.
  auto dropped = translate(
      {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_FAST", "0", "a"},
       {"", 4, "UNARY_POSITIVE"}, {"", 6, "LOAD_FAST", "1", "b"}, {"", 8, "NOP"},
       {"", 10, "LOAD_CONST", "1", "''"}, {"", 12, "EXTENDED_ARG", "1"},
       {"", 14, "LOAD_CONST", "256", "('end',)"}, {"", 16, "CALL_FUNCTION_KW", "3"},
       {"", 18, "POP_TOP"}, {"3", 20, "LOAD_CONST", "0", NONE}, {"", 22, "RETURN_VALUE"}},
      2);
  // Worked: the first PRINT_ITEM at 3 has width 3 and reaches 6, swallowing the UNARY_POSITIVE at
  // 4. The second at 7 has width 13 and reaches 20, over the NOP, '', EXTENDED_ARG, ('end',), call
  // and POP_TOP that run from 8 to 20.
  EXPECT_EQ(records(*dropped),
            "0:NOP/2 2:LOAD_FAST/1 3:PRINT_ITEM/3 6:LOAD_FAST/1 7:PRINT_ITEM/13 20:LOAD_CONST/2 "
            "22:RETURN_VALUE/2");

  // lo < v <= hi, end='': the JUMP_FORWARD to the removed constants now
  // goes to the PRINT_ITEM, the one after the last item's last record.
  auto chained = translate(
      {{"2", 0, "LOAD_GLOBAL", "0", "print"}, {"", 2, "LOAD_FAST", "0", "lo"},
       {"", 4, "LOAD_FAST", "1", "v"}, {"", 6, "DUP_TOP"}, {"", 8, "ROT_THREE"},
       {"", 10, "COMPARE_OP", "0", "<"}, {"", 12, "JUMP_IF_FALSE_OR_POP", "20"},
       {"", 14, "LOAD_FAST", "2", "hi"}, {"", 16, "COMPARE_OP", "1", "<="},
       {"", 18, "JUMP_FORWARD", "4", "to 24"}, {"", 20, "ROT_TWO"}, {"", 22, "POP_TOP"},
       {"", 24, "LOAD_CONST", "1", "''"}, {"", 26, "LOAD_CONST", "2", "('end',)"},
       {"", 28, "CALL_FUNCTION_KW", "2"}, {"", 30, "POP_TOP"}, {"3", 32, "LOAD_CONST", "0", NONE},
       {"", 34, "RETURN_VALUE"}},
      3);
  // Everything up to the POP_TOP keeps width 2. The POP_TOP at 22 shrinks to 1, and the PRINT_ITEM
  // at 23 has width 9, reaching the LOAD_CONST at 32.
  EXPECT_EQ(records(*chained),
            "0:NOP/2 2:LOAD_FAST/2 4:LOAD_FAST/2 6:DUP_TOP/2 8:ROT_THREE/2 10:COMPARE_OP/2 "
            "12:JUMP_IF_FALSE_OR_POP/2 14:LOAD_FAST/2 16:COMPARE_OP/2 18:JUMP_FORWARD/2 "
            "20:ROT_TWO/2 22:POP_TOP/1 23:PRINT_ITEM/9 32:LOAD_CONST/2 34:RETURN_VALUE/2");
  // The relative jump is now measured from the end of the JUMP_FORWARD: 18 + 2 + 3 = 23, the
  // PRINT_ITEM.
  EXPECT_EQ(chained->instructions.at(18)->text(), "<JumpForward None JUMP_FORWARD 3 to 23>");
  // The absolute jump still names 20, where ROT_TWO stays, so it keeps its argument and shows no
  // target text.
  EXPECT_EQ(chained->instructions.at(12)->text(),
            "<JumpIfFalseOrPop None JUMP_IF_FALSE_OR_POP 20 >");

  auto unpacked = translate({{"2", 0, "LOAD_CONST", "1", "(0, 1)"}, {"", 2, "UNPACK_SEQUENCE", "2"},
                             {"", 4, "STORE_FAST", "0", "a"}, {"", 6, "STORE_FAST", "1", "b"},
                             {"", 8, "LOAD_CONST", "0", NONE}, {"", 10, "RETURN_VALUE"}},
                            0);
  // The tuple constant (0, 1) at 0 becomes one LOAD_CONST per item, at 0 with width 1 and at 1
  // with width 3. The second reaches 4 and absorbs the UNPACK_SEQUENCE.
  EXPECT_EQ(records(*unpacked),
            "0:LOAD_CONST/1 1:LOAD_CONST/3 4:STORE_FAST/2 6:STORE_FAST/2 8:LOAD_CONST/2 "
            "10:RETURN_VALUE/2");
  // Only the first of the split loads keeps the line start; the second has no line_number.
  EXPECT_EQ(*unpacked->instructions.at(0)->line_number, 2);
  EXPECT_FALSE(unpacked->instructions.at(1)->line_number);

  auto module_call = translate({{"2", 0, "LOAD_GLOBAL", "0", "mod"},
                                {"", 2, "LOAD_METHOD", "1", "func"}, {"", 4, "LOAD_FAST", "0", "x"},
                                {"", 6, "CALL_METHOD", "1"}, {"", 8, "RETURN_VALUE"}},
                               1);
  // LOAD_GLOBAL mod and LOAD_METHOD func merge into one LOAD_GLOBAL of width 4 whose details name
  // the function, and CALL_METHOD becomes CALL_FUNCTION.
  EXPECT_EQ(records(*module_call), "0:LOAD_GLOBAL/4 4:LOAD_FAST/2 6:CALL_FUNCTION/2 8:RETURN_VALUE/2");
  EXPECT_EQ(module_call->instructions.at(0)->details, "func");
  // The module and function pair is recorded once for the callee the merge found.
  EXPECT_EQ(module_call->additional_functions_uncovered,
            (std::vector<std::pair<std::string, std::string>>{{"mod", "func"}}));
}

// Fast space: the larger of the argument count and one past the highest slot.
TEST(Translate, CountsLocalsFromTheSlotsUsed) {
  // args is passed to translate. locals is the expected num_locals, the fast slots beyond the
  // arguments.
  struct Case {
    std::vector<Row> rows;
    int args, locals;
  };
  // Worked: the first case has slot 0 within 2 arguments, so 0 locals. The second uses slot 2 with
  // 1 argument, and max(1, 2 + 1) = 3 gives 3 - 1 = 2 locals. The third touches no slot, so 0.
  std::vector<Case> cases = {
      {{{"1", 0, "LOAD_FAST", "0", "a"}, {"", 2, "RETURN_VALUE"}}, 2, 0},
      {{{"1", 0, "LOAD_FAST", "0", "a"}, {"", 2, "STORE_FAST", "2", "c"},
        {"", 4, "LOAD_FAST", "0", "a"}, {"", 6, "STORE_FAST", "1", "b"},
        {"", 8, "RETURN_VALUE"}},
       1, 2},
      {{{"1", 0, "LOAD_CONST", "0", NONE}, {"", 2, "RETURN_VALUE"}}, 0, 0},
  };
  for (const auto& c : cases) {
    auto f = translate(c.rows, c.args);
    EXPECT_EQ(f->num_locals, c.locals);
    FakeBuilder b;
    b.scan(*f);
    // The first compiled byte is the whole fast space, arguments plus locals: 2, 3 and 0 for the
    // cases above.
    EXPECT_EQ(f->compile().front(), c.args + c.locals);
  }
}

// message is the full what() text expected from the KivoscriptException that translate throws on
// these rows.
struct Failure {
  const char* name;
  std::vector<Row> rows;
  const char* message;
};

class Fails : public testing::TestWithParam<Failure> {};

// Every case translates with 2 arguments under the name "foo", which the messages quote as
// "function foo()". Only KivoscriptException is caught, so any other exception fails the test as
// an error.
TEST_P(Fails, WithTheScriptErrorText) {
  try {
    translate(GetParam().rows, 2, "foo");
    FAIL() << "translated";
  } catch (const KivoscriptException& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

const Row PRINT{"2", 0, "LOAD_GLOBAL", "0", "print"};

// Rows stop at or soon after the refused record. The messages fall into a few kinds: an
// unsupported op-code (BUILD_SLICE with its argument 3), a print() result that is used, keyword
// calls other than print(..., end=''), a print() call that cannot be rewritten (named by its
// line), and unpacking that is not from one constant tuple of at most 4 items.
INSTANTIATE_TEST_SUITE_P(
    Unsupported, Fails,
    testing::Values(
        Failure{"tuple_display",
                {{"2", 0, "LOAD_FAST", "0", "a"}, {"", 2, "LOAD_FAST", "1", "b"},
                 {"", 4, "BUILD_TUPLE", "2"}, {"", 6, "RETURN_VALUE"}},
                "unsupported op-code: BUILD_TUPLE (script.py, function foo())"},
        Failure{"matrix_multiply",
                {{"2", 0, "LOAD_FAST", "0", "x"}, {"", 2, "LOAD_FAST", "1", "y"},
                 {"", 4, "BINARY_MATRIX_MULTIPLY"}},
                "unsupported op-code: BINARY_MATRIX_MULTIPLY (script.py, function foo())"},
        Failure{"module_constant",
                {{"2", 0, "LOAD_GLOBAL", "0", "mod"}, {"", 2, "LOAD_ATTR", "1", "CONST"}},
                "unsupported op-code: LOAD_ATTR (script.py, function foo())"},
        Failure{"inner_function",
                {{"2", 0, "LOAD_CONST", "1", "<code object g at 0x0, file \"<string>\", line 3>"},
                 {"", 2, "LOAD_CONST", "2", "'foo.<locals>.g'"}, {"", 4, "MAKE_FUNCTION", "0"}},
                "unsupported op-code: MAKE_FUNCTION (script.py, function foo())"},
        Failure{"method_on_local",
                {{"2", 0, "LOAD_FAST", "0", "s"}, {"", 2, "LOAD_METHOD", "0", "upper"},
                 {"", 4, "CALL_METHOD", "0"}, {"", 6, "RETURN_VALUE"}},
                "LOAD_ATTR must follow a LOAD_GLOBAL, not a: LOAD_FAST (script.py, function "
                "foo())"},
        Failure{"slice_with_step",
                {{"2", 0, "LOAD_FAST", "0", "a"}, {"", 2, "LOAD_CONST", "0", "None"},
                 {"", 4, "LOAD_CONST", "0", "None"}, {"", 6, "LOAD_CONST", "1", "2"},
                 {"", 8, "BUILD_SLICE", "3"}},
                "unsupported op-code: BUILD_SLICE 3 (script.py, function foo())"},
        // A free variable is not a module attribute, whatever precedes it.
        Failure{"free_variable_first", {{"2", 0, "LOAD_DEREF", "0", "n"}},
                "unsupported op-code: LOAD_DEREF (script.py, function foo())"},
        Failure{"free_variable_argument",
                {{"2", 0, "LOAD_GLOBAL", "0", "g"}, {"", 2, "LOAD_DEREF", "0", "n"},
                 {"", 4, "CALL_FUNCTION", "1"}},
                "unsupported op-code: LOAD_DEREF (script.py, function foo())"},
        Failure{"print_result_stored",
                {PRINT, {"", 2, "LOAD_FAST", "0", "a"}, {"", 4, "CALL_FUNCTION", "1"},
                 {"", 6, "STORE_FAST", "1", "x"}, {"", 8, "LOAD_CONST", "0", "None"},
                 {"", 10, "RETURN_VALUE"}},
                "Return value from print() cannot be used"},
        Failure{"print_result_returned",
                {PRINT, {"", 2, "LOAD_FAST", "0", "a"}, {"", 4, "CALL_FUNCTION", "1"},
                 {"", 6, "RETURN_VALUE"}},
                "Return value from print() cannot be used"},
        Failure{"print_no_newline_result_used",
                {PRINT, {"", 2, "LOAD_FAST", "0", "a"}, {"", 4, "LOAD_CONST", "1", "''"},
                 {"", 6, "LOAD_CONST", "2", "('end',)"}, {"", 8, "CALL_FUNCTION_KW", "2"},
                 {"", 10, "RETURN_VALUE"}},
                "Return value from print() cannot be used"},
        Failure{"keyword_call",
                {{"2", 0, "LOAD_GLOBAL", "0", "f"}, {"", 2, "LOAD_FAST", "0", "x"},
                 {"", 4, "LOAD_CONST", "1", "1"}, {"", 6, "LOAD_CONST", "2", "('k',)"},
                 {"", 8, "CALL_FUNCTION_KW", "2"}},
                "Limited print support is included in kivo_compiler for now. Please consult "
                "documentation."},
        Failure{"print_sep",
                {PRINT, {"", 2, "LOAD_FAST", "0", "a"}, {"", 4, "LOAD_CONST", "1", "''"},
                 {"", 6, "LOAD_CONST", "2", "('sep',)"}, {"", 8, "CALL_FUNCTION_KW", "2"}},
                "Limited print support is included in kivo_compiler for now. Please consult "
                "documentation."},
        Failure{"print_end_newline",
                {PRINT, {"", 2, "LOAD_FAST", "0", "a"}, {"", 4, "LOAD_CONST", "1", "'\\n'"},
                 {"", 6, "LOAD_CONST", "2", "('end',)"}, {"", 8, "CALL_FUNCTION_KW", "2"}},
                "Limited print support is included in kivo_compiler for now. Please consult "
                "documentation."},
        Failure{"print_end_and_sep",
                {PRINT, {"", 2, "LOAD_FAST", "0", "a"}, {"", 4, "LOAD_CONST", "1", "''"},
                 {"", 6, "LOAD_CONST", "1", "''"}, {"", 8, "LOAD_CONST", "2", "('end', 'sep')"},
                 {"", 10, "CALL_FUNCTION_KW", "3"}},
                "Limited print support is included in kivo_compiler for now. Please consult "
                "documentation."},
        Failure{"print_end_without_items",
                {PRINT, {"", 2, "LOAD_CONST", "1", "''"}, {"", 4, "LOAD_CONST", "2", "('end',)"},
                 {"", 6, "CALL_FUNCTION_KW", "1"}},
                "Limited print support is included in kivo_compiler for now. Please consult "
                "documentation."},
        // Only print itself becomes a print: another callee with end='' is
        // refused rather than silently turned into print items.
        Failure{"other_callee_with_end",
                {{"2", 0, "LOAD_GLOBAL", "0", "log"}, {"", 2, "LOAD_FAST", "0", "a"},
                 {"", 4, "LOAD_CONST", "1", "''"}, {"", 6, "LOAD_CONST", "2", "('end',)"},
                 {"", 8, "CALL_FUNCTION_KW", "2"}},
                "Limited print support is included in kivo_compiler for now. Please consult "
                "documentation."},
        // Another callee on the other branch would reach the print's code
        // with its own value on the stack.
        Failure{"callee_chosen_by_condition",
                {{"2", 0, "LOAD_FAST", "0", "c"}, {"", 2, "POP_JUMP_IF_FALSE", "8"},
                 {"", 4, "LOAD_GLOBAL", "0", "print"}, {"", 6, "JUMP_FORWARD", "2", "to 10"},
                 {"", 8, "LOAD_GLOBAL", "1", "log"}, {"", 10, "LOAD_FAST", "1", "a"},
                 {"", 12, "CALL_FUNCTION", "1"}, {"", 14, "POP_TOP"},
                 {"", 16, "LOAD_CONST", "0", "None"}, {"", 18, "RETURN_VALUE"}},
                "print() call on line 2 cannot be rewritten (script.py, function foo())"},
        Failure{"callee_chosen_by_condition_no_newline",
                {{"2", 0, "LOAD_FAST", "0", "c"}, {"", 2, "POP_JUMP_IF_FALSE", "8"},
                 {"", 4, "LOAD_GLOBAL", "0", "print"}, {"", 6, "JUMP_FORWARD", "2", "to 10"},
                 {"", 8, "LOAD_GLOBAL", "1", "log"}, {"", 10, "LOAD_FAST", "1", "a"},
                 {"", 12, "LOAD_CONST", "1", "''"}, {"", 14, "LOAD_CONST", "2", "('end',)"},
                 {"", 16, "CALL_FUNCTION_KW", "2"}, {"", 18, "POP_TOP"}},
                "print() call on line 2 cannot be rewritten (script.py, function foo())"},
        // `a and print(b)`: a false a jumps to the POP_TOP that goes.
        Failure{"print_result_jumped_to",
                {{"2", 0, "LOAD_FAST", "0", "a"}, {"", 2, "JUMP_IF_FALSE_OR_POP", "10"},
                 {"", 4, "LOAD_GLOBAL", "0", "print"}, {"", 6, "LOAD_FAST", "1", "b"},
                 {"", 8, "CALL_FUNCTION", "1"}, {"", 10, "POP_TOP"},
                 {"", 12, "LOAD_CONST", "0", "None"}, {"", 14, "RETURN_VALUE"}},
                "print() call on line 2 cannot be rewritten (script.py, function foo())"},
        // A jump read after a print without newline lands inside its items.
        Failure{"jump_into_print_no_newline",
                {PRINT, {"", 2, "LOAD_FAST", "0", "a"}, {"", 4, "LOAD_CONST", "1", "''"},
                 {"", 6, "LOAD_CONST", "2", "('end',)"}, {"", 8, "CALL_FUNCTION_KW", "2"},
                 {"", 10, "POP_TOP"}, {"3", 12, "JUMP_ABSOLUTE", "2"}},
                "print() call on line 2 cannot be rewritten (script.py, function foo())"},
        Failure{"print_as_value",
                {PRINT, {"", 2, "STORE_FAST", "1", "p"}, {"", 4, "LOAD_CONST", "0", "None"},
                 {"", 6, "RETURN_VALUE"}},
                "print() call on line 2 cannot be rewritten (script.py, function foo())"},
        Failure{"unpacking_a_value",
                {{"2", 0, "LOAD_FAST", "0", "t"}, {"", 2, "UNPACK_SEQUENCE", "2"}},
                "unsupported op-code: UNPACK_SEQUENCE (script.py, function foo())"},
        // `a, b = (0, 1) if c else (2, 3)`: the other branch brings its tuple
        // to the unpacking.
        Failure{"unpacking_either_constant",
                {{"2", 0, "LOAD_FAST", "0", "c"}, {"", 2, "POP_JUMP_IF_FALSE", "8"},
                 {"", 4, "LOAD_CONST", "1", "(0, 1)"}, {"", 6, "JUMP_FORWARD", "2", "to 10"},
                 {"", 8, "LOAD_CONST", "2", "(2, 3)"}, {"", 10, "UNPACK_SEQUENCE", "2"}},
                "unsupported op-code: UNPACK_SEQUENCE (script.py, function foo())"},
        Failure{"unpacking_five_constants",
                {{"2", 0, "LOAD_CONST", "1", "(1, 2, 3, 4, 5)"}, {"", 2, "UNPACK_SEQUENCE", "5"}},
                "assignment of 5 constants to as many targets: node code unpacks at most 4; "
                "split it into several assignments (script.py, function foo())"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the script wrote that the node cannot run, at its line.
TEST(Translate, RefusalsNameTheLineAndSayWhy) {
  // line is the script line the refusal must name; note is the one note it must carry.
  struct Case {
    std::vector<Row> rows;
    int line;
    std::string note;
  };
  const std::vector<Case> cases = {
      {{{"1", 0, "LOAD_CONST", "0", NONE}, {"", 2, "POP_TOP"},
        {"4", 4, "LOAD_FAST", "0", "a"}, {"", 6, "LOAD_CONST", "0", "None"},
        {"", 8, "LOAD_CONST", "0", "None"}, {"", 10, "LOAD_CONST", "1", "2"},
        {"", 12, "BUILD_SLICE", "3"}},
       4, "slices with a step are not supported"},
      {{{"3", 0, "LOAD_FAST", "0", "t"}, {"", 2, "UNPACK_SEQUENCE", "2"}},
       3, "unpacking (a, b = ...) is only supported from constants (a, b = 0, 1) in node functions"},
  };
  for (const auto& c : cases) {
    try {
      translate(c.rows, 2, "foo");
      ADD_FAILURE() << "translated: " << c.note;
    } catch (const KivoscriptException& e) {
      // place_file holds the full script path, while what() in the Fails cases quotes only
      // "script.py".
      EXPECT_EQ(e.place_file(), "/scripts/script.py");
      EXPECT_EQ(e.place_line(), c.line);
      EXPECT_EQ(e.notes(), std::vector<std::string>{c.note});
    }
  }
}

// The rows jump from offset 0 to 4, but LOAD_FAST has WIDTH 2. The message shows the record's text
// form: its class, line, opcode, argument and argument text.
TEST(Translate, WidthMismatchIsAnInternalError) {
  try {
    translate({{"3", 0, "LOAD_FAST", "0", "x"}, {"", 4, "RETURN_VALUE"}}, 1);
    FAIL() << "translated";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(),
                 "Instruction <LoadFast 3 LOAD_FAST 0 x> has a WIDTH of 2 but the compiled code "
                 "indicates a width of 4");
  }
}

TEST(Translate, FastSpaceAboveOneByteFailsTheCompile) {
  // Slot 256 gives a fast space of 256 + 1 = 257 with no arguments. Translate and scan still
  // succeed; only compile throws.
  auto f = translate({{"1", 0, "LOAD_FAST", "255", "v"}, {"", 2, "STORE_FAST", "256", "w"},
                      {"", 4, "LOAD_CONST", "0", NONE}, {"", 6, "RETURN_VALUE"}},
                     0);
  FakeBuilder b;
  b.scan(*f);
  // A limit of the script, named with its function and the limit.
  try {
    f->compile();
    FAIL() << "compiled";
  } catch (const KivoscriptException& e) {
    EXPECT_EQ(e.message(), "too many arguments and local variables: 257, the node allows at most 255");
    // function_text carries the same text form the function gives through text().
    EXPECT_EQ(e.function_text(), f->text());
  }
}

// Without a module, text() names "script.py". With one, it uses the last dotted part plus ".py",
// so pkg.drivers.led gives led.py.
TEST(Translate, TextFormNamesModuleOrFile) {
  auto f = translate({{"1", 0, "LOAD_CONST", "0", NONE}, {"", 2, "RETURN_VALUE"}}, 0, "blink");
  EXPECT_EQ(f->text(), "script.py, function blink()");
  f->module = "pkg.drivers.led";
  EXPECT_EQ(f->text(), "led.py, function blink()");
  EXPECT_EQ(f->describe(), "<KivoFunc blink>");
  EXPECT_EQ(f->type(), TC_FUNC);
}

TEST(Translate, LogsTheListingAtDebugLevel) {
  // The threshold is saved and restored before any assertion, so a failed check cannot leave DEBUG
  // logging on for later tests.
  const auto saved = log::threshold();
  log::set_threshold(log::Level::DEBUG);
  testing::internal::CaptureStderr();
  translate({{"1", 0, "LOAD_CONST", "0", NONE}, {"", 2, "RETURN_VALUE"}}, 0, "g");
  const std::string err = testing::internal::GetCapturedStderr();
  log::set_threshold(saved);
  // rfind with position 0 can only match at the start, so this checks that stderr begins with the
  // debug header followed by the first listing row.
  EXPECT_EQ(err.rfind("DEBUG:kivo_compiler.compiler:Disassembly of function <code object g>:\n"
                      "  1           0 LOAD_CONST",
                      0),
            0u)
      << err;
}

// The text mixes a header line, a blank line, ">>" jump markers, line and offset columns wider
// than four digits, an unclosed parenthesis, a 100000-character argument and a closing CR LF. The
// reader must skip the header and blank line and still split each row into five fields.
TEST(ListingReader, ReadsFiveFieldsWhateverTheColumnWidthsAndLengths) {
  const std::string text =
      "Disassembly of <code object f at 0x0, file \"<string>\", line 1>:\n"
      "  2           0 LOAD_FAST                0 (x)\n"
      "        >>   10 FOR_ITER                12 (to 24)\n"
      "             12 RETURN_VALUE\n"
      "\n"
      "1000     >> 10000 LOAD_CONST               3 (('end',))\n"
      "          12345678 EXTENDED_ARG             1\n"
      "             14 LOAD_CONST               2 ('(unclosed'\n"
      "  9          16 LOAD_CONST               4 ('a) (b" + std::string(100000, 'c') + "')\r\n";
  // Each parsed row exposes line_start, offset, op, the optional arg and arg_text.
  auto lines = read_listing(text);
  std::vector<std::vector<std::string>> got;
  // A line_start of 0 and an absent arg both print as empty strings, so "no line start" reads as 0
  // here.
  for (const auto& l : lines)
    got.push_back({l.line_start ? std::to_string(l.line_start) : "", std::to_string(l.offset),
                   std::string(listing::op_name(l.op)), l.arg ? std::to_string(*l.arg) : "",
                   l.arg_text});
  // Worked: the outer parentheses are stripped from the argument text, so (x) gives x and
  // (('end',)) gives ('end',). The unclosed "('(unclosed'" gives empty text, the trailing CR is
  // dropped, and each ">>" marker leaves no field.
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"2", "0", "LOAD_FAST", "0", "x"},
                     {"", "10", "FOR_ITER", "12", "to 24"},
                     {"", "12", "RETURN_VALUE", "", ""},
                     {"1000", "10000", "LOAD_CONST", "3", "('end',)"},
                     {"", "12345678", "EXTENDED_ARG", "1", ""},
                     {"", "14", "LOAD_CONST", "2", ""},
                     {"9", "16", "LOAD_CONST", "4", "'a) (b" + std::string(100000, 'c') + "'"},
                 }));
}

}  // namespace
}  // namespace kivo::test
