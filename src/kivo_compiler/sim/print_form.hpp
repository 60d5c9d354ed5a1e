// How values print (PRINT_ITEM, str()) and how a str is quoted inside a
// tuple's print form.
#pragma once
#include <cstdint>
#include <string>

#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

// Names of the references a value can hold.
class Naming {
 public:
  virtual ~Naming() = default;
  // The exported name of the function at a segment offset, or "ANONYMOUS @ N".
  virtual std::string function_name(std::uint16_t offset) const = 0;
  virtual std::string builtin_name(int number) const = 0;
};

std::string print_form(const Value& v, const Naming& names);
// A byte string quoted as a Python text literal ('a', "it's", '\x01').
std::string quoted(const std::string& bytes);

}  // namespace kivo::sim
