/*
 * Table-driven checks of collect_declarations, which reads declaration comments out of C source
 * text and returns, for each, its kind plus a signature of (type, name) pairs: the function first,
 * then each parameter in order. Each case pairs a source with the exact ordered list expected, and
 * the parameterized test prints the source when the lists differ. The cases pin the comment
 * grammar: a keyword directly followed by a colon, with single spaces or tabs between type and
 * name. They also cover how a kind carries over consecutive // lines, how runs end, and that block
 * comments come out before line comments.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/native/c_declarations.hpp"

namespace kivo::native {
namespace {

using Sig = std::vector<std::pair<std::string, std::string>>;

// The label becomes the generated test name; expected is compared as a whole, so order and count
// both matter.
struct CommentCase {
  const char* label;
  const char* source;
  std::vector<CDeclaration> expected;
};

class CommentGrammar : public ::testing::TestWithParam<CommentCase> {};

TEST_P(CommentGrammar, Declarations) {
  // Streaming the source into the failure message shows which input broke, since the label alone
  // hides escapes such as tabs and line feeds.
  EXPECT_EQ(collect_declarations(GetParam().source), GetParam().expected) << GetParam().source;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommentGrammar,
    ::testing::Values(
        CommentCase{"block", "/* API: int add(int a, int b) */\n",
                    {{"API", Sig{{"int", "add"}, {"int", "a"}, {"int", "b"}}}}},
        CommentCase{"kind carries to the next line", "// API: int a(int x)\n// int b(int y)\n",
                    {{"API", Sig{{"int", "a"}, {"int", "x"}}}, {"API", Sig{{"int", "b"}, {"int", "y"}}}}},
        CommentCase{"second keyword", "// API: int a(int x)\n// INTERNAL: int b(int y)\n",
                    {{"API", Sig{{"int", "a"}, {"int", "x"}}}, {"INTERNAL", Sig{{"int", "b"}, {"int", "y"}}}}},
        CommentCase{"block without API:", "/* INTERNAL: int f(int x) */\n", {}},
        CommentCase{"line comment INTERNAL", "// INTERNAL: int f(int x)\n",
                    {{"INTERNAL", Sig{{"int", "f"}, {"int", "x"}}}}},
        CommentCase{"block DEBUG_API", "/* DEBUG_API: bool dbg() */", {{"DEBUG_API", Sig{{"bool", "dbg"}}}}},
        CommentCase{"two spaces after the type", "// API: int  f(int a)\n", {}},
        CommentCase{"tab after the type", "// API: int\tf(int\ta)\n", {{"API", Sig{{"int", "f"}, {"int", "a"}}}}},
        CommentCase{"void parameter list", "// API: int f(void)\n", {}},
        CommentCase{"empty parameter list", "// API: int f()\n", {{"API", Sig{{"int", "f"}}}}},
        CommentCase{"apostrophe", "// API: it's int f(int a)\n", {}},
        CommentCase{"no colon", "// API int f(int a)\n", {}},
        CommentCase{"space before colon", "// API : int f(int a)\n", {}},
        CommentCase{"free separators", "/* API: str fmt( str s ,\n   int n ) */",
                    {{"API", Sig{{"str", "fmt"}, {"str", "s"}, {"int", "n"}}}}},
        CommentCase{"name without parameter list", "// API: int f;\n// int g(int x)\n",
                    {{"API", Sig{{"int", "g"}, {"int", "x"}}}}},
        CommentCase{"last run without line feed", "// API: int f(int a)", {}},
        CommentCase{"run closed by code", "// API: int f(int a)\nint f(int a) { return a; }",
                    {{"API", Sig{{"int", "f"}, {"int", "a"}}}}},
        CommentCase{"indented // is no comment line", "  // API: int f(int a)\n", {}},
        CommentCase{"unterminated block", "/* API: int f(int a)\n", {}},
        CommentCase{"blocks first, then lines",
                    "// API: int late(int a)\n\n/* API: int early(int b) */\n",
                    {{"API", Sig{{"int", "early"}, {"int", "b"}}}, {"API", Sig{{"int", "late"}, {"int", "a"}}}}}),
    [](const auto& info) {
      std::string name;
      // gtest parameter names may hold only letters, digits and underscores, so every other
      // character becomes '_': "blocks first, then lines" turns into "blocks_first__then_lines".
      // The unsigned char cast keeps isalnum defined for bytes above 127.
      for (char c : std::string(info.param.label)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Four comments, two results: the second block puts "API:" after the signature, so it has no kind,
// and the empty line ends the run of c, so the d line starts a new run without a kind.
TEST(CommentGrammar, SeparateRunsAndBlocksEachStartWithoutKind) {
  // The kind does not leak from one comment into the next.
  auto api = collect_declarations("/* API: int a() */\n/* int b() API: */\n// API: int c()\n\n// int d()\n");
  ASSERT_EQ(api.size(), 2u);
  EXPECT_EQ(api[0].name(), "a");
  EXPECT_EQ(api[1].name(), "c");
}

}  // namespace
}  // namespace kivo::native
