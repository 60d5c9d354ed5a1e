#include <array>

#include "kivo_compiler/sim/builtins.hpp"
#include "kivo_compiler/isa/builtin_table.hpp"

namespace kivo::sim {

namespace {

// Numbers 0 to N-1 are each used once.
constexpr int CATALOGUE_SIZE = static_cast<int>(std::size(BUILTINS));

BuiltinInfo::Default default_of(DefaultResult r) {
  switch (r) {
    case DefaultResult::Nothing: return BuiltinInfo::Default::Nothing;
    case DefaultResult::Zero: return BuiltinInfo::Default::Zero;
    case DefaultResult::EmptyText: return BuiltinInfo::Default::EmptyText;
    case DefaultResult::False: return BuiltinInfo::Default::False;
    default: return BuiltinInfo::Default::NotRecorded;
  }
}

}  // namespace

const BuiltinInfo* builtin_info(int number) {
  static const auto table = [] {
    std::array<BuiltinInfo, CATALOGUE_SIZE> t{};
    for (const auto& row : BUILTINS)
      if (row.number >= 0 && row.number < CATALOGUE_SIZE) t[row.number] = {row.name, default_of(row.return_value), row.args};
    return t;
  }();
  if (number < 0 || number >= CATALOGUE_SIZE || table[number].name.empty()) return nullptr;
  return &table[number];
}

int builtin_number(std::string_view name) {
  for (const auto& row : BUILTINS)
    if (row.name == name) return row.number;
  return -1;
}

}  // namespace kivo::sim
