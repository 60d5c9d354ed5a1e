// Character-level lexer shared by the docstring and C-comment declaration
// parsers and by the HTML highlighter. It knows no keywords and never fails:
// every character of the input lands in exactly one token, so the token texts
// joined in order give back the input.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::lexer {

enum class Kind { WHITE, WORD, NEWLINE, NUMBER, STRING, COMMENT, PUNCTUATION };

const char* kind_name(Kind kind);

struct Token {
  Kind kind;
  std::string text;
  bool operator==(const Token&) const = default;
};

// Hands out the tokens of a text one at a time. The text is UTF-8; a
// character outside ASCII is one PUNCTUATION token of its whole sequence.
// The viewed text must outlive the parser.
class LowLevelParser {
 public:
  explicit LowLevelParser(std::string_view text) : text_(text) {}
  // The next token, or nothing once the input is used up.
  std::optional<Token> next();

 private:
  size_t char_len(size_t at) const;
  Token scan_string(std::string prefix_and_quote);

  std::string_view text_;
  size_t pos_ = 0;
};

// All tokens of a text, in order.
std::vector<Token> low_level_parser(std::string_view text);

}  // namespace kivo::lexer
