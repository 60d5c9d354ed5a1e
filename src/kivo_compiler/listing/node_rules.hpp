// Folded constant expressions evaluated under the node's rules instead of
// Python's, so that the compiler can say where the two part: the listing
// keeps Python's value, the node would have computed another.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/py/python.hpp"

namespace kivo::listing {

// A value of a kind a folded constant can have on the node.
struct NodeValue {
  enum class Kind : std::uint8_t { None, Bool, Int, Str, Tuple } kind = Kind::None;
  std::int32_t num = 0;          // Bool, Int
  std::string bytes;             // Str
  std::vector<NodeValue> items;  // Tuple
  bool operator==(const NodeValue&) const = default;
};

// What an expression gives on the node: a value, or the reason it faults.
struct NodeOutcome {
  std::optional<NodeValue> value;
  std::string fault;  // without a value
};

// Each returns nothing where the node's rules are not modelled (floats,
// sets, kinds the node does not have).

// A constant as the image holds it: ints wrapped to 16 bits, texts as UTF-8,
// strings cut to 255 bytes.
std::optional<NodeOutcome> node_form(PyObject* constant);
// The listing's operators (syntax.hpp) applied by the node.
std::optional<NodeOutcome> node_unary(int op, const NodeOutcome& v);
std::optional<NodeOutcome> node_binary(int op, const NodeOutcome& a, const NodeOutcome& b);
std::optional<NodeOutcome> node_subscript(const NodeOutcome& seq, const NodeOutcome& index);
std::optional<NodeOutcome> node_tuple(const std::vector<NodeOutcome>& items);

// The warning text when Python's folded value is not what the node gives,
// else nothing.
std::optional<std::string> folding_difference(PyObject* folded, const NodeOutcome& on_node);

}  // namespace kivo::listing
