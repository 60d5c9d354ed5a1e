// The radio a node's built-ins reach in a mesh run. A node running alone has
// none, and its radio built-ins keep their fixed single-node answers.
#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

class Radio {
 public:
  virtual ~Radio() = default;
  // The answer to built-in `name`, or nothing for one that is no radio's.
  virtual std::optional<Value> answer(std::string_view name, std::span<const Value> args) = 0;
};

}  // namespace kivo::sim
