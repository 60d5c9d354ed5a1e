// printf-style formatting into std::string for the map and finder texts,
// whose layouts are given as printf formats.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

namespace kivo::image {

[[gnu::format(printf, 1, 2)]] inline std::string strprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
  va_end(ap);
  return out;
}

// Left-justified in width columns; longer text is kept whole.
inline std::string ljust(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Right-justified in width columns; longer text is kept whole.
inline std::string rjust(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

}  // namespace kivo::image
