/*
 * Builds at compile time a table indexed by built-in number from the rows of BUILTINS, and answers
 * lookups both ways. A slot that no row fills keeps an empty name and reads as unknown.
 */
#include <array>
#include <iterator>

#include "kivo_compiler/isa/builtin_table.hpp"
#include "kivo_compiler/sim/builtins.hpp"

namespace kivo::sim {

namespace {

// Numbers 0 to N-1 are each used once (checked where the handlers are made).
constexpr std::size_t CATALOGUE_SIZE = std::size(BUILTINS);

constexpr auto CATALOGUE = [] {
  std::array<BuiltinInfo, CATALOGUE_SIZE> t{};
  for (const auto& row : BUILTINS)
    if (row.number >= 0 && static_cast<std::size_t>(row.number) < CATALOGUE_SIZE)
      t[static_cast<std::size_t>(row.number)] = {row.name, row.return_value, row.args};
  return t;
}();

}  // namespace

const BuiltinInfo* builtin_info(int number) {
  // An empty name marks an unfilled slot, so a number in range but without a row also gives null,
  // as do -1 and N.
  if (number < 0 || static_cast<std::size_t>(number) >= CATALOGUE_SIZE || CATALOGUE[number].name.empty()) return nullptr;
  return &CATALOGUE[static_cast<std::size_t>(number)];
}

int builtin_number(std::string_view name) {
  for (const auto& row : BUILTINS)
    if (row.name == name) return row.number;
  return -1;
}

}  // namespace kivo::sim
