/*
 * Tests building a KivoCompiler from function descriptions instead of a script. Each
 * FunctionDescription gives a name, argument and local counts, and a list of instruction
 * descriptions. In these, a leading "name:" defines a label and a trailing "name:" argument refers
 * to one. text_of prints each instruction's offset, opcode, number and details, so the assembled
 * function can be compared as text.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kivo_compiler/core/errors.hpp"

using namespace kivo;

namespace {
using D = InstructionDescription;
std::string text_of(const KivoFuncPtr& f) {
  std::string out;
  // A '-' marks an instruction without a number. Instructions come out in offset order.
  for (const auto& [offset, r] : f->instructions)
    out += std::to_string(offset) + " " + r->op_code + " " +
           (r->number ? std::to_string(*r->number) : "-") + " " + r->details + "\n";
  return out;
}
}  // namespace

TEST(Descriptions, LabelsOffsetsAndDetails) {
  py::ensure_started();
  std::vector<FunctionDescription> fds{
      {"main", 1, 2,
       {D{std::string("top:"), std::string("LOAD_GLOBAL"), std::string("rpc")},
        D{std::string("LOAD_CONST"), std::string("hi")},
        D{std::string("LOAD_CONST"), 7LL},
        D{std::string("POP_JUMP_IF_FALSE"), std::string("end:")},
        D{std::string("LOAD_CONST"), std::string("top:")},
        D{std::string("end:"), std::string("LOAD_CONST")},
        D{std::string("RETURN_VALUE")}}},
      {"other", 0, 0, {D{std::string("RETURN_VALUE")}}},
  };
  KivoCompiler c(fds);
  ASSERT_EQ(c.function_dict.size(), 2u);
  auto main = c.function_dict.at("main");
  // Offsets grow by two per instruction. The jump to end: gets number 10, the offset of the
  // instruction labelled end:. A LOAD_CONST without a value loads None, and LOAD_GLOBAL keeps
  // number 0 with the name in details.
  EXPECT_EQ(text_of(main),
            "0 LOAD_GLOBAL 0 rpc\n"
            "2 LOAD_CONST 0 'hi'\n"
            "4 LOAD_CONST 7 7\n"
            "6 POP_JUMP_IF_FALSE 10 'end:'\n"
            "8 LOAD_CONST 0 'top:'\n"  // a trailing "name:" is always a label reference
            "10 LOAD_CONST 0 None\n"
            "12 RETURN_VALUE 0 None\n");
  EXPECT_EQ(main->instructions.at(0)->function, main.get());
  EXPECT_FALSE(main->instructions.at(0)->line_number);
  EXPECT_EQ(main->num_arguments, 1);
  EXPECT_EQ(main->num_locals, 2);
  EXPECT_FALSE(main->module);
  EXPECT_FALSE(main->function);
  // Each described function is declared as an API entry with debug off. No hooks come from
  // descriptions.
  ASSERT_EQ(c.api.size(), 2u);
  EXPECT_EQ(c.api[0].names, std::vector<std::string>{"main"});
  EXPECT_FALSE(c.api[0].options.debug);
  EXPECT_EQ(c.global_variables.size(), 2u);
  EXPECT_TRUE(c.hook_dict.empty());
  // Without a script file, the base filename afterwards is temp.py.
  EXPECT_EQ(FunctionManager::base_filename(), "temp.py");
}

TEST(Descriptions, UnknownOpcodesAndLabelsAreNotFound) {
  py::ensure_started();
  struct Case {
    D instruction;
    const char* message;
  };
  const Case cases[] = {
      {D{std::string("NO_SUCH_OP")}, "not found: NO_SUCH_OP"},
      {D{std::string("JUMP_ABSOLUTE"), std::string("nowhere:")}, "not found: nowhere:"},
  };
  for (const auto& c : cases) {
    try {
      KivoCompiler k(std::vector<FunctionDescription>{{"f", 0, 0, {c.instruction}}});
      ADD_FAILURE() << c.message;
    } catch (const NotFoundError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}
