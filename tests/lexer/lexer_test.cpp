/*
 * Tests the low-level tokenizer: low_level_parser splits text into Token values of the kinds
 * aliased below, and LowLevelParser hands out the same tokens one call at a time. The rule cases
 * compare whole token lists. The join test checks that no token text is empty and that the texts
 * concatenate back to the exact input, even for odd bytes and unclosed strings.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/lexer/lexer.hpp"

using namespace kivo::lexer;

namespace {
using K = Kind;
// One-letter aliases keep the expected token lists short.
constexpr K W = K::WORD, S = K::WHITE, N = K::NUMBER, NL = K::NEWLINE, STR = K::STRING,
            C = K::COMMENT, P = K::PUNCTUATION;

// Renders tokens as kind[text] for the failure message.
std::string show(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += std::string(kind_name(t.kind)) + "[" + t.text + "] ";
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<Token> tokens;
};
}  // namespace

TEST(LowLevelParser, TokenRules) {
  // Each case name states its rule. Among them: every white character is its own token, a hex
  // literal splits into a number and a word, an apostrophe inside a word opens a string, and a
  // line feed does not end a single-quoted string.
  const std::vector<Case> cases = {
      {"white runs give one token per character", "ab  cd",
       {{W, "ab"}, {S, " "}, {S, " "}, {W, "cd"}}},
      {"dotted number", "x=1.5.2\n", {{W, "x"}, {P, "="}, {N, "1.5.2"}, {NL, "\n"}}},
      {"hex is a number then a word", "0x1F", {{N, "0"}, {W, "x1F"}}},
      {"leading dot is punctuation", ".5", {{P, "."}, {N, "5"}}},
      {"control characters are white", "\t\r\x01", {{S, "\t"}, {S, "\r"}, {S, "\x01"}}},
      {"comment at end of input", "# note", {{C, "# note"}}},
      {"comment stops before the line feed", "a # b\nc",
       {{W, "a"}, {S, " "}, {C, "# b"}, {NL, "\n"}, {W, "c"}}},
      {"escaped quote", "'it\\'s'", {{STR, "'it\\'s'"}}},
      {"escape on the first character", "'\\\\'", {{STR, "'\\\\'"}}},
      {"prefixed strings", "r'x' b\"\\x00\" abc'x'",
       {{STR, "r'x'"}, {S, " "}, {STR, "b\"\\x00\""}, {S, " "}, {STR, "abc'x'"}}},
      {"apostrophe inside a word opens a string", "don't stop", {{STR, "don't stop"}}},
      {"apostrophe string runs to the next quote", "don't x'y",
       {{STR, "don't x'"}, {W, "y"}}},
      {"line feed does not end a single-quoted string", "'a\nb'c", {{STR, "'a\nb'"}, {W, "c"}}},
      {"empty string, next character scanned", "''x", {{STR, "''"}, {W, "x"}}},
      {"empty string at end of input", "\"\"", {{STR, "\"\""}}},
      {"lone quote at end of input", "x = '", {{W, "x"}, {S, " "}, {P, "="}, {S, " "}, {STR, "'"}}},
      {"triple-quoted string", "'''a\n'b'''c", {{STR, "'''a\n'b'''"}, {W, "c"}}},
      {"backslash has no effect in triple quotes", "\"\"\"a\\\"\"\"x",
       {{STR, "\"\"\"a\\\"\"\""}, {W, "x"}}},
      {"empty triple-quoted string runs on", "''''''ab'''c", {{STR, "''''''ab'''"}, {W, "c"}}},
      {"unclosed triple quote runs to the end", "'''abc\ndef", {{STR, "'''abc\ndef"}}},
      {"short unclosed triple quote", "'''a", {{STR, "'''a"}}},
      {"marks are single punctuation", "(a)", {{P, "("}, {W, "a"}, {P, ")"}}},
      {"non-ASCII character is one token", "\xc3\xa9x", {{P, "\xc3\xa9"}, {W, "x"}}},
      {"underscore starts a word", "_a1 9", {{W, "_a1"}, {S, " "}, {N, "9"}}},
      {"empty input", "", {}},
  };
  for (const auto& c : cases) {
    auto tokens = low_level_parser(c.input);
    EXPECT_EQ(tokens, c.tokens) << c.name << ": " << show(tokens);
  }
}

TEST(LowLevelParser, TokensJoinBackToTheInput) {
  // The last inputs end in an unclosed quote, a lone backslash and a cut-off multibyte character.
  const std::vector<std::string> inputs = {
      "def f(a, b):\n    return a + b  # sum\n",
      "x = '''doc\n''' + r\"raw\\\" \" + 'unterminated",
      std::string("bin\0ary \xff\xfe\xc3 'q", 14),
      "\"\"\"\"\"\"", "a'''", "'\\", "\xe2\x82\xac\xe2\x82",
  };
  for (const auto& in : inputs) {
    std::string joined;
    for (const auto& t : low_level_parser(in)) {
      EXPECT_FALSE(t.text.empty()) << in;
      joined += t.text;
    }
    EXPECT_EQ(joined, in);
  }
}

TEST(LowLevelParser, HandsOutTokensOneAtATime) {
  std::string text = "a 1";
  LowLevelParser p(text);
  EXPECT_EQ(p.next(), (Token{W, "a"}));
  EXPECT_EQ(p.next(), (Token{S, " "}));
  EXPECT_EQ(p.next(), (Token{N, "1"}));
  // A second call past the end still yields nullopt, so a caller may poll after the last token.
  EXPECT_EQ(p.next(), std::nullopt);
  EXPECT_EQ(p.next(), std::nullopt);
}
