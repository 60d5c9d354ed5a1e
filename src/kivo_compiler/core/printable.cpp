#include "kivo_compiler/core/printable.hpp"

#include <array>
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

// Appends the literal as the language quotes it: single quotes unless the
// text holds a single quote and no double quote.
void append_quoted_literal(std::string& out, std::string_view s, bool is_bytes) {
  const bool single = s.find('\'') != std::string_view::npos;
  const bool dbl = s.find('"') != std::string_view::npos;
  const char q = single && !dbl ? '"' : '\'';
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
