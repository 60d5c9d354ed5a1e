// Tokens of a source text for our own parser. The tokenizer takes only
// what it can read exactly as the host does; anything else makes it stop,
// and the text goes to the host.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace kivo::listing::tokens {

enum class Type : uint8_t { Name, Keyword, Number, String, Op, Newline, Indent, Dedent, End };

enum class Kw : uint8_t {
  None_, False_, True_, And, As, Assert, Async, Await, Break, Class, Continue, Def, Del, Elif,
  Else, Except, Finally, For, From, Global, If, Import, In, Is, Lambda, Nonlocal, Not, Or, Pass,
  Raise, Return, Try, While, With, Yield,
};

enum class Op : uint8_t {
  LPar, RPar, LSqb, RSqb, LBrace, RBrace, Colon, Comma, Semi, Plus, Minus, Star, Slash, VBar,
  Amper, Less, Greater, Equal, Dot, Percent, EqEqual, NotEqual, LessEqual, GreaterEqual, Tilde,
  Circumflex, LeftShift, RightShift, DoubleStar, PlusEqual, MinEqual, StarEqual, SlashEqual,
  PercentEqual, AmperEqual, VBarEqual, CircumflexEqual, LeftShiftEqual, RightShiftEqual,
  DoubleStarEqual, DoubleSlash, DoubleSlashEqual, At, AtEqual, RArrow, Ellipsis,
};

struct Pos {
  int line = 0, col = 0;  // 1-based line, UTF-8 column
  bool operator==(const Pos& o) const { return line == o.line && col == o.col; }
  bool operator!=(const Pos& o) const { return !(*this == o); }
};

struct Token {
  Type type = Type::End;
  uint8_t code = 0;  // Kw or Op
  uint32_t begin = 0, end = 0;  // byte offsets in the text
  Pos start, stop;
  Kw kw() const { return static_cast<Kw>(code); }
  Op op() const { return static_cast<Op>(code); }
  bool is(Op o) const { return type == Type::Op && code == static_cast<uint8_t>(o); }
  bool is(Kw k) const { return type == Type::Keyword && code == static_cast<uint8_t>(k); }
};

// The tokens of the whole text, ending with End; false when the text has
// something the tokenizer does not take, with what that was in `reason`.
bool tokenize(std::string_view text, std::vector<Token>& out, const char** reason = nullptr);

}  // namespace kivo::listing::tokens
