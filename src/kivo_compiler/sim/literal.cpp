/*
 * A small recursive-descent reader that turns one --call argument into a Value. Parser walks the
 * text with a single index i_. whole reads one value and then allows only spaces and tabs. value
 * looks at the first character and hands off to tuple, quoted or integer, or matches a keyword.
 * Every error goes through fail, which throws LiteralError quoting the whole text. Parser holds
 * only a reference to the text, so the text must outlive it; parse_literal keeps it alive for the
 * length of the call.
 */
#include "kivo_compiler/sim/literal.hpp"

#include <cctype>

namespace kivo::sim {

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  Value whole() {
    Value v = value(0);
    skip_space();
    // Anything after the value is an error: "1 2" fails here.
    if (i_ != s_.size()) fail("unexpected text after the value");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw LiteralError("cannot read " + s_ + " as a literal: " + why);
  }
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // Matches a keyword only at a word boundary, so "True)" matches but "Truest" and "None_1" do
  // not. On a failed match i_ does not move.
  bool word(const char* w) {
    const std::string ws(w);
    if (s_.compare(i_, ws.size(), ws) != 0) return false;
    const std::size_t end = i_ + ws.size();
    if (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) return false;
    i_ = end;
    return true;
  }

  Value value(int depth) {
    // The top level is value(0), and the k-th nested parenthesis is read by value(k-1). value(33)
    // fails, so at most 33 levels of nesting are allowed.
    if (depth > 32) fail("tuples nested too deep");
    skip_space();
    if (i_ == s_.size()) fail("a value is missing");
    const char c = s_[i_];
    if (c == '(') return tuple(depth);
    if (c == '\'' || c == '"') return Value::str(quoted());
    // The b prefix is only skipped: b'ab' and 'ab' give the same str value.
    if ((c == 'b' || c == 'B') && i_ + 1 < s_.size() && (s_[i_ + 1] == '\'' || s_[i_ + 1] == '"')) {
      ++i_;
      return Value::str(quoted());
    }
    if (word("True")) return Value::boolean(true);
    if (word("False")) return Value::boolean(false);
    if (word("None")) return Value();
    // A sign or a digit starts an integer. A sign with no number after it, as in "-x", fails
    // inside integer.
    if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c))) return integer();
    // fail never returns, so this path needs no return value.
    fail("expected an int, a text, bytes, True, False, None or a tuple");
  }

  // Traces: "()" gives an empty tuple, "(1)" gives the int 1, "(1,)" gives a one-item tuple, and
  // "(1, 2,)" gives a two-item tuple. A trailing comma is allowed.
  Value tuple(int depth) {
    ++i_;  // (
    std::vector<Value> items;
    bool comma = false;
    for (;;) {
      skip_space();
      if (i_ < s_.size() && s_[i_] == ')') {
        ++i_;
        break;
      }
      // From the second item on, a comma must come before the item: "(1 2)" fails here.
      if (!items.empty() && !comma) fail("expected , or )");
      items.push_back(value(depth + 1));
      skip_space();
      // comma records whether the last item was followed by a comma. After the loop it tells (x)
      // apart from (x,).
      comma = i_ < s_.size() && s_[i_] == ',';
      if (comma) ++i_;
      else if (i_ >= s_.size()) fail("a tuple is not closed");
    }
    // (x) is x itself, (x,) a tuple.
    if (items.size() == 1 && !comma) return items[0];
    // The limit is checked only once the whole tuple has been read.
    if (items.size() > MAX_ITEMS) fail("a tuple may hold at most 255 items");
    return Value::tuple(std::move(items));
  }

  Value integer() {
    bool negative = false;
    // Spaces may follow the sign: "- 5" reads as -5.
    if (s_[i_] == '+' || s_[i_] == '-') negative = s_[i_++] == '-';
    skip_space();
    int base = 10;
    // A prefix needs a letter right after a leading 0. "0x1F" is read in base 16 and "0b101" in
    // base 2; "07" stays decimal; "0z1" fails as an unknown prefix.
    if (i_ + 1 < s_.size() && s_[i_] == '0' && std::isalpha(static_cast<unsigned char>(s_[i_ + 1]))) {
      const char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i_ + 1])));
      base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
      if (!base) fail("unknown number prefix");
      i_ += 2;
    }
    long long v = 0;
    std::size_t digits = 0;
    for (; i_ < s_.size(); ++i_) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i_])));
      // An underscore is skipped only after a digit. "1_000" is 1000, while "0x_1" stops at the
      // underscore and fails for having no digits.
      if (c == '_' && digits) continue;
      // Letters past f map to 99, so they are never digits. A digit or letter at or above the base
      // is an error rather than the end of the number: "12a" and "0b102" fail. Any other character
      // ends it.
      int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
      if (d >= base) {
        if (std::isalnum(static_cast<unsigned char>(c))) fail("not a number");
        break;
      }
      v = v * base + d;
      ++digits;
      // Stopping at 65536 keeps a long run of digits from overflowing long long; the exact range
      // is checked after the sign. "-32768" passes, while "32768" passes here and then fails
      // below.
      if (v > 65536) fail("the number does not fit 16 bits (-32768 to 32767)");
    }
    if (!digits) fail("a number has no digits");
    if (negative) v = -v;
    if (v < -32768 || v > 32767) fail("the number does not fit 16 bits (-32768 to 32767)");
    return Value::integer(static_cast<std::int32_t>(v));
  }

  // i_ is on the opening quote. Only the same quote closes the text, so the other kind is plain
  // text: 'a"b' gives a"b.
  std::string quoted() {
    const char q = s_[i_++];
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("a text is not closed");
      const char c = s_[i_++];
      if (c == q) break;
      // Everything except a backslash is copied byte for byte, non-ASCII bytes included.
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) fail("a text is not closed");
      const char e = s_[i_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case 'x': {
          if (i_ + 2 > s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_])) ||
              !std::isxdigit(static_cast<unsigned char>(s_[i_ + 1])))
            fail("\\x needs two hexadecimal digits");
          // The two hex digits give one byte: \xff is the single byte 255.
          out += static_cast<char>(std::stoi(s_.substr(i_, 2), nullptr, 16));
          i_ += 2;
          break;
        }
        default: fail(std::string("unknown escape \\") + e);
      }
    }
    // The limit counts bytes after escapes, so "\x00" counts as one.
    if (out.size() > MAX_ITEMS) fail("a text may hold at most 255 bytes");
    return out;
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

}  // namespace

Value parse_literal(const std::string& text) { return Parser(text).whole(); }

}  // namespace kivo::sim
