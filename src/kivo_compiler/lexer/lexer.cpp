#include "kivo_compiler/lexer/lexer.hpp"

namespace kivo::lexer {

namespace {
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_quote(char c) { return c == '\'' || c == '"'; }
bool is_word_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

bool ends_with_three(const std::string& s, char q) {
  size_t n = s.size();
  return n >= 3 && s[n - 1] == q && s[n - 2] == q && s[n - 3] == q;
}
}  // namespace

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::WHITE: return "WHITE";
    case Kind::WORD: return "WORD";
    case Kind::NEWLINE: return "NEWLINE";
    case Kind::NUMBER: return "NUMBER";
    case Kind::STRING: return "STRING";
    case Kind::COMMENT: return "COMMENT";
    case Kind::PUNCTUATION: return "PUNCTUATION";
  }
  return "?";
}

// Length in bytes of the character at `at`: a whole UTF-8 sequence when it is
// well formed, else the single byte.
size_t LowLevelParser::char_len(size_t at) const {
  auto b = static_cast<unsigned char>(text_[at]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (at + n > text_.size()) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text_[at + i]) & 0xC0) != 0x80) return 1;
  return n;
}

std::optional<Token> LowLevelParser::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  const char c = text_[pos_];
  const auto code = static_cast<unsigned char>(c);

  if (c == '\n') {
    ++pos_;
    return Token{Kind::NEWLINE, "\n"};
  }
  if (code <= 32) {
    ++pos_;
    return Token{Kind::WHITE, std::string(1, c)};
  }
  if (is_digit(c)) {
    size_t end = pos_ + 1;
    while (end < text_.size() && (is_digit(text_[end]) || text_[end] == '.')) ++end;
    Token t{Kind::NUMBER, std::string(text_.substr(pos_, end - pos_))};
    pos_ = end;
    return t;
  }
  if (c == '#') {
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    Token t{Kind::COMMENT, std::string(text_.substr(pos_, end - pos_))};
    pos_ = end;
    return t;
  }
  if (is_quote(c)) {
    ++pos_;
    return scan_string(std::string(1, c));
  }
  if (is_letter(c) || c == '_') {
    size_t end = pos_ + 1;
    while (end < text_.size() && is_word_char(text_[end])) ++end;
    // A word directly followed by a quote is a string prefix (r'x', b"y").
    if (end < text_.size() && is_quote(text_[end])) {
      std::string prefix(text_.substr(pos_, end + 1 - pos_));
      pos_ = end + 1;
      return scan_string(std::move(prefix));
    }
    Token t{Kind::WORD, std::string(text_.substr(pos_, end - pos_))};
    pos_ = end;
    return t;
  }
  size_t n = char_len(pos_);
  Token t{Kind::PUNCTUATION, std::string(text_.substr(pos_, n))};
  pos_ += n;
  return t;
}

// `token` holds the prefix (if any) and the opening quote, which pos_ has
// already passed.
Token LowLevelParser::scan_string(std::string token) {
  const char q = token.back();
  const size_t size = text_.size();
  if (pos_ >= size) return Token{Kind::STRING, std::move(token)};

  if (text_[pos_] == q) {
    token += q;
    ++pos_;
    if (pos_ >= size || text_[pos_] != q) {
      // Empty string; the character after it is scanned next.
      return Token{Kind::STRING, std::move(token)};
    }
    // Triple-quoted: the three characters after the opening are taken
    // unchecked, so the closing quotes are only looked for after them.
    token += q;
    ++pos_;
    for (int i = 0; i < 3 && pos_ < size; ++i) {
      size_t n = char_len(pos_);
      token.append(text_.substr(pos_, n));
      pos_ += n;
    }
    while (pos_ < size) {
      token += text_[pos_++];
      if (ends_with_three(token, q)) break;
    }
    return Token{Kind::STRING, std::move(token)};
  }

  while (pos_ < size) {
    char ch = text_[pos_++];
    token += ch;
    if (ch == '\\') {
      if (pos_ < size) token += text_[pos_++];
      continue;
    }
    if (ch == q) break;
  }
  return Token{Kind::STRING, std::move(token)};
}

std::vector<Token> low_level_parser(std::string_view text) {
  std::vector<Token> out;
  LowLevelParser p(text);
  while (auto t = p.next()) out.push_back(std::move(*t));
  return out;
}

}  // namespace kivo::lexer
