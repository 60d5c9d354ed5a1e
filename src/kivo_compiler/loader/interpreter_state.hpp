// The parts of the embedded interpreter that the compiler goes on using
// after a script's module level has run. A script may do anything Python
// can, breaking these too; the loader then stops with a plain error naming
// what was broken, not with whatever fails later.
#pragma once
#include <optional>
#include <string>

#include "kivo_compiler/py/python.hpp"

namespace kivo {

class InterpreterState {
 public:
  // Notes the current state.
  InterpreterState();
  // What the script changed that the compiler relies on ("removed 'sys'
  // from sys.modules"), or nothing.
  std::optional<std::string> broken() const;

 private:
  py::Ref modules_;
  py::Ref sys_;
  py::Ref builtins_;
  py::Ref import_;
};

}  // namespace kivo
