// The function cache: one translation per interpreter function, keyed by
// "<module>.<name>", however often the namespace walk meets it.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "kivo_compiler/py/python.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"

namespace kivo {

class FunctionManager {
 public:
  // One value for the whole process, shared by every cache: the script file
  // name as given to the loader, "temp.py" for a loader built from
  // descriptions, nothing for an empty loader.
  static std::optional<std::string>& base_filename();

  // The translation of an interpreter function, made on the first request
  // for its key. Functions without a module name (the main script's) take
  // the module name made from the base file name ("blink.py" gives "blink").
  KivoFuncPtr get(const py::Ref& function);

  std::map<std::string, KivoFuncPtr> functions;
};

}  // namespace kivo
