// The declaration functions a script finds in its namespace: setHook and
// set_hook, import_c, API, DEBUG_API and EXPORT. They fill the loader's
// hook_dict, c_imports and api; misuse raises the interpreter's TypeError,
// an error of the script's code.
#pragma once
#include <memory>
#include <string_view>

#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/py/python.hpp"

namespace kivo {

struct KivoCompiler::Bridge {
  // Cleared when the loader goes; later calls fail instead of touching it.
  KivoCompiler* loader = nullptr;
};

// The callable bound under `name` (one of the six names above).
py::Ref script_function(std::string_view name, const std::shared_ptr<KivoCompiler::Bridge>& bridge);

}  // namespace kivo
