// The script-side stub of a native function: a small node function that
// calls the built-in `call` with the wrapper's string constant and its own
// arguments, so script code calls native functions like script functions.
#pragma once
#include <string>

#include "kivo_compiler/translator/kivo_func.hpp"

namespace kivo::native {

class KivoCStub : public KivoFunc {
 public:
  // `symbol` is the declared function name; the wrapper's constant is
  // "_wrapped_" + symbol.
  KivoCStub(const std::string& symbol, int num_arguments);

  std::string class_name() const override { return "KivoCStub"; }
  std::string describe() const override { return "<KivoCStub " + name + ">"; }
};

}  // namespace kivo::native

namespace kivo {
using native::KivoCStub;
}
