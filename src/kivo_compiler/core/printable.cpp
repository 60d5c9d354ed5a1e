#include "kivo_compiler/core/printable.hpp"

#include <cstdio>

namespace kivo {

namespace {
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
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

}  // namespace kivo
