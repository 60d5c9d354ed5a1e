/*
 * Tests the docstring parser, which turns API, DEBUG_API, builtins and debugging lines into
 * ApiDeclaration entries; show flattens the result so each case is one string comparison.
 * Declarations are appended to the vector passed in, which the third test relies on. _add_api adds
 * an entry only when it gets both an accepted keyword and a symbol.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/lexer/docstring.hpp"

using namespace kivo;

namespace {
// Compact form of a declaration list: "name" for API, "name!" for DEBUG_API,
// "b:x" for builtins, "b:x!" for debugging.
std::string show(const std::vector<ApiDeclaration>& api) {
  // Declarations are separated by one space; within a declaration, its builtins and then its names
  // are joined with no separator.
  std::string out;
  for (const auto& d : api) {
    if (!out.empty()) out += " ";
    if (d.options.builtins) {
      out += "b:";
      for (const auto& b : *d.options.builtins) out += b;
    }
    for (const auto& n : d.names) out += n;
    if (d.options.debug) out += "!";
  }
  return out;
}

std::string parse(const std::string& doc) {
  std::vector<ApiDeclaration> api;
  lexer::_parse_docstring(doc, api);
  return show(api);
}
}  // namespace

TEST(Docstring, Declarations) {
  // Names must be comma separated, and the keyword must be written exactly and be followed
  // directly by its colon: "API: foo bar", "API :foo" and "api: foo" all yield nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"API: foo, bar", "foo bar"},
      {"API: foo bar", ""},
      {"API :foo", ""},
      {"API: def foo(a, b):", "foo"},
      {"DEBUG_API: dbgDump", "dbgDump!"},
      {"builtins: common", "b:common"},
      {"debugging: random", "b:random!"},
      {"API: foo DEBUG_API: bar", "bar!"},
      {"API: alpha\n    beta\n", "alpha beta"},
      {"The API: is here.", ""},
      {"API: none.", "none"},
      {"Blinks a light.\n\nNothing to declare here.", ""},
      {"api: foo", ""},
      {"API: foo(unclosed", "foo"},
      {"API: 'quoted', 42, foo", "foo"},
      {"\n    Reads a sensor.\n\n    API: start, stop\n    DEBUG_API: dump\n    builtins: common\n",
       "start stop dump! b:common"},
      {"API: a # comment\n", "a"},
      {"API:", ""},
  };
  for (const auto& [doc, expected] : cases) EXPECT_EQ(parse(doc), expected) << doc;
}

// Each declaration carries the docstring line of its name, also after a
// text that spans lines.
TEST(Docstring, DeclarationsCarryTheLineOfTheirName) {
  const std::vector<std::pair<std::string, std::vector<int>>> cases = {
      {"\n    Reads a sensor.\n\n    API: start, stop\n    DEBUG_API: dump\n    builtins: common\n",
       {4, 4, 5, 6}},
      {"API: alpha\n    beta\n", {1, 2}},
      {"API: 'two\nlines', foo\n# note\nDEBUG_API:\n\n  bar", {2, 6}},
  };
  for (const auto& [doc, lines] : cases) {
    std::vector<ApiDeclaration> api;
    lexer::_parse_docstring(doc, api);
    std::vector<int> got;
    for (const auto& d : api) got.push_back(d.line);
    EXPECT_EQ(got, lines) << doc;
  }
}

TEST(Docstring, AppendsToExistingDeclarations) {
  std::vector<ApiDeclaration> api(1);
  api[0].names = {"first"};
  lexer::_parse_docstring("API: second", api);
  EXPECT_EQ(show(api), "first second");
}

TEST(Docstring, AddApiWithoutSymbolOrKeywordAppendsNothing) {
  std::vector<ApiDeclaration> api;
  lexer::_add_api(api, std::string("API"), std::nullopt);
  lexer::_add_api(api, std::nullopt, std::string("x"));
  // A keyword outside the accepted ones, such as EXPORT, also adds nothing.
  lexer::_add_api(api, std::string("EXPORT"), std::string("x"));
  EXPECT_TRUE(api.empty());
  lexer::_add_api(api, std::string("API"), std::string("x"));
  ASSERT_EQ(api.size(), 1u);
  // A plain API entry has debug off and no builtins list.
  EXPECT_FALSE(api[0].options.debug);
  EXPECT_FALSE(api[0].options.builtins.has_value());
}
