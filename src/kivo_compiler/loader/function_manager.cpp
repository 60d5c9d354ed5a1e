/*
 * Keeps the process-wide base file name in a function-local static and translates each interpreter
 * function at most once per key, the key being module plus function name.
 */
#include "kivo_compiler/loader/function_manager.hpp"

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/loader/interop.hpp"
#include "kivo_compiler/source/file_search.hpp"

namespace kivo {

std::optional<std::string>& FunctionManager::base_filename() {
  static std::optional<std::string> name;
  return name;
}

KivoFuncPtr FunctionManager::get(const py::Ref& function) {
  const auto& base = base_filename();
  if (!base) throw InternalError("function cache used without a script file name");
  std::string module = module_name_of(function).value_or(path_to_dots(*base));
  std::string key = module + "." + py::str(py::attr(function, "__name__"));
  auto it = functions.find(key);
  if (it != functions.end()) return it->second;
  KivoFuncPtr translated = KivoFunc::from_function(function, base);
  // A translation carrying no module takes the key's module.
  if (!translated->module) translated->module = module;
  functions.emplace(key, translated);
  return translated;
}

}  // namespace kivo
