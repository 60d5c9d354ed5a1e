/*
 * Instruction records are made by op name through find_instruction_class and kept in the owner's
 * map by interpreter offset. Encoding first gives each record its node offset by summing
 * KIVO_WIDTH in offset order, then scans each record, then calls to_bytes. Scanning resolves jump
 * targets to other records, and constant and global names to table values, through the
 * ScanContext. Alongside the encodings, the tests check the opcode table, the text forms, failures
 * for fields past the node's limits, and the kind table's stack columns.
 */
#include "kivo_compiler/instructions/instruction.hpp"

#include <gtest/gtest.h>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/values/kivo_value.hpp"

namespace kivo::instructions {
namespace {

// A function as records see it: a map and a name for error messages.
class Owner : public InstructionOwner {
 public:
  // The parenthesised form of this text is what overflow and missing-target errors must contain.
  std::string text() const override { return "t.py, function t()"; }
  InstructionMap& instruction_map() override { return map; }
  const InstructionMap& instruction_map() const override { return map; }
  // Scanning passes this file with each constant request, which is why Tables records entries such
  // as None@/s/t.py.
  std::optional<std::string> constant_filename() const override { return "/s/t.py"; }

  // The op must be a name in the opcode table. The record is stored under key, replacing any
  // earlier one, and returned so a test can inspect it later.
  InstructionPtr add(int key, std::string_view op, std::string_view number = "",
                     std::string details = "") {
    auto r = (*find_instruction_class(op))(this, "", std::string(op), number, details, 0);
    map[key] = r;
    return r;
  }
  // What the function's compile step does before encoding.
  std::vector<std::uint8_t> encode(Owner& builder_owner, ScanContext& builder) {
    int node = 0;
    for (auto& [k, r] : map) r->kvi_offset = node, node += r->KIVO_WIDTH();
    std::vector<std::uint8_t> out;
    for (auto& [k, r] : map) {
      r->scan(builder, builder_owner, k);
      auto b = r->to_bytes();
      // Bytes must match the declared width, or the offsets from the first pass would point at the
      // wrong bytes.
      EXPECT_EQ(b.size(), static_cast<std::size_t>(r->KIVO_WIDTH())) << r->text();
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  InstructionMap map;
};

// Lookups come from the two maps, and at() throws for a name not given. Only constant lookups are
// recorded in requests.
class Tables : public ScanContext {
 public:
  ValuePtr get_constant(const listing::Literal&, const std::string& text,
                        const std::optional<std::string>& file) override {
    return get_named_constant(text, file);
  }
  ValuePtr get_named_constant(const std::string& text,
                              const std::optional<std::string>& file) override {
    requests.push_back(text + "@" + file.value_or("None"));
    return value(constants.at(text));
  }
  ValuePtr get_global(const std::string& name) override { return value(globals.at(name)); }
  static ValuePtr value(int index) {
    auto v = std::make_shared<KivoValue>();
    v->index = index;
    return v;
  }
  std::map<std::string, int> constants, globals;
  std::vector<std::string> requests;
};

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char b[4];
  // b holds a space, two hex digits and the terminator. The first byte gets no leading space.
  for (auto v : bytes) std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", v), out += b;
  return out;
}

TEST(OpcodeMap, HoldsItsNamesInOrder) {
  std::string names;
  for (const auto& [name, cls] : get_instructions()) names += name + " ";
  EXPECT_EQ(names,
            "NOP POP_TOP ROT_TWO ROT_THREE ROT_FOUR DUP_TOP UNARY_NEGATIVE UNARY_NOT UNARY_INVERT "
            "GET_ITER BINARY_POWER BINARY_MULTIPLY BINARY_DIVIDE BINARY_TRUE_DIVIDE "
            "BINARY_FLOOR_DIVIDE BINARY_MODULO "
            "BINARY_ADD BINARY_SUBTRACT BINARY_SUBSCR BINARY_LSHIFT BINARY_RSHIFT BINARY_AND "
            "BINARY_XOR BINARY_OR INPLACE_POWER INPLACE_MULTIPLY INPLACE_FLOOR_DIVIDE "
            "INPLACE_TRUE_DIVIDE INPLACE_DIVIDE INPLACE_MODULO "
            "INPLACE_ADD INPLACE_SUBTRACT INPLACE_LSHIFT INPLACE_RSHIFT INPLACE_AND INPLACE_XOR "
            "INPLACE_OR SLICE+0 SLICE+1 SLICE+2 SLICE+3 STORE_SLICE+0 STORE_SLICE+1 STORE_SLICE+2 "
            "STORE_SLICE+3 DELETE_SLICE+0 DELETE_SLICE+1 DELETE_SLICE+2 DELETE_SLICE+3 "
            "STORE_SUBSCR DELETE_SUBSCR PRINT_ITEM PRINT_NEWLINE BREAK_LOOP RETURN_VALUE POP_BLOCK "
            "DUP_TOPX STORE_GLOBAL DELETE_GLOBAL LOAD_CONST BUILD_LIST COMPARE_OP JUMP_FORWARD "
            "POP_JUMP_IF_TRUE POP_JUMP_IF_FALSE JUMP_IF_TRUE_OR_POP JUMP_IF_FALSE_OR_POP "
            "JUMP_ABSOLUTE FOR_ITER LOAD_GLOBAL SETUP_LOOP LOAD_FAST STORE_FAST DELETE_FAST "
            "CALL_FUNCTION ");
  // Every division form is the node's one division.
  for (auto name : {"BINARY_TRUE_DIVIDE", "BINARY_FLOOR_DIVIDE", "INPLACE_TRUE_DIVIDE",
                    "INPLACE_FLOOR_DIVIDE"})
    EXPECT_EQ(find_instruction_class(name)->KIVO_OP(), 21) << name;
  // A name missing from the table gives nullptr.
  EXPECT_EQ(find_instruction_class("LOAD_ATTR"), nullptr);
}

// Text shows the label, op, number and details given to the factory, with an empty label or number
// shown as None. RETURN_VALUE shows only its class name.
TEST(Instruction, TextFormShowsAbsentFieldsAsNone) {
  Owner o;
  auto load = (*find_instruction_class("LOAD_FAST"))(&o, "3", "LOAD_FAST", "0", "x", 3);
  EXPECT_EQ(load->text(), "<LoadFast 3 LOAD_FAST 0 x>");
  EXPECT_EQ(o.add(2, "POP_TOP")->text(), "<PopTop None POP_TOP None >");
  EXPECT_EQ(o.add(4, "RETURN_VALUE")->text(), "<ReturnValue>");
  EXPECT_EQ(load->WIDTH, 2);
  // Before scan the argument is not yet a number. The Scan test below sees LOAD_FAST hold 7 only
  // after scanning.
  EXPECT_FALSE(std::holds_alternative<long long>(load->argument));
}

// Each case: records by interpreter offset, then the node bytes.
struct EncodingCase {
  const char* name;
  std::vector<std::tuple<int, const char*, const char*, const char*>> records;
  const char* bytes;
};

class Encoding : public testing::TestWithParam<EncodingCase> {};

// With "5" at 0x1234, LOAD_CONST encodes 7C 12 34 and CALL_FUNCTION 300 gives 83 01 2C, with
// two-byte fields high byte first. BUILD_LIST, COMPARE_OP, DUP_TOPX and DELETE_GLOBAL take one
// byte; STORE_GLOBAL and LOAD_GLOBAL take two.
TEST_P(Encoding, ProducesTheNodeBytes) {
  Owner o;
  for (auto& [k, op, n, d] : GetParam().records) o.add(k, op, n, d);
  Tables t;
  t.constants = {{"None", 0}, {"5", 0x1234}};
  t.globals = {{"g", 3}};
  EXPECT_EQ(hex(o.encode(o, t)), GetParam().bytes);
}

// In relative_kinds the widths 3, 3, 1, 3, 1, 1 place the records at node offsets 0, 3, 6, 7, 10
// and 11. SETUP_LOOP's target (key 10) becomes 0B. FOR_ITER's target (node 10) lies 4 past its end
// at 6, and JUMP_FORWARD's lies 0 past its end.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Encoding,
    testing::Values(
        EncodingCase{"global_kinds",
                     {{0, "DELETE_GLOBAL", "0", "g"}, {2, "STORE_GLOBAL", "1", "g"},
                      {4, "LOAD_GLOBAL", "1", "g"}},
                     "62 03 7E 00 03 74 00 03"},
        EncodingCase{"const_and_numbers",
                     {{0, "LOAD_CONST", "1", "5"}, {2, "CALL_FUNCTION", "300", ""},
                      {4, "BUILD_LIST", "2", ""}, {6, "COMPARE_OP", "4", ">"},
                      {8, "DUP_TOPX", "2", ""}, {10, "INPLACE_ADD", "", ""}},
                     "7C 12 34 83 01 2C 67 02 6A 04 63 02 17"},
        // Backward branches encode the head's node offset like any other.
        EncodingCase{"backward_jumps",
                     {{0, "LOAD_FAST", "0", "x"}, {2, "POP_JUMP_IF_TRUE", "0", ""},
                      {4, "JUMP_ABSOLUTE", "0", ""}},
                     "6E 00 73 00 04 01 75 00 00 01 75 00 00"},
        EncodingCase{"branch_or_pop",
                     {{0, "LOAD_FAST", "0", "a"}, {2, "JUMP_IF_TRUE_OR_POP", "6", ""},
                      {4, "LOAD_FAST", "1", "b"}, {6, "RETURN_VALUE", "", ""}},
                     "6E 00 7D 00 03 01 6E 01 53"},
        // Relative jumps count from the record's own offset plus 2; FOR_ITER
        // and JUMP_FORWARD encode a displacement, SETUP_LOOP an absolute
        // offset.
        EncodingCase{"relative_kinds",
                     {{0, "SETUP_LOOP", "8", "to 10"}, {2, "FOR_ITER", "4", "to 8"},
                      {4, "POP_TOP", "", ""}, {6, "JUMP_FORWARD", "0", "to 8"},
                      {8, "POP_BLOCK", "", ""}, {10, "RETURN_VALUE", "", ""}},
                     "78 00 0B 90 00 04 01 72 00 00 57 53"}),
    [](const auto& info) { return info.param.name; });

TEST(Encoding, PopJumpIfTrueToOffset0x0105) {
  Owner o;
  // 0x0105 bytes of one-byte instructions, then the branch back to the last.
  for (int i = 0; i < 0x0106; ++i) o.add(2 * i, "NOP");
  // The target is interpreter offset 0x020A, the last NOP. With one-byte NOPs its node offset is
  // 0x0105, seen as the bytes 01 05 in the branch.
  auto branch = o.add(2 * 0x0106, "POP_JUMP_IF_TRUE", std::to_string(2 * 0x0105));
  Tables t;
  o.encode(o, t);
  EXPECT_EQ(hex(branch->to_bytes()), "73 00 04 01 75 01 05 01");
}

// A target key with no record resolves to the next record in key order. JUMP_ABSOLUTE 2 goes to
// the record at 4, and JUMP_FORWARD at 8 with target 8 + 2 + 0 = 10 goes to the record at 12.
TEST(Scan, JumpToADroppedPrefixResolvesToTheNextRecord) {
  Owner o;
  // Interpreter offsets 2 and 6 held EXTENDED_ARG prefixes the translator dropped.
  auto absolute = o.add(0, "JUMP_ABSOLUTE", "2");
  o.add(4, "NOP");
  auto relative = o.add(8, "JUMP_FORWARD", "0", "to 10");
  o.add(12, "RETURN_VALUE");
  Tables t;
  absolute->scan(t, o, 0);
  relative->scan(t, o, 8);
  EXPECT_EQ(std::get<std::weak_ptr<Instruction>>(absolute->argument).lock(), o.map.at(4));
  // The number is rewritten to the key of the record it resolved to.
  EXPECT_EQ(*absolute->number, 4);
  EXPECT_EQ(std::get<std::weak_ptr<Instruction>>(relative->argument).lock(), o.map.at(12));
}

// Targets are held as weak_ptr, so a jump to itself keeps nothing alive once the owner's map is
// destroyed.
TEST(Scan, ALoopOntoItselfIsFreedWithItsFunction) {
  std::weak_ptr<Instruction> loop;
  {
    Owner o;
    loop = o.add(0, "JUMP_ABSOLUTE", "0");
    Tables t;
    loop.lock()->scan(t, o, 0);
    EXPECT_EQ(std::get<std::weak_ptr<Instruction>>(loop.lock()->argument).lock(), loop.lock());
  }
  EXPECT_TRUE(loop.expired());
}

// LOAD_CONST asks the builder for its details. LoadCString asks for its name prefixed with
// _wrapped_, and its bytes carry index 9 while its text still shows 0. get_global records nothing,
// and LOAD_FAST keeps its number 7.
TEST(Scan, TableKindsAskTheBuilderAndOtherKindsKeepTheirNumber) {
  Owner o;
  auto c = o.add(0, "LOAD_CONST", "1", "None");
  auto cs = Instruction::LoadCString(&o, "drv_read");
  o.map[2] = cs;
  auto g = o.add(4, "LOAD_GLOBAL", "0", "g");
  auto fast = o.add(6, "LOAD_FAST", "7", "x");
  Tables t;
  t.constants = {{"None", 4}, {"_wrapped_drv_read", 9}};
  t.globals = {{"g", 3}};
  for (auto& [k, r] : o.map) r->scan(t, o, k);
  EXPECT_EQ(t.requests, (std::vector<std::string>{"None@/s/t.py", "_wrapped_drv_read@/s/t.py"}));
  EXPECT_EQ(*std::get<ValuePtr>(c->argument)->index, 4);
  EXPECT_EQ(hex(cs->to_bytes()), "7C 00 09");
  EXPECT_EQ(cs->text(), "<LoadCString None LOAD_CONST 0 drv_read>");
  EXPECT_EQ(*std::get<ValuePtr>(g->argument)->index, 3);
  EXPECT_EQ(std::get<long long>(fast->argument), 7);
}

// Nothing wraps silently: every overflow is a limit of the script, named
// with the function and the limit.
struct OverflowCase {
  const char* name;
  std::vector<std::tuple<int, const char*, const char*, const char*>> records;
  int global_index;
};

class Overflow : public testing::TestWithParam<OverflowCase> {};

// Limit overflows must throw KivoscriptException naming the function. Only the missing target
// throws InternalError, and a case passes only if one of the two is thrown.
TEST_P(Overflow, FailsNamingInstructionAndFunction) {
  Owner o;
  for (auto& [k, op, n, d] : GetParam().records) o.add(k, op, n, d);
  Tables t;
  t.globals = {{"g", GetParam().global_index}};
  try {
    o.encode(o, t);
    FAIL() << "no failure";
  } catch (const KivoscriptException& e) {
    EXPECT_NE(std::string(e.what()).find("(t.py, function t())"), std::string::npos) << e.what();
    EXPECT_NE(e.message().find(" is beyond the node's limit of "), std::string::npos) << e.what();
    // Both displacement cases end with this suffix, so both must use the jump-range wording.
    if (std::string(GetParam().name).ends_with("displacement")) {
      EXPECT_EQ(e.message().rfind("the function is too large for the node's jump range: ", 0), 0u)
          << e.what();
    }
  } catch (const InternalError& e) {
    // A jump to nowhere is the compiler's own fault, named by its record.
    EXPECT_STREQ(GetParam().name, "missing_target");
    EXPECT_NE(std::string(e.what()).find("(t.py, function t())"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("<"), std::string::npos) << e.what();
  }
}

// JUMP_FORWARD from 0 targets 0 + 2 + 40000 = 40002, the RETURN_VALUE. The distance 40008 would
// fit in 16 unsigned bits, so the failure comes from the displacement being signed, with at most
// 32767.
std::vector<std::tuple<int, const char*, const char*, const char*>> long_forward_jump() {
  std::vector<std::tuple<int, const char*, const char*, const char*>> r;
  r.emplace_back(0, "JUMP_FORWARD", "40000", "");
  // 13336 three-byte loads: the target lies 40008 node bytes on.
  for (int i = 1; i <= 13336; ++i) r.emplace_back(2 * i, "LOAD_GLOBAL", "0", "g");
  r.emplace_back(40002, "RETURN_VALUE", "", "");
  return r;
}

// The node reads the distance of a branch that keeps its value signed too.
std::vector<std::tuple<int, const char*, const char*, const char*>> long_branch_or_pop() {
  std::vector<std::tuple<int, const char*, const char*, const char*>> r;
  // Here the number is absolute: 22002 is the key of the RETURN_VALUE, after the loads at keys 2
  // to 22000.
  r.emplace_back(0, "JUMP_IF_FALSE_OR_POP", "22002", "");
  // 11000 three-byte loads: the target lies 33001 node bytes after the jump.
  for (int i = 1; i <= 11000; ++i) r.emplace_back(2 * i, "LOAD_GLOBAL", "0", "g");
  r.emplace_back(22002, "RETURN_VALUE", "", "");
  return r;
}

// Each case sets one field just past its width. LOAD_FAST 256 and BUILD_LIST 300 exceed one byte,
// CALL_FUNCTION 65536 exceeds two, and DELETE_GLOBAL's index 256 exceeds its one byte. Target 40
// has no record at or after it.
INSTANTIATE_TEST_SUITE_P(
    Fields, Overflow,
    testing::Values(OverflowCase{"local_slot", {{0, "LOAD_FAST", "256", "x"}}, 0},
                    OverflowCase{"list_length", {{0, "BUILD_LIST", "300", ""}}, 0},
                    OverflowCase{"call_arguments", {{0, "CALL_FUNCTION", "65536", ""}}, 0},
                    OverflowCase{"delete_global_index", {{0, "DELETE_GLOBAL", "0", "g"}}, 256},
                    OverflowCase{"missing_target", {{0, "JUMP_ABSOLUTE", "40", ""}}, 0},
                    OverflowCase{"displacement", long_forward_jump(), 0},
                    OverflowCase{"branch_or_pop_displacement", long_branch_or_pop(), 0}),
    [](const auto& info) { return info.param.name; });

// The stack columns of the kind table, which the verifier, the print
// rewriting and the call checks all read.
TEST(KindTable, StackEffectsAgreeWithFlowAndOperand) {
  for (const auto& info : KINDS) {
    // Operand-dependent counts are allowed only for kinds whose operand is a plain number.
    const bool counts_by_operand = info.pops.per_operand || info.pushes.per_operand;
    if (counts_by_operand) {
      EXPECT_TRUE(info.family == Family::ByteNumber || info.family == Family::WordNumber) << info.name;
    }
    // Whatever can go to a target must not claim to go on with the next
    // instruction only.
    const bool targets = info.family == Family::JumpAbsolute || info.family == Family::Relative ||
                         info.family == Family::PopJump || info.family == Family::BranchOrPop ||
                         info.family == Family::SetupLoop || info.family == Family::NodeOnly;
    if (targets) {
      EXPECT_NE(info.flow, Flow::Next) << info.name;
    }
    // A conditional takes the value it tests (FOR_ITER its iterator).
    if (info.flow == Flow::Branch || info.flow == Flow::BranchOrPop || info.flow == Flow::Test ||
        info.flow == Flow::Iterate) {
      EXPECT_GE(info.pops.of(0), 1u) << info.name;
    }
  }
  struct Case {
    Kind kind;
    unsigned operand, pops, pushes;
  };
  // CALL_FUNCTION 3 pops one more than its operand and pushes one. DUP_TOPX 2 pops 2 and pushes 4.
  // ROT_THREE ignores its operand 7 and moves three items.
  for (const auto& c : {Case{Kind::CallFunction, 3, 4, 1}, Case{Kind::DupTopX, 2, 2, 4},
                        Case{Kind::BuildList, 0, 0, 1}, Case{Kind::RotThree, 7, 3, 3}}) {
    const StackEffect e = stack_effect(c.kind, c.operand);
    EXPECT_EQ(e.pops, c.pops) << kind_info(c.kind).name;
    EXPECT_EQ(e.pushes, c.pushes) << kind_info(c.kind).name;
  }
}

}  // namespace
}  // namespace kivo::instructions
