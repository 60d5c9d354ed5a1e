#include "kivo_compiler/core/printable.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace kivo {

namespace {
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Bytes a literal holds as they are, within single quotes and within double
// ones: printable ASCII but the quote and the backslash.
constexpr auto PLAIN = [] {
  std::array<std::array<bool, 256>, 2> t{};
  for (int c = 0x20; c < 0x7F; ++c) {
    t[0][c] = c != '\'' && c != '\\';
    t[1][c] = c != '"' && c != '\\';
  }
  return t;
}();

// What a byte asks of a literal: a single quote, a double quote, or an
// escape whichever quote is chosen.
enum : std::uint8_t { SINGLE = 1, DOUBLE = 2, ESCAPE = 4 };
constexpr auto NEEDS = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x7F || c == '\\' ? ESCAPE : 0;
  t['\''] = SINGLE;
  t['"'] = DOUBLE;
  return t;
}();
}  // namespace

std::string printable_name(std::string_view name) {
  bool plain = true;
  for (unsigned char c : name) plain = plain && !is_control(c);
  if (plain) return std::string(name);
  std::string out;
  for (unsigned char c : name) {
    if (is_control(c) || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {
// What the bytes of `s` ask of its literal, all together.
unsigned literal_needs(std::string_view s) {
  unsigned needs = 0;
  for (char c : s) needs |= NEEDS[static_cast<unsigned char>(c)];
  return needs;
}

char quote_for(unsigned needs) { return (needs & SINGLE) && !(needs & DOUBLE) ? '"' : '\''; }

// No escape: no byte needs one, and the quote chosen does not occur.
bool is_plain(unsigned needs) { return !(needs & ESCAPE) && (quote_for(needs) == '"' || !(needs & SINGLE)); }
}  // namespace

std::optional<char> plain_literal_quote(std::string_view s) {
  const unsigned needs = literal_needs(s);
  if (!is_plain(needs)) return std::nullopt;
  return quote_for(needs);
}

// Appends the literal as the language quotes it: single quotes unless the
// text holds a single quote and no double quote.
void append_quoted_literal(std::string& out, std::string_view s, bool is_bytes) {
  // One pass over the text decides the quote and whether it is copied as
  // it is, as nearly every text is.
  const unsigned needs = literal_needs(s);
  const char q = quote_for(needs);
  if (is_plain(needs)) {
    const char head[2] = {'b', q};
    out.append(is_bytes ? head : head + 1, is_bytes ? 2 : 1);
    out += s;
    out += q;
    return;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  const bool* plain = PLAIN[q == '"' ? 1 : 0].data();
  if (is_bytes) out += 'b';
  out += q;
  for (std::size_t i = 0; i < s.size();) {
    // Runs that need no escape are copied whole.
    std::size_t run = i;
    while (run < s.size() && plain[static_cast<unsigned char>(s[run])]) ++run;
    out.append(s.data() + i, run - i);
    if (run == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[run]);
    i = run + 1;
    if (c == q || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      const char hex[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
      out.append(hex, 4);
    }
  }
  out += q;
}

}  // namespace kivo
