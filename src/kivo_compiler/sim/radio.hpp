// The radio a node's built-ins reach in a mesh run. A node running alone has
// none, and its radio built-ins keep their fixed single-node answers.
#pragma once
#include <optional>
#include <span>

#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

class Radio {
 public:
  virtual ~Radio() = default;
  // The answer to the built-in of function number `number`, or nothing for
  // one that is no radio's.
  virtual std::optional<Value> answer(int number, std::span<const Value> args) = 0;
};

}  // namespace kivo::sim
