/*
 * Splits source text into tokens for the own parser, or declines with a reason so the text can go
 * elsewhere. tokenize refuses carriage returns, NULs and form feeds up front, then a Tokenizer
 * makes one pass while tracking the line number, the line's start offset and the bracket depth. At
 * each line start outside brackets, it compares the leading spaces with a stack of indent widths
 * to emit Indent and Dedent tokens. Names, numbers, strings and operators each advance pos_ and
 * emit a token carrying byte offsets and line/column positions. Anything it does not handle calls
 * fail, which records a reason, and run returns false; out then holds only the tokens emitted up
 * to that point.
 */
#include "kivo_compiler/listing/tokens.hpp"

#include <cstring>
#include <string>

namespace kivo::listing::tokens {

namespace {

// ASCII only: a non-ASCII byte neither starts nor continues a name, so name() declines one that
// follows a name and op() declines one that starts a token.
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

struct KeywordName {
  const char* text;
  Kw kw;
};

constexpr KeywordName KEYWORDS[] = {
    {"None", Kw::None_}, {"False", Kw::False_}, {"True", Kw::True_}, {"and", Kw::And},
    {"as", Kw::As}, {"assert", Kw::Assert}, {"async", Kw::Async}, {"await", Kw::Await},
    {"break", Kw::Break}, {"class", Kw::Class}, {"continue", Kw::Continue}, {"def", Kw::Def},
    {"del", Kw::Del}, {"elif", Kw::Elif}, {"else", Kw::Else}, {"except", Kw::Except},
    {"finally", Kw::Finally}, {"for", Kw::For}, {"from", Kw::From}, {"global", Kw::Global},
    {"if", Kw::If}, {"import", Kw::Import}, {"in", Kw::In}, {"is", Kw::Is},
    {"lambda", Kw::Lambda}, {"nonlocal", Kw::Nonlocal}, {"not", Kw::Not}, {"or", Kw::Or},
    {"pass", Kw::Pass}, {"raise", Kw::Raise}, {"return", Kw::Return}, {"try", Kw::Try},
    {"while", Kw::While}, {"with", Kw::With}, {"yield", Kw::Yield},
};

// Keywords run from 2 letters ("as", "if") to 8 ("continue", "nonlocal"), so other lengths skip
// the scan.
bool keyword_of(std::string_view name, Kw& kw) {
  if (name.size() < 2 || name.size() > 8) return false;
  for (const auto& k : KEYWORDS)
    if (name == k.text) {
      kw = k.kw;
      return true;
    }
  return false;
}

// Operators, longest first within each leading character.
struct OpText {
  std::string_view text;
  Op op;
};

// op() takes the first entry that matches at pos_, so longer texts must precede their prefixes:
// "**=" gives DoubleStarEqual, not DoubleStar or Star.
constexpr OpText OPERATORS[] = {
    {"**=", Op::DoubleStarEqual}, {"//=", Op::DoubleSlashEqual}, {">>=", Op::RightShiftEqual},
    {"<<=", Op::LeftShiftEqual}, {"...", Op::Ellipsis}, {"->", Op::RArrow},
    {"**", Op::DoubleStar}, {"//", Op::DoubleSlash}, {"<<", Op::LeftShift},
    {">>", Op::RightShift}, {"<=", Op::LessEqual}, {">=", Op::GreaterEqual},
    {"==", Op::EqEqual}, {"!=", Op::NotEqual}, {"+=", Op::PlusEqual}, {"-=", Op::MinEqual},
    {"*=", Op::StarEqual}, {"/=", Op::SlashEqual}, {"%=", Op::PercentEqual},
    {"&=", Op::AmperEqual}, {"|=", Op::VBarEqual}, {"^=", Op::CircumflexEqual},
    {"@=", Op::AtEqual}, {"(", Op::LPar}, {")", Op::RPar}, {"[", Op::LSqb}, {"]", Op::RSqb},
    {"{", Op::LBrace}, {"}", Op::RBrace}, {":", Op::Colon}, {",", Op::Comma}, {";", Op::Semi},
    {"+", Op::Plus}, {"-", Op::Minus}, {"*", Op::Star}, {"/", Op::Slash}, {"|", Op::VBar},
    {"&", Op::Amper}, {"<", Op::Less}, {">", Op::Greater}, {"=", Op::Equal}, {".", Op::Dot},
    {"%", Op::Percent}, {"~", Op::Tilde}, {"^", Op::Circumflex}, {"@", Op::At},
};

// Nesting the host's tokenizer also refuses, well before its own limit.
constexpr int kMaxBrackets = 100;

class Tokenizer {
 public:
  Tokenizer(std::string_view text, std::vector<Token>& out) : s_(text), out_(out) {}

  bool run() {
    // Token stores offsets as uint32_t, so every offset in the text must fit.
    if (s_.size() >= UINT32_MAX) return fail("a text over 4 GB");
    out_.reserve(s_.size() / 3 + 16);
    // The indent stack starts at column 0, the module level, and is never popped below it.
    std::vector<int> indents{0};
    bool line_start = true;
    while (true) {
      // Indentation is measured only at a line start outside brackets; inside brackets, a new line
      // just continues the expression.
      if (line_start && depth_ == 0) {
        size_t p = pos_;
        while (p < s_.size() && s_[p] == ' ') ++p;
        if (p >= s_.size()) break;
        char c = s_[p];
        // A blank or comment-only line emits nothing and leaves the indent stack alone; if it is
        // the last line and has no newline, tokenizing ends.
        if (c == '#' || c == '\n') {  // blank line: no tokens, no indentation
          pos_ = p;
          while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
          if (pos_ >= s_.size()) break;
          new_line(pos_ + 1);
          continue;
        }
        // Only spaces count as indentation, so a tab, form feed or backslash met before the first
        // token is declined.
        if (c == '\t' || c == '\f' || c == '\\')
          return fail("a tab, form feed or line join in indentation");
        int width = static_cast<int>(p - pos_);
        pos_ = p;
        // With indents {0, 4}: width 8 pushes and emits Indent; width 0 pops once and emits one
        // Dedent; width 2 pops the 4, then finds 2 != 0 and fails.
        if (width > indents.back()) {
          indents.push_back(width);
          emit(Type::Indent, 0, pos_, pos_);
        } else {
          while (width < indents.back()) {
            indents.pop_back();
            emit(Type::Dedent, 0, pos_, pos_);
          }
          if (width != indents.back()) return fail("a dedent to no outer level");
        }
        line_start = false;
      }
      while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
      if (pos_ >= s_.size()) break;
      char c = s_[pos_];
      if (c == '#') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        continue;
      }
      // Inside brackets a newline emits no Newline token; only the line count advances.
      if (c == '\n') {
        if (depth_ == 0) {
          emit(Type::Newline, 0, pos_, pos_ + 1);
          line_start = true;
        }
        new_line(pos_ + 1);
        continue;
      }
      if (c == '\\') {
        // A line join must end the line, and the next line must go on.
        if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '\n') return fail("a backslash not at a line end");
        // new_line moves pos_ past the newline, so the check that follows inspects the first
        // non-space of the joined line.
        new_line(pos_ + 2);
        size_t p = pos_;
        while (p < s_.size() && s_[p] == ' ') ++p;
        if (p >= s_.size() || s_[p] == '\n' || s_[p] == '#') return fail("a line join to a blank line");
        continue;
      }
      // ".5" counts as a number because a digit follows the dot; a lone "." or "..." goes to op().
      bool ok = is_name_start(c)                      ? name()
                : is_digit(c) || (c == '.' && pos_ + 1 < s_.size() && is_digit(s_[pos_ + 1]))
                    ? number()
                : c == '"' || c == '\'' ? string(pos_)
                                        : op();
      if (!ok) return false;
    }
    if (depth_ != 0) return fail("an unclosed bracket");
    // Adds a closing Newline when the text lacks one. A trailing Dedent already follows a Newline,
    // so none is added after it.
    if (!out_.empty() && out_.back().type != Type::Newline && out_.back().type != Type::Dedent)
      emit(Type::Newline, 0, s_.size(), s_.size());
    // One Dedent for each level still open above column 0, then End.
    for (size_t i = 1; i < indents.size(); ++i) emit(Type::Dedent, 0, s_.size(), s_.size());
    emit(Type::End, 0, s_.size(), s_.size());
    return true;
  }

 private:
  void new_line(size_t start) {
    pos_ = start;
    ++line_;
    line_start_ = start;
  }
  // Columns are byte offsets from the line start, so a multi-byte character inside a string counts
  // each of its bytes.
  Pos at(size_t offset, int line, size_t line_start) const {
    return {line, static_cast<int>(offset - line_start)};
  }
  // A token on the current line.
  void emit(Type type, uint8_t code, size_t begin, size_t end) {
    Token t;
    t.type = type;
    t.code = code;
    t.begin = static_cast<uint32_t>(begin);
    t.end = static_cast<uint32_t>(end);
    t.start = at(begin, line_, line_start_);
    t.stop = at(end, line_, line_start_);
    out_.push_back(t);
  }

  bool name() {
    size_t b = pos_;
    while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
    // Only the byte right after the ASCII part is checked; a name that starts non-ASCII is
    // declined in op().
    if (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) >= 0x80) return fail("a non-ASCII name");
    std::string_view word = s_.substr(b, pos_ - b);
    // A word of at most two letters directly before a quote is a prefix. "rb'x'" passes, while
    // "ub'x'", "fb'x'" and "rr'x'" fail; the token then begins at the prefix.
    if (pos_ < s_.size() && (s_[pos_] == '"' || s_[pos_] == '\'') && word.size() <= 2) {
      // A string prefix.
      bool prefix = true;
      int bytes = 0, raw = 0, u = 0, f = 0;
      for (char ch : word) {
        // OR-ing with 0x20 lowercases ASCII letters, so "R" and "r" count alike.
        char l = static_cast<char>(ch | 0x20);
        if (l == 'b') ++bytes;
        else if (l == 'r') ++raw;
        else if (l == 'u') ++u;
        else if (l == 'f') ++f;
        else prefix = false;
      }
      if (!prefix || bytes > 1 || raw > 1 || u > 1 || f > 1 || (u && (bytes || raw || f)) ||
          (f && bytes))
        return fail("an unknown string prefix");
      return string(b);
    }
    if (word == "__debug__") return fail("the name __debug__");
    Kw kw;
    if (keyword_of(word, kw)) {
      emit(Type::Keyword, static_cast<uint8_t>(kw), b, pos_);
      return true;
    }
    emit(Type::Name, 0, b, pos_);
    return true;
  }

  // Digits of a base with single underscores between them.
  bool digits(bool (*is)(char)) {
    // An underscore is taken only between two digits of the base: "1_000" is read whole, while
    // "1__0" and "1_" stop before the underscore. The call fails if no digit was read.
    size_t b = pos_;
    while (pos_ < s_.size()) {
      if (is(s_[pos_])) {
        ++pos_;
      } else if (s_[pos_] == '_' && pos_ > b && is(s_[pos_ - 1]) && pos_ + 1 < s_.size() &&
                 is(s_[pos_ + 1])) {
        ++pos_;
      } else {
        break;
      }
    }
    return pos_ > b;
  }

  bool number() {
    size_t b = pos_;
    auto dec = [](char ch) { return is_digit(ch); };
    // strchr also matches the string's terminating NUL, so the second test keeps a '\0' from
    // counting as a base letter.
    if (s_[pos_] == '0' && pos_ + 1 < s_.size() &&
        std::strchr("xXoObB", s_[pos_ + 1]) != nullptr && s_[pos_ + 1] != '\0') {
      char base = static_cast<char>(s_[pos_ + 1] | 0x20);
      pos_ += 2;
      // A based number takes no fraction, exponent or 'j'; any letter or dot after it fails below.
      bool ok = base == 'x' ? digits([](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; })
                : base == 'o' ? digits([](char ch) { return ch >= '0' && ch <= '7'; })
                              : digits([](char ch) { return ch == '0' || ch == '1'; });
      if (!ok) return fail("a malformed number");
    } else {
      if (s_[pos_] != '.' && !digits(dec)) return fail("a malformed number");
      if (pos_ < s_.size() && s_[pos_] == '.') {
        ++pos_;
        // The fraction is optional: "5." is accepted, and digits are read only when one follows
        // the dot.
        if (pos_ < s_.size() && is_digit(s_[pos_]) && !digits(dec)) return fail("a malformed number");
      }
      if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
        // An exponent needs at least one digit, so "1e" and "1e+" fail.
        if (!digits(dec)) return fail("a malformed number");
      }
      if (pos_ < s_.size() && (s_[pos_] == 'j' || s_[pos_] == 'J')) ++pos_;
    }
    // "1if", "1_", "1.real", "0x1g" and the like are for the host to judge.
    if (pos_ < s_.size() &&
        (is_name_char(s_[pos_]) || s_[pos_] == '.' || static_cast<unsigned char>(s_[pos_]) >= 0x80))
      return fail("a number run into a name or dot");
    emit(Type::Number, 0, b, pos_);
    return true;
  }

  // A string literal whose prefix starts at b; its quote is at pos_.
  bool string(size_t b) {
    const char q = s_[pos_];
    // An empty string "" is not taken as triple because its third character is not a quote.
    const bool triple = pos_ + 2 < s_.size() && s_[pos_ + 1] == q && s_[pos_ + 2] == q;
    pos_ += triple ? 3 : 1;
    // The token may span lines, so its start is kept on the line where it began and its stop uses
    // the line where it ends.
    const int first_line = line_;
    const size_t first_line_start = line_start_;
    while (true) {
      if (pos_ >= s_.size()) return fail("an unterminated string");
      char c = s_[pos_];
      // A backslash always skips the next character, so an escaped quote does not end the string.
      // A backslash-newline continues even a single-quoted string, and the line count advances.
      if (c == '\\') {
        if (pos_ + 1 >= s_.size()) return fail("an unterminated string");
        if (s_[pos_ + 1] == '\n') {
          pos_ += 2;
          ++line_;
          line_start_ = pos_;
        } else {
          pos_ += 2;
        }
        continue;
      }
      if (c == '\n') {
        // A bare newline inside a single-quoted string is declined; in a triple-quoted one it is
        // content.
        if (!triple) return fail("an unterminated string");
        ++pos_;
        ++line_;
        line_start_ = pos_;
        continue;
      }
      // Inside a triple-quoted string, a lone quote is content; only three quotes in a row close
      // it.
      if (c == q) {
        if (!triple) {
          ++pos_;
          break;
        }
        if (pos_ + 2 < s_.size() && s_[pos_ + 1] == q && s_[pos_ + 2] == q) {
          pos_ += 3;
          break;
        }
      }
      ++pos_;
    }
    // Built here rather than by emit, because emit places both ends on the current line.
    Token t;
    t.type = Type::String;
    t.begin = static_cast<uint32_t>(b);
    t.end = static_cast<uint32_t>(pos_);
    t.start = at(b, first_line, first_line_start);
    t.stop = at(pos_, line_, line_start_);
    out_.push_back(t);
    return true;
  }

  bool op() {
    const char c = s_[pos_];
    // ":=" is declined before ":" could match.
    if (c == ':' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '=') return fail("an assignment expression");
    for (const auto& o : OPERATORS) {
      const size_t n = o.text.size();
      // The first-character test skips most entries cheaply; substr clamps at the end of the text,
      // so a short tail never matches a longer operator.
      if (o.text[0] != c || s_.substr(pos_, n) != o.text) continue;
      switch (o.op) {
        case Op::LPar: case Op::LSqb: case Op::LBrace:
          // All three bracket kinds share one depth count. More than 100 open brackets, or a
          // closer with none open, is declined.
          if (++depth_ > kMaxBrackets) return fail("brackets nested too deeply");
          break;
        case Op::RPar: case Op::RSqb: case Op::RBrace:
          if (--depth_ < 0) return fail("an unopened closing bracket");
          break;
        default: break;
      }
      emit(Type::Op, static_cast<uint8_t>(o.op), pos_, pos_ + n);
      pos_ += n;
      return true;
    }
    return fail("a character that starts no token");  // '!', '$', '?', '`', non-ASCII, ...
  }

  // Records the reason that tokenize reports and returns false, so callers can write "return
  // fail(...)".
  bool fail(const char* reason) {
    reason_ = reason;
    return false;
  }

  std::string_view s_;
  std::vector<Token>& out_;
  size_t pos_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;
  int depth_ = 0;

 public:
  const char* reason_ = nullptr;
};

}  // namespace

bool tokenize(std::string_view text, std::vector<Token>& out, const char** reason) {
  // out is cleared first, so on failure it holds only the tokens from this call.
  out.clear();
  const char* why = nullptr;
  // These characters are checked in this order before any tokenizing, and only the first one found
  // is reported.
  if (text.find('\r') != std::string_view::npos) why = "a carriage return";
  else if (text.find('\0') != std::string_view::npos) why = "a NUL byte";
  else if (text.find('\f') != std::string_view::npos) why = "a form feed";
  if (!why) {
    Tokenizer t(text, out);
    if (t.run()) return true;
    why = t.reason_;
  }
  // reason may be null. It is written only on failure and left untouched on success.
  if (reason) *reason = why;
  return false;
}

}  // namespace kivo::listing::tokens
