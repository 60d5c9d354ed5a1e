// Keeps a script's module level from ending the compiler process.
#pragma once
#include "kivo_compiler/py/python.hpp"

namespace kivo {

// While it lives, os._exit (also reached as posix._exit) raises SystemExit
// with its status instead of ending the process at once: an ended process
// would leave no image yet could report success. SystemExit then fails the
// compile as sys.exit() does. Puts the original back on destruction.
class ExitGuard {
 public:
  ExitGuard();
  ~ExitGuard();
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;

 private:
  py::Ref os_, posix_, original_;
};

}  // namespace kivo
