// The node's built-in functions as plain data: name, function number, kind,
// default result, smallest API group and argument count, in binding order,
// from the rows of builtins.def. Needs nothing but the standard library, so
// programs that only read images can use it.
#pragma once
#include <cstddef>
#include <string_view>

namespace kivo {

// The constant result a stub entry stands for (never read by the compiler).
enum class DefaultResult { NotRecorded, Nothing, Zero, EmptyText, False };

// API groups of built-ins. COMMON is inside DEBUG, DEBUG inside ALL.
enum class BuiltinGroup { COMMON, DEBUG, ALL };

// How many arguments a built-in takes, from `least` to `most`. ANY_COUNT
// stands for built-ins whose count varies with their use or is not pinned
// down; calls of those are not counted.
struct ArgCount {
  int least;
  int most;  // -1: no upper limit
  constexpr bool fixed() const { return least == most; }
  constexpr bool admits(int n) const { return n >= least && (most < 0 || n <= most); }
};
inline constexpr ArgCount ANY_COUNT{0, -1};

struct BuiltinRow {
  std::string_view name;
  int number;             // function number, as a built-in reference holds it
  std::string_view kind;  // class of the entry
  DefaultResult return_value;
  BuiltinGroup group;  // smallest group holding the name
  ArgCount args;
};

// The one table of built-ins, in binding order (rows in builtins.def).
inline constexpr BuiltinRow BUILTINS[] = {
#define KIVO_BUILTIN(name, number, kind, result, group, least, most, handler) \
  {#name, number, #kind, DefaultResult::result, BuiltinGroup::group, {least, most}},
#include "kivo_compiler/isa/builtins.def"
#undef KIVO_BUILTIN
};

// The row with function number `number`, or null.
constexpr const BuiltinRow* builtin_row(int number) {
  for (const auto& r : BUILTINS)
    if (r.number == number) return &r;
  return nullptr;
}

// The row named `name`, or null.
constexpr const BuiltinRow* builtin_row(std::string_view name) {
  for (const auto& r : BUILTINS)
    if (r.name == name) return &r;
  return nullptr;
}

// The function number of `name` as a constant, for dispatch by number
// (case labels): a name with no row does not compile.
consteval int builtin_number_of(std::string_view name) {
  const BuiltinRow* r = builtin_row(name);
  if (!r) throw "no built-in of that name";
  return r->number;
}

}  // namespace kivo
