/*
 * Looks hooks up by name or by id with a scan of HOOKS; the first match wins and an unknown key
 * gives nothing.
 */
#include "kivo_compiler/values/hooks.hpp"

namespace kivo {

std::optional<int> hook_id(std::string_view name) {
  for (const auto& h : HOOKS)
    if (h.name == name) return h.id;
  return std::nullopt;
}

std::optional<std::string> hook_name(int id) {
  for (const auto& h : HOOKS)
    if (h.id == id) return std::string(h.name);
  return std::nullopt;
}

}  // namespace kivo
