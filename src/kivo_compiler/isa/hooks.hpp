// Hook identifiers: the events on which the firmware calls a script function.
// Header-only, so programs that only read images need no library for it.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

struct Hook {
  std::string_view name;
  int id;
  // What the firmware passes a handler, comma-separated ("pin, level"); a
  // handler may take fewer, the first ones. Null where not known.
  const char* arguments = nullptr;
};

// HOOKS in identifier order; HOOK_NAMES is its inverse (hook_name).
inline constexpr std::array<Hook, 14> HOOKS{{
    {"HOOK_STARTUP", 0, ""},
    {"HOOK_GPIN", 1, "pin, level"},
    {"HOOK_100MS", 2, "time in ms"},
    {"HOOK_STDIN", 3, "text"},
    {"HOOK_STDOUT", 4},
    {"HOOK_RPC_SENT", 5},
    {"HOOK_10MS", 6, "time in ms"},
    {"HOOK_1MS", 7, "time in ms"},
    {"HOOK_1S", 8, "time in ms"},
    {"HOOK_DALI", 9},
    {"HOOK_UNUSED", 10},
    {"HOOK_TRACEROUTE", 11},
    {"HOOK_SERIAL_CLOSE", 12},
    {"HOOK_SERIAL_OPEN", 13},
}};

// Name to identifier; nothing for an unknown name.
inline std::optional<int> hook_id(std::string_view name) {
  for (const auto& h : HOOKS)
    if (h.name == name) return h.id;
  return std::nullopt;
}

// The entry of an identifier; null outside the table.
inline const Hook* hook_of(int id) {
  for (const auto& h : HOOKS)
    if (h.id == id) return &h;
  return nullptr;
}

// Identifier to name; nothing for an identifier outside the table.
inline std::optional<std::string> hook_name(int id) {
  for (const auto& h : HOOKS)
    if (h.id == id) return std::string(h.name);
  return std::nullopt;
}

}  // namespace kivo
