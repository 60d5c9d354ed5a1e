/*
 * Checks the C text that stub_source writes for a list of CDeclaration entries, and the
 * entry-point name that top_function returns for them. In each signature the first pair gives the
 * result word and function name; the remaining pairs give each parameter's word and name. Each
 * wrapper reads its arguments from below the stack top, converting str and byte_list arguments
 * from blob offsets or pointers, and stores the result two slots below the first argument. In the
 * cases shown, zero or three declarations end the text with _junk_stub, and a single declaration's
 * wrapper is itself the entry point.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/native/stub_source.hpp"

namespace kivo::native {
namespace {

using Sig = std::vector<std::pair<std::string, std::string>>;

TEST(StubSource, StringResultWithStringAndIntParameters) {
  // With two arguments, n is at stack[-1] and s at stack[-2], so the result slot is -2 - 2 =
  // stack[-4]; only the str parameter gets a temp_ conversion.
  const std::vector<CDeclaration> api{{"API", Sig{{"str", "fmt"}, {"str", "s"}, {"int", "n"}}}};
  // The expected text sorts a str result three ways: NULL becomes None, a pointer equal to its
  // __flash cast is stored as an offset from BLOB, and anything else is stored as a dynamic
  // pointer.
  EXPECT_EQ(stub_source("text", api),
            "#include \"text.c\"\n"
            "\n"
            "void _wrapped_fmt(uint8_t num_args, py_obj *stack, uint8_t __farflash *unused)\n"
            "{\n"
            "    uint8_t __generic *_return_value;\n"
            "    uint8_t __generic *temp_s;\n"
            "    if (stack[-2].type & TCM_BLOBOFS)\n"
            "        temp_s = (uint8_t __flash *) (BLOB + stack[-2].value);\n"
            "    else\n"
            "        temp_s = (uint8_t *) stack[-2].value;\n"
            "    _return_value = fmt(temp_s, stack[-1].value);\n"
            "    if (_return_value == NULL)\n"
            "    {\n"
            "        stack[-4].type = TC_NONE;\n"
            "        stack[-4].value = 0;\n"
            "    }\n"
            "    else if (_return_value == (uint8_t __flash *) _return_value)\n"
            "    {\n"
            "        stack[-4].type = TC_STRING | TCM_BLOBOFS;\n"
            "        stack[-4].value = (int16_t) (_return_value - (uint8_t __flash *) BLOB);\n"
            "    }\n"
            "    else\n"
            "    {\n"
            "        stack[-4].type = TC_STRING | TCM_DYNAMIC;\n"
            "        stack[-4].value = (int16_t) ((uint8_t *)_return_value);\n"
            "    }\n"
            "}\n"
            "\n");
  EXPECT_EQ(top_function(api), "_wrapped_fmt");
}

TEST(StubSource, BoolResultWithoutParameters) {
  // With no arguments the result slot is stack[-2], and a bool result is written directly, with no
  // temporary and no NULL test.
  const std::vector<CDeclaration> api{{"INTERNAL", Sig{{"bool", "ready"}}}};
  EXPECT_EQ(stub_source("io", api),
            "#include \"io.c\"\n"
            "\n"
            "void _wrapped_ready(uint8_t num_args, py_obj *stack, uint8_t __farflash *unused)\n"
            "{\n"
            "    stack[-2].type = TC_BOOL;\n"
            "    stack[-2].value = ready();\n"
            "}\n"
            "\n");
}

TEST(StubSource, ByteListParameterAndOtherResultWord) {
  // Any result word that is not simple is a pointer result; only str gives
  // TC_STRING.
  const std::vector<CDeclaration> api{{"API", Sig{{"bytes", "pick"}, {"int", "a"}, {"byte_list", "b"}}}};
  const std::string text = stub_source("p", api);
  EXPECT_NE(text.find("    if (stack[-1].type & TCM_BLOBOFS)\n"
                      "        temp_b = (uint8_t __flash *) (BLOB + stack[-1].value);\n"),
            std::string::npos);
  // The int argument a is passed as its raw stack value, while the byte_list b goes through its
  // temporary.
  EXPECT_NE(text.find("    _return_value = pick(stack[-2].value, temp_b);\n"), std::string::npos);
  // A bytes result follows the same dynamic branch as str but is tagged TC_BYTE_LIST.
  EXPECT_NE(text.find("        stack[-4].type = TC_BYTE_LIST | TCM_DYNAMIC;\n"), std::string::npos);
}

TEST(StubSource, TopFunctionForZeroOneAndThreeDeclarations) {
  const CDeclaration a{"API", Sig{{"int", "a"}}}, b{"DEBUG_API", Sig{{"int", "b"}, {"int", "x"}}},
      c{"INTERNAL", Sig{{"bool", "c"}}};

  EXPECT_EQ(top_function({}), "_junk_stub");
  // With no declarations the text holds only the include and an empty _junk_stub, with no trailing
  // blank line.
  EXPECT_EQ(stub_source("z", {}), "#include \"z.c\"\n\nvoid _junk_stub(void)\n{\n}\n");

  EXPECT_EQ(top_function({b}), "_wrapped_b");
  EXPECT_EQ(stub_source("one", {b}).find("_junk_stub"), std::string::npos);

  // With three declarations, _junk_stub calls each wrapper in declaration order with zero
  // arguments and NULL pointers.
  EXPECT_EQ(top_function({a, b, c}), "_junk_stub");
  const std::string three = stub_source("three", {a, b, c});
  const std::string tail =
      "void _junk_stub(void)\n"
      "{\n"
      "    _wrapped_a(0, NULL, NULL);\n"
      "    _wrapped_b(0, NULL, NULL);\n"
      "    _wrapped_c(0, NULL, NULL);\n"
      "}\n";
  // Without this guard, a shorter text would make the size difference wrap around and substr would
  // throw out_of_range.
  ASSERT_GE(three.size(), tail.size());
  EXPECT_EQ(three.substr(three.size() - tail.size()), tail);
  // b's argument at -1, its result two below the first argument.
  EXPECT_NE(three.find("    stack[-3].value = b(stack[-1].value);\n"), std::string::npos);
}

}  // namespace
}  // namespace kivo::native
