// The script loader: runs a script's module level in a prepared namespace and
// collects its functions (translated), module-level values, API
// declarations, hooks and native C imports. All work happens in the
// constructor; afterwards the fields are inputs for the image builder.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kivo_compiler/core/ordered_map.hpp"
#include "kivo_compiler/loader/function_manager.hpp"
#include "kivo_compiler/native/c_parameters.hpp"
#include "kivo_compiler/py/python.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "kivo_compiler/values/api_declaration.hpp"
#include "kivo_compiler/values/kivo_value.hpp"

namespace kivo {

// One import_c call: the C file, its toolchain parameters (c_bin_dir unset)
// and the script's directory. The C file is not read here.
struct CImport {
  std::string path;
  CParameters params;
  std::string base_dir;
};

// A hand-written function: (name, arguments, locals, instructions). Each
// instruction is ([label:], opcode name, [argument]); an item is None, an
// integer or a text. A last item that is a text ending in ":" refers to the
// label of that name.
using DescriptionItem = std::variant<std::monostate, long long, std::string>;
using InstructionDescription = std::vector<DescriptionItem>;
struct FunctionDescription {
  std::string name;
  int num_arguments = 0;
  int num_locals = 0;
  std::vector<InstructionDescription> instructions;
};

struct LoaderOptions {
  std::shared_ptr<FunctionManager> function_manager_obj;  // shared translations
  std::optional<std::string> platform;                    // --platform
  bool err_check = true;                                  // walk consistency checks
  // Drop loaded modules named like this directory's subdirectories first.
  std::optional<std::string> clear_modules;
  std::vector<std::string> config;  // --config NAME=VALUE entries
};

class KivoCompiler {
 public:
  // An empty loader.
  explicit KivoCompiler(const LoaderOptions& options = {});
  // Runs the script file.
  explicit KivoCompiler(const std::string& filename, const LoaderOptions& options = {});
  // Builds the functions from descriptions (no namespace, hooks or imports).
  explicit KivoCompiler(const std::vector<FunctionDescription>& specifics,
                        const LoaderOptions& options = {});
  ~KivoCompiler();
  KivoCompiler(const KivoCompiler&) = delete;
  KivoCompiler& operator=(const KivoCompiler&) = delete;

  // The catalogue entry for a built-in name, else the script function;
  // NotFoundError for a name that is neither.
  ValuePtr lookup_function(const std::string& name) const;
  // Value conversion with the file of origin.
  AnyValue cast(const py::Ref& value, const std::optional<std::string>& filename = {}) const;
  // The translation recorded for an interpreter function object, or null.
  KivoFuncPtr translated_function(PyObject* function) const;

  // Results, in order of first binding where the order matters.
  OrderedMap<std::string, KivoFuncPtr> function_dict;
  // Always starts with "True" and "False".
  OrderedMap<std::string, AnyValue> global_variables;
  // Path of the file in whose namespace each global was first met.
  OrderedMap<std::string, std::optional<std::string>> global_variable_first_reference;
  std::map<int, py::Ref> hook_dict;
  std::vector<ApiDeclaration> api;
  std::vector<CImport> c_imports;
  // Interpreter function object to its translation (objects kept alive by
  // the loader).
  std::map<PyObject*, KivoFuncPtr> function_reference_lookup;
  std::shared_ptr<FunctionManager> function_manager;
  // Function name to the interpreter function last met under it.
  std::map<std::string, py::Ref> dup_func_check_dict;
  // Module-level values the node holds otherwise than written (an integer
  // beyond 16 bits, a text cut to 255 bytes, a byte list that loses items):
  // name to what becomes of them. The image builder warns about those the
  // image uses.
  std::map<std::string, std::vector<std::string>> value_hazards;
  // Module-level values the node cannot hold at all (one that contains
  // itself or nests too deep, a tuple of more than 255 items, a byte list
  // with an item that is no byte): name to why. An error once the image
  // uses the name.
  std::map<std::string, std::string> value_faults;
  // Full path of the script file that ran (empty for descriptions).
  std::string script_path;
  // The files of the modules loaded once the script's module level had run,
  // its imports among them: inputs that no output may replace.
  std::vector<std::string> module_files;
  std::string base_dir;
  std::optional<std::string> platform;
  std::vector<std::string> config;
  bool err_check = true;

  // The interpreter objects the script's declaration calls reach this loader through.
  struct Bridge;

 private:
  void compile(const std::string& filename);
  void apply_configuration();
  py::Ref prepared_namespace(const std::string& filename);
  void build_descriptions(const std::vector<FunctionDescription>& specifics);
  struct Walk;
  // The namespace walk from the script's namespace through the globals of
  // every function it meets; a work list, so its depth does not grow with
  // the number of functions.
  void _recurse_globals(const py::Ref& ns, const std::set<std::string>& skip);
  // Returns true when the function is met under its name for the first
  // time, so that its globals are walked next.
  bool walk_function(Walk& walk, const std::string& name, const py::Ref& function,
                     Py_ssize_t index);
  void bind_function(Walk& walk, const std::string& name, const KivoFuncPtr& translated);
  // Records what inspect_value finds in a module-level value.
  void note_value_findings(const std::string& name, const py::Ref& value);

  std::shared_ptr<Bridge> bridge_;
  std::vector<py::Ref> reference_keepalive_;
};

}  // namespace kivo
