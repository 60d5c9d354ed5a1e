// Which names the image exports: the script's declarations, the native
// imports' declarations and the hook functions.
#include <algorithm>
#include <cctype>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/image/kvi_generator.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/native/c_compiler.hpp"
#include "kivo_compiler/native/kivo_c_stub.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "kivo_compiler/values/catalogue.hpp"

namespace kivo {
namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 127 valid for tolower.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// {'a', 'b'}: the set literal the duplicate message shows.
std::string set_literal(const std::set<std::string>& names) {
  std::string out = "{";
  // The separator goes in only once something follows the opening brace, so two names print as {x,
  // y}, each name in its repr form.
  for (const auto& n : names) out += (out.size() > 1 ? ", " : "") + py::repr(py::str_obj(n));
  return out + "}";
}

// The error placed at the declaration that made it.
ApiException at(ApiException e, const ApiDeclaration& decl) {
  // A declaration without a file leaves the error unplaced.
  if (decl.file) e.at(*decl.file, decl.line);
  return e;
}

void add_builtins(const ApiOptions& options, std::set<std::string>& result) {
  if (!options.builtins) return;
  for (const std::string& element : *options.builtins) {
    const std::string key = lower(element);
    // The entries no and none add nothing, and the group words all, common and debug match in any
    // case; any other entry is added as written, not lower-cased.
    if (key == "no" || key == "none") continue;
    std::vector<std::string> group;
    if (key == "all")
      group = builtin_group(BuiltinGroup::ALL);
    else if (key == "common")
      group = builtin_group(BuiltinGroup::COMMON);
    else if (key == "debug")
      group = builtin_group(BuiltinGroup::DEBUG);
    else
      group = {element};
    result.insert(group.begin(), group.end());
  }
}

}  // namespace

std::set<std::string> KviGenerator::_collect_script_api() {
  std::vector<ApiDeclaration> declarations = comp.api;
  // With no API declaration at all, the build acts as if there were one API("all") that also
  // exports every built-in.
  if (declarations.empty()) {
    ApiDeclaration all;
    all.names = {"all"};
    all.options.builtins = std::vector<std::string>{"all"};
    declarations.push_back(all);
  }

  std::set<std::string> result, seen_debug, seen_plain;
  for (const ApiDeclaration& decl : declarations) {
    // Debug declarations count only in a debug build and keep their own seen set, so a name may be
    // declared once plain and once debug without a duplicate error.
    if (decl.options.debug && !debug_) continue;
    std::set<std::string>& seen = decl.options.debug ? seen_debug : seen_plain;
    for (const std::string& name : decl.names) {
      // "all", in any case, stands for every script function whose name does not start with an
      // underscore; an empty name counts as public.
      if (lower(name) == "all") {
        std::set<std::string> pub;
        for (const auto& [fname, func] : comp.function_dict)
          if (fname.empty() || fname[0] != '_') pub.insert(fname);
        std::set<std::string> clash;
        for (const auto& s : seen)
          if (!pub.count(s)) clash.insert(s);
        if (!clash.empty()) throw at(ApiException("duplicate API: " + set_literal(clash)), decl);
        seen.insert(pub.begin(), pub.end());
        result.insert(pub.begin(), pub.end());
      } else {
        // Naming a function twice in the same kind of declaration is an error placed at the second
        // declaration.
        if (seen.count(name)) throw at(ApiException("duplicate API: function " + name + "()"), decl);
        seen.insert(name);
        result.insert(name);
      }
    }
    add_builtins(decl.options, result);
  }
  return result;
}

std::vector<std::filesystem::path> KviGenerator::native_inputs() const {
  // Stays empty until _collect_c_api has created the native compilers; the files come in import
  // order.
  std::vector<std::filesystem::path> files;
  for (const auto& c_import : c_compilers_)
    files.insert(files.end(), c_import->used_files.begin(), c_import->used_files.end());
  return files;
}

std::set<std::string> KviGenerator::_collect_c_api() {
  // Each C import gets its own compiler, kept in c_compilers_. Every declared function becomes a
  // stub in both the function table and the constants, plus a _wrapped_ name constant, and both
  // names map to the import's source file. Only API declarations, and DEBUG_API ones in a debug
  // build, are exported.
  std::set<std::string> result;
  for (const CImport& record : comp.c_imports) {
    auto c_import = std::make_shared<native::CCompiler>(record.path, record.params, record.base_dir);
    c_compilers_.push_back(c_import);
    c_import->create_stub(c_params_);
    for (const auto& decl : c_import->api) {
      const std::string& name = decl.name();
      auto stub = std::make_shared<native::KivoCStub>(name, static_cast<int>(decl.num_parameters()));
      comp.function_dict.set(name, stub);
      constants[name] = stub;
      const std::string wrapped = "_wrapped_" + name;
      constants[wrapped] = std::make_shared<CString>(wrapped);
      native_files_[name] = c_import->source_path;
      native_files_[wrapped] = c_import->source_path;
      if (decl.kind == "API" || (decl.kind == "DEBUG_API" && debug_)) result.insert(name);
    }
  }
  return result;
}

std::set<std::string> KviGenerator::_collect_hooks() {
  std::set<std::string> result;
  // Hooks are named by their Python function's __name__, so two hooks on one function give one
  // name.
  for (const auto& [id, function] : comp.hook_dict)
    result.insert(py::str(py::attr(function, "__name__")));
  return result;
}

}  // namespace kivo
