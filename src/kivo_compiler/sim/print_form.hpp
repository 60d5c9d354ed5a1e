// How values print (PRINT_ITEM, str()); a str inside a tuple prints as the
// analyser quotes text literals.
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
// The form a value has inside a tuple: a str quoted, the rest as print_form.
std::string item_form(const Value& v, const Naming& names);

}  // namespace kivo::sim
