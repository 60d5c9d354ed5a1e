/*
 * Builds at compile time an array pairing each opcode name in opcodes.def with its Op value,
 * sorted by name, so find_op can look names up by binary search.
 */
#include "kivo_compiler/listing/opcodes.hpp"

#include <algorithm>

namespace kivo::listing {

namespace {

struct Named {
  std::string_view name;
  Op op;
};

constexpr auto kByName = [] {
  // The size starts at 0 and each X entry adds +1, so it equals the number of entries.
  std::array<Named, 0
#define X(op, number, kind) +1
#include "kivo_compiler/listing/opcodes.def"
#undef X
             > out{{
#define X(op, number, kind) {#op, op},
#include "kivo_compiler/listing/opcodes.def"
#undef X
  }};
  std::sort(out.begin(), out.end(), [](const Named& x, const Named& y) { return x.name < y.name; });
  return out;
}();

}  // namespace

std::optional<Op> find_op(std::string_view name) {
  auto it = std::lower_bound(kByName.begin(), kByName.end(), name,
                             [](const Named& n, std::string_view key) { return n.name < key; });
  if (it == kByName.end() || it->name != name) return std::nullopt;
  return it->op;
}

}  // namespace kivo::listing
