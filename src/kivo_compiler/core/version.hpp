#pragma once

namespace kivo {
// The library's version text.
inline constexpr const char* VERSION = "1.1.2.dev4513";
}  // namespace kivo
