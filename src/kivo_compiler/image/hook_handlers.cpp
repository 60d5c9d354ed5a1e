/*
 * Compares each registered hook handler's positional parameter count with the argument list its
 * hook declares. When the handler asks for more, it logs a script warning at the handler's
 * definition line. Unknown hook ids, hooks without argument text and handlers without a code
 * object are skipped.
 */
#include "kivo_compiler/image/hook_handlers.hpp"

#include <algorithm>
#include <string>

#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/isa/hooks.hpp"

namespace kivo::image {

void warn_about_hook_handlers(const KivoCompiler& comp) {
  for (const auto& [id, function] : comp.hook_dict) {
    const Hook* hook = hook_of(id);
    auto code = py::attr_opt(function, "__code__");
    if (!hook || !hook->arguments || !code) continue;
    const std::string passed = hook->arguments;
    // The hook's argument text is a comma-separated list: "a, b" counts as 2 and an empty text as
    // 0.
    const long given = passed.empty() ? 0 : 1 + std::count(passed.begin(), passed.end(), ',');
    const long taken = PyLong_AsLong(py::attr(*code, "co_argcount").get());
    if (taken <= given) continue;
    const std::string name = py::str(py::attr(function, "__name__"));
    log::script_warning(py::str(py::attr(*code, "co_filename")),
                        static_cast<int>(PyLong_AsLong(py::attr(*code, "co_firstlineno").get())),
                        "hook handler " + name + "() takes " + std::to_string(taken) +
                            " argument(s) but " + std::string(hook->name) + " passes " +
                            (given == 0 ? "none" : std::to_string(given) + " (" + passed + ")"));
  }
}

}  // namespace kivo::image
