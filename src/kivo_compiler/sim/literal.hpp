// --call arguments: Python literals read literally, never evaluated: ints
// (decimal, 0x, 0o, 0b, with a sign), texts and bytes in quotes with the
// usual escapes, True, False, None, and parenthesised tuples of these.
#pragma once
#include <stdexcept>
#include <string>

#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

class LiteralError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Value parse_literal(const std::string& text);

}  // namespace kivo::sim
