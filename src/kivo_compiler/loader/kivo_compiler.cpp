/*
 * Loads a script into the embedded interpreter and turns its functions and globals into compiler
 * values. The file-name constructor puts the script's directories on sys.path, may drop cached
 * modules, then, with os._exit disarmed, compile() applies the configuration, runs the module
 * level in a prepared namespace, checks the interpreter it needs is intact, reads declarations
 * from the module docstring and walks the namespaces. The walk translates functions through the
 * shared FunctionManager, follows each newly met function's __globals__ into its module, and casts
 * other values into global_variables, rejecting reused names when err_check is set.
 */
#include "kivo_compiler/loader/kivo_compiler.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/instructions/instruction.hpp"
#include "kivo_compiler/lexer/docstring.hpp"
#include "kivo_compiler/listing/listing.hpp"
#include "kivo_compiler/listing/syntax.hpp"
#include "kivo_compiler/loader/exit_guard.hpp"
#include "kivo_compiler/loader/interop.hpp"
#include "kivo_compiler/loader/interpreter_state.hpp"
#include "kivo_compiler/loader/script_functions.hpp"
#include "kivo_compiler/source/file_search.hpp"
#include "kivo_compiler/source/source_manager.hpp"
#include "kivo_compiler/values/cast.hpp"
#include "kivo_compiler/values/catalogue.hpp"
#include "kivo_compiler/isa/hooks.hpp"
#include "kivo_compiler/values/node_form.hpp"

namespace fs = std::filesystem;

namespace kivo {

namespace {
const log::Logger LOG("kivo_compiler.compiler");

// The directories a script's imports search before the interpreter's own
// path: the current directory, the script's directory (as running the
// script itself would add it), then the entries of PYTHONPATH.
std::vector<std::string> script_search_path(const std::string& filename) {
  // The current directory comes first, e.g. running from /work with 'src/blink.py' gives /work,
  // /work/src, then PYTHONPATH's entries.
  std::vector<std::string> dirs{fs::current_path().string()};
  std::error_code ec;
  if (fs::is_regular_file(filename, ec)) {
    const fs::path dir = fs::absolute(filename, ec).lexically_normal().parent_path();
    if (!ec) dirs.push_back(dir.string());
  }
  // A script found elsewhere was found on the path, where its directory already is.
  if (const char* env = std::getenv("PYTHONPATH")) {
    const std::string text = env;
    size_t start = 0;
    // Splits at ':' and drops empty pieces, so 'a::b:' gives a and b; the <= lets the piece after
    // the last colon be read.
    while (start <= text.size()) {
      size_t end = text.find(':', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) dirs.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return dirs;
}

// Puts directories at the front of the module search path, in order, for the
// compile, and takes out again exactly what it put there.
class SearchPathEntries {
 public:
  // Each missing directory goes in at the next front position, keeping the given order;
  // directories already present anywhere stay where they are and are not recorded, so the
  // destructor removes only what was added.
  explicit SearchPathEntries(const std::vector<std::string>& dirs) : path_(py::attr(py::import("sys"), "path")) {
    Py_ssize_t at = 0;
    for (const auto& dir : dirs) {
      py::Ref entry = py::str_obj(dir);
      int present = PySequence_Contains(path_.get(), entry.get());
      py::check_rc(present);
      if (present) continue;
      py::check_rc(PyList_Insert(path_.get(), at++, entry.get()));
      added_.push_back(entry);
    }
  }
  ~SearchPathEntries() {
    if (added_.empty()) return;
    // The script may have changed sys.path itself; remove our entries wherever they are now.
    PyObject *type, *value, *tb;
    // Any pending exception is set aside so the list edits can run during unwinding, then
    // restored; errors from the edits are cleared.
    PyErr_Fetch(&type, &value, &tb);
    py::Ref current = py::Ref::borrow(PySys_GetObject("path"));
    if (current && PyList_Check(current.get())) {
      for (const py::Ref& entry : added_) {
        // At most one matching item, by identity or equal text, is removed per added entry.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(current.get()); ++i) {
          PyObject* item = PyList_GET_ITEM(current.get(), i);
          if (item == entry.get() || (PyUnicode_Check(item) && PyUnicode_Compare(item, entry.get()) == 0)) {
            PySequence_DelItem(current.get(), i);
            break;
          }
        }
      }
    }
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
  }
  SearchPathEntries(const SearchPathEntries&) = delete;
  SearchPathEntries& operator=(const SearchPathEntries&) = delete;

 private:
  py::Ref path_;
  std::vector<py::Ref> added_;
};

// Drops loaded modules named like the directory's immediate subdirectories,
// so the script's imports load them afresh.
void clear_loaded_modules(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_directory(ec)) names.push_back(entry.path().filename().string());
  py::Ref modules = py::attr(py::import("sys"), "modules");
  py::Ref keys = py::check(PySequence_List(modules.get()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* key = PyList_GET_ITEM(keys.get(), i);
    if (!PyUnicode_Check(key)) continue;
    std::string k = py::utf8(py::Ref::borrow(key));
    for (const auto& n : names)
      if (k == n || k.rfind(n + ".", 0) == 0) {
        py::check_rc(PyObject_DelItem(modules.get(), key));
        break;
      }
  }
}

// The __file__ of every loaded module that has one.
std::vector<std::string> loaded_module_files() {
  std::vector<std::string> files;
  py::Ref modules = py::attr(py::import("sys"), "modules");
  if (!PyDict_Check(modules.get())) return files;
  PyObject *key, *module;
  Py_ssize_t pos = 0;
  while (PyDict_Next(modules.get(), &pos, &key, &module)) {
    PyObject* file = PyObject_GetAttrString(module, "__file__");
    if (!file) {
      PyErr_Clear();
      continue;
    }
    if (PyUnicode_Check(file)) files.push_back(py::utf8(py::Ref::borrow(file)));
    Py_DECREF(file);
  }
  return files;
}

void set_item(const py::Ref& ns, const std::string& name, const py::Ref& value) {
  py::check_rc(PyDict_SetItemString(ns.get(), name.c_str(), value.get()));
}

// Where the module docstring stands in the file: the line its text starts
// on (0: not known) and whether its lines are the file's one for one (no
// escaped line ends), so that each of its lines can be counted to.
struct DocstringPlace {
  int first_line = 0;
  // With line_for_line false every docstring line maps to first_line, e.g. first_line 3 and n 5
  // give 7 when true and 3 when false.
  bool line_for_line = false;
  // The file's line of the docstring's line `n` (counted from 1).
  int line(int n) const { return line_for_line ? first_line + n - 1 : first_line; }
};

DocstringPlace docstring_place(const std::string& text, const std::string& doc) {
  DocstringPlace place;
  try {
    // The docstring counts only if the first statement is an expression statement holding exactly
    // this text as a str constant; any parse failure gives the unknown place.
    auto tree = listing::parse_first_statement(text, "<string>");
    const auto& body = tree->module->body();
    if (body.empty() || body.front()->kind != listing::Kind::ExprStmt) return place;
    const listing::Node* node = body.front()->value_node();
    if (!node || node->kind != listing::Kind::Constant || !PyUnicode_Check(node->value.get()) ||
        py::utf8(node->value) != doc)
      return place;
    place.first_line = node->host_line;
    place.line_for_line = node->end_lineno - node->host_line == std::count(doc.begin(), doc.end(), '\n');
  } catch (const py::PythonError&) {
    return {};
  } catch (const KivoscriptException&) {
    return {};
  }
  return place;
}

// Docstring lines that look like declarations (a keyword in another case,
// such as "api:") but declare nothing.
void warn_about_lookalike_declarations(const std::string& doc, const std::string& file,
                                       const DocstringPlace& place) {
  static const char* const KEYWORDS[] = {"API", "DEBUG_API", "builtins", "debugging"};
  size_t start = 0;
  // doc_line counts from 1 to match DocstringPlace::line; start <= size also reads the empty last
  // line after a trailing newline.
  for (int doc_line = 1; start <= doc.size(); ++doc_line) {
    size_t end = doc.find('\n', start);
    if (end == std::string::npos) end = doc.size();
    const std::string line = doc.substr(start, end - start);
    start = end + 1;
    const size_t word = line.find_first_not_of(" \t");
    if (word == std::string::npos) continue;
    size_t stop = word;
    // A candidate is a leading word of letters, digits or underscores followed, after optional
    // blanks, by a colon, e.g. '  Api :' gives 'Api'.
    while (stop < line.size() && (std::isalnum(static_cast<unsigned char>(line[stop])) || line[stop] == '_'))
      ++stop;
    const size_t colon = line.find_first_not_of(" \t", stop);
    if (stop == word || colon == std::string::npos || line[colon] != ':') continue;
    const std::string w = line.substr(word, stop - word);
    for (const char* k : KEYWORDS) {
      const std::string keyword = k;
      // Exact spellings are real declarations and skipped; only same-length words equal ignoring
      // case warn, so 'api' and 'Debug_Api' warn and 'apis' does not.
      if (w == keyword || w.size() != keyword.size()) continue;
      bool same = true;
      for (size_t i = 0; i < w.size(); ++i)
        same = same && std::tolower(static_cast<unsigned char>(w[i])) ==
                           std::tolower(static_cast<unsigned char>(keyword[i]));
      if (!same) continue;
      log::script_warning(file, place.line(doc_line),
                          "docstring line '" + line.substr(word) + "' declares nothing: the keyword is " +
                              keyword + ", spelled exactly so");
    }
  }
}

// The error placed at the line where the function is defined.
KivoscriptException at_definition(KivoscriptException e, const py::Ref& function) {
  if (auto code = py::attr_opt(function, "__code__")) {
    auto file = py::attr_opt(*code, "co_filename");
    auto line = py::attr_opt(*code, "co_firstlineno");
    if (file && line && PyUnicode_Check(file->get()))
      e.at(py::utf8(*file), static_cast<int>(PyLong_AsLong(line->get())));
  }
  return e;
}

// The error placed at the first line of the function that loads `name`.
KivoscriptException at_load(KivoscriptException e, const KivoFunc& function, const std::string& name) {
  if (!function.filename) return e;
  // A function without a file name, or without a LOAD_GLOBAL of the name, gives the error
  // unplaced.
  for (const auto& [offset, ins] : function.instructions)
    if (ins->kind() == isa::Kind::LoadGlobal && ins->details == name) {
      e.at(*function.filename, ins->part_of_line_num);
      break;
    }
  return e;
}

// The first line of a module file that binds `name` at its start ("NAME =",
// "NAME: T =", "NAME, other ="), or 0.
int binding_line(const std::string& path, const std::string& name) {
  std::string text;
  if (!read_text_file(path, text)) return 0;
  int number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++number;
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // The name must start the line, so indented bindings are not matched; 'PIN = 4' and 'PIN: int
    // = 4' give their line, 'PIN == 4' and 'PINS = 1' do not.
    if (line.rfind(name, 0) != 0) continue;
    const size_t next = line.find_first_not_of(" \t", name.size());
    if (next == std::string::npos) continue;
    const char c = line[next];
    if (c == ',' || c == ':' || (c == '=' && line.compare(next, 2, "==") != 0)) return number;
  }
  return 0;
}

// Sets path to __file__'s text and returns its repr for messages; without __file__ it returns the
// text None and leaves path untouched.
std::string file_of(const py::Ref& ns, std::optional<std::string>& path) {
  py::Ref file = dict_get(ns, "__file__");
  if (!file) return "None";
  path = py::str(file);
  return py::repr(file);
}
}  // namespace

// Shared by every constructor: a given FunctionManager is reused, True and False are seeded as
// globals, and the process-wide base file name is reset, for the other constructors to set again.
KivoCompiler::KivoCompiler(const LoaderOptions& options)
    : function_manager(options.function_manager_obj ? options.function_manager_obj
                                                    : std::make_shared<FunctionManager>()),
      platform(options.platform),
      config(options.config),
      err_check(options.err_check),
      bridge_(std::make_shared<Bridge>()) {
  // The bridge given to each script function points back here; the destructor clears it.
  bridge_->loader = this;
  global_variables.set("True", ValuePtr(std::make_shared<KivoBool>(true)));
  global_variables.set("False", ValuePtr(std::make_shared<KivoBool>(false)));
  FunctionManager::base_filename().reset();
}

KivoCompiler::KivoCompiler(const std::string& filename, const LoaderOptions& options)
    : KivoCompiler(options) {
  FunctionManager::base_filename() = filename;
  py::ensure_started();
  // The added search path entries are taken out when the constructor ends, also when compile
  // throws.
  SearchPathEntries on_path(script_search_path(filename));
  if (options.clear_modules) clear_loaded_modules(*options.clear_modules);
  {
    // The guard's scope ends with compile, so os._exit is restored before the sources are loaded.
    ExitGuard exit_guard;
    compile(filename);
  }
  SourceManager& sources = Instruction::source_manager();
  sources.set_root_path(fs::current_path().string());
  sources.load_source(filename, true);
}

KivoCompiler::KivoCompiler(const std::vector<FunctionDescription>& specifics,
                           const LoaderOptions& options)
    : KivoCompiler(options) {
  FunctionManager::base_filename() = "temp.py";
  build_descriptions(specifics);
}

KivoCompiler::~KivoCompiler() { bridge_->loader = nullptr; }

// Every warning is kept under the name in value_hazards; only the first error per name is kept in
// value_faults.
void KivoCompiler::note_value_findings(const std::string& name, const py::Ref& value) {
  const ValueSubject subject{name, value};
  for (const ValueFinding& f : inspect_value(value)) {
    if (!f.error) {
      value_hazards[name].push_back(finding_message(f, subject));
    } else if (!value_faults.count(name)) {
      value_faults[name] = finding_message(f, subject);
    }
  }
}

void KivoCompiler::compile(const std::string& filename) {
  // Applied before the script runs, so its imports of the constants package see the assigned
  // values.
  apply_configuration();
  py::Ref ns = prepared_namespace(filename);
  // Every name the prepared namespace holds before the run is skipped by the walk, even if the
  // script rebinds it.
  std::set<std::string> skip;
  {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(ns.get(), &pos, &key, &value)) skip.insert(py::utf8(py::Ref::borrow(key)));
  }
  py::set_attr(py::import("sys"), "dont_write_bytecode", py::bool_obj(true));
  base_dir = fs::path(filename).parent_path().string();

  // src.path is where the file was found, possibly on the module search path rather than at the
  // given path.
  OpenedSource src = open_source({filename});
  script_path = src.path;
  std::error_code ec;
  if (!fs::path(filename).is_absolute() && !fs::is_regular_file(filename, ec))
    LOG.warning(text_repr(filename) + " is not in the current directory; compiling " +
                text_repr(src.path) + " found on the module search path");
  LOG.debug("Compiling " + text_repr(filename));
  // The script's code carries its path, so tracebacks and errors name it.
  listing::register_source(src.path, src.text);
  py::Ref compile_fn = py::attr(py::import("builtins"), "compile");
  // Annotations stay unevaluated text: they describe node code, and the
  // module level need not be able to compute them.
  py::Ref postponed = py::attr(py::attr(py::import("__future__"), "annotations"), "compiler_flag");
  py::Ref code = py::call(compile_fn, {py::str_obj(src.text), py::str_obj(src.path),
                                       py::str_obj("exec"), postponed});
  // As exec does: imports inside the script look the built-ins up here.
  set_item(ns, "__builtins__", py::import("builtins"));
  {
    log::StepTimer timer(LOG, "Running the script");
    // Taken just before the run, so only changes made by the module level count.
    const InterpreterState before;
    // A null result, from any exception at module level including the SystemExit of the guarded
    // os._exit, is handed to py::check.
    py::check(PyEval_EvalCode(code.get(), ns.get(), ns.get()));
    if (auto broken = before.broken())
      throw KivoscriptException::in_file(
          "the script " + *broken + ", which the compiler needs as it was; leave the "
          "interpreter's own modules and search path in place",
          src.path)
          .at(src.path, 0);
  }
  module_files = loaded_module_files();

  py::Ref doc = dict_get(ns, "__doc__");
  if (doc && PyUnicode_Check(doc.get())) {
    const std::string text = py::utf8(doc);
    const DocstringPlace place = docstring_place(src.text, text);
    const size_t before = api.size();
    lexer::_parse_docstring(text, api);
    for (size_t i = before; i < api.size(); ++i) {
      api[i].file = src.path;
      api[i].line = place.line(api[i].line);
    }
    warn_about_lookalike_declarations(text, src.path, place);
  }

  log::StepTimer timer(LOG, "Walking the namespaces and translating the functions");
  _recurse_globals(ns, skip);
}

py::Ref KivoCompiler::prepared_namespace(const std::string& filename) {
  py::Ref ns = py::check(PyDict_New());
  for (const auto& entry : C_FUNCS()) set_item(ns, entry->name(), entry->object());
  for (const auto& hook : HOOKS) set_item(ns, std::string(hook.name), py::int_obj(hook.id));
  set_item(ns, "setHook", script_function("setHook", bridge_));
  set_item(ns, "set_hook", script_function("set_hook", bridge_));
  set_item(ns, "import_c", script_function("import_c", bridge_));
  std::error_code ec;
  fs::path absolute = fs::absolute(filename, ec);
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  // weakly_canonical resolves '..' and links where the path exists; on error the plain absolute
  // path is used.
  set_item(ns, "__file__", py::str_obj((ec ? absolute : resolved).string()));
  set_item(ns, "API", script_function("API", bridge_));
  set_item(ns, "DEBUG_API", script_function("DEBUG_API", bridge_));
  set_item(ns, "EXPORT", script_function("EXPORT", bridge_));
  // The walk reads this marker to tell the script's own namespace from those of imported modules.
  set_item(ns, "__top_level__", py::bool_obj(true));
  return ns;
}

// The walk meets a namespace again whenever one of its functions is met
// for the first time: only the items after the furthest point any pass has
// reached are new, so each namespace keeps one cursor shared by all its
// passes. A pass over items already met changes nothing, except that in
// the top-level namespace it binds each function's name to that function
// again, which matters only where an attribute call has bound the name to
// another function since; those names are kept in `replaced`.
struct KivoCompiler::Walk {
  struct Cursor {
    py::Ref ns;
    py::Ref items;  // snapshot: casts and translations must not see the dict change
    // The first item no pass has looked at, shared so each item is handled once however many
    // passes meet the namespace.
    Py_ssize_t next = 0;
    std::optional<std::string> file_path;
    std::string file_repr;
    bool top_level = false;
    // Top-level only: item index to (name, translation) of the functions met.
    std::map<Py_ssize_t, std::pair<std::string, KivoFuncPtr>> own;
  };
  struct Pass {
    Cursor* cursor;
    Py_ssize_t at;  // the next item this pass looks at
  };

  // Keyed by dict address; the Cursor's ns reference keeps the dict alive so the address stays
  // unique.
  std::map<PyObject*, std::unique_ptr<Cursor>> cursors;
  // A stack: the back pass runs, and entering a function's module pushes a pass that finishes
  // before the outer one resumes.
  std::vector<Pass> passes;
  // Top-level function names to where they were met.
  std::map<std::string, std::vector<std::pair<Cursor*, Py_ssize_t>>> top_level_names;
  std::set<std::pair<Cursor*, Py_ssize_t>> replaced;

  // Snapshot and file details are taken on the first entry only; every entry pushes a pass from
  // item 0, so it first revisits items earlier passes handled.
  void enter(const py::Ref& ns) {
    auto& slot = cursors[ns.get()];
    if (!slot) {
      slot = std::make_unique<Cursor>();
      slot->ns = ns;
      slot->file_repr = file_of(ns, slot->file_path);
      slot->items = py::check(PyDict_Items(ns.get()));
      slot->top_level = static_cast<bool>(dict_get(ns, "__top_level__"));
    }
    passes.push_back({slot.get(), 0});
  }

  // A pass over items [from, to) met before.
  void pass_again(KivoCompiler& loader, Cursor& c, Py_ssize_t from, Py_ssize_t to) {
    if (!c.top_level) return;
    // Visits only this cursor's replaced items in [from, to), in index order as the set sorts by
    // cursor then index, e.g. replaced {(c,2),(c,7)} with to 5 rebinds item 2 only.
    for (auto it = replaced.lower_bound({&c, from}); it != replaced.end() && it->first == &c &&
                                                      it->second < to;) {
      const auto& [name, translated] = c.own.at(it->second);
      const KivoFuncPtr* bound = loader.function_dict.find(name);
      if (!bound || *bound != translated) loader.function_dict.set(name, translated);
      it = replaced.erase(it);
    }
  }

  // Each top-level place where this name was met with a different translation is marked replaced,
  // so a later pass over it restores the top-level function.
  void bound(const std::string& name, const KivoFuncPtr& translated) {
    auto it = top_level_names.find(name);
    if (it == top_level_names.end()) return;
    for (const auto& [cursor, index] : it->second)
      if (cursor->own.at(index).second != translated) replaced.insert({cursor, index});
  }
};

void KivoCompiler::_recurse_globals(const py::Ref& root, const std::set<std::string>& skip) {
  Walk walk;
  walk.enter(root);
  while (!walk.passes.empty()) {
    Walk::Pass& pass = walk.passes.back();
    Walk::Cursor& c = *pass.cursor;
    // A pass behind the shared cursor first re-applies the top-level bindings of the items it
    // skipped.
    if (pass.at < c.next) walk.pass_again(*this, c, pass.at, c.next);
    if (c.next >= PyList_GET_SIZE(c.items.get())) {
      walk.passes.pop_back();
      continue;
    }
    // Advancing next and at together consumes the item for every pass of this namespace.
    const Py_ssize_t index = c.next++;
    pass.at = c.next;
    PyObject* pair = PyList_GET_ITEM(c.items.get(), index);
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    if (!PyUnicode_Check(key)) continue;
    std::string name = py::utf8(py::Ref::borrow(key));
    py::Ref value = py::Ref::borrow(PyTuple_GET_ITEM(pair, 1));
    // With err_check, a skipped name now bound to a script function sharing a built-in's name is
    // an error placed at its definition.
    if (name.rfind("__", 0) == 0 || skip.count(name)) {
      if (err_check && PyFunction_Check(value.get()) && lookup_builtin(name))
        throw at_definition(KivoscriptException("overloaded built-in function name " +
                                                text_repr(name) + " in " + c.file_repr),
                            value);
      continue;
    }
    if (PyFunction_Check(value.get())) {
      // Only a function met for the first time leads into its module's namespace, whose pass runs
      // before the rest of this one.
      if (walk_function(walk, name, value, index)) walk.enter(py::attr(value, "__globals__"));
    } else if (PyModule_Check(value.get())) {
      continue;  // reached only through their functions
    } else {
      // Cast on every meeting, so a cast failure stops the compile even for a name already stored.
      AnyValue v = kivo::cast(value, c.file_path);
      if (const AnyValue* stored = global_variables.find(name)) {
        // With err_check a second binding of a global must hold an equal value; the first value
        // and its file stay either way.
        if (err_check && !stored->unwrap().equals(v.unwrap())) {
          KivoscriptException e("re-used global name " + text_repr(name) + " in " + c.file_repr);
          if (c.file_path) e.at(*c.file_path, binding_line(*c.file_path, name));
          throw e;
        }
      } else {
        global_variables.set(name, v);
        global_variable_first_reference.set(name, c.file_path);
        note_value_findings(name, value);
      }
    }
  }
}

// Returns whether the name was not yet in function_dict; only then does the caller enter the
// function's module.
bool KivoCompiler::walk_function(Walk& walk, const std::string& name, const py::Ref& function,
                                 Py_ssize_t index) {
  Walk::Cursor& c = *walk.passes.back().cursor;
  const py::Ref& ns = c.ns;
  const std::string& file_repr = c.file_repr;
  bool is_new = !function_dict.contains(name);
  auto module = module_name_of(function);
  auto old = dup_func_check_dict.find(name);
  // With err_check, a name already met from a different module is rejected; one from the same
  // module passes.
  if (err_check && old != dup_func_check_dict.end()) {
    auto old_module = module_name_of(old->second);
    if (old_module != module)
      throw at_definition(KivoscriptException("re-used function name " + text_repr(name) + " in " +
                                              file_repr + " (old from " +
                                              old_module.value_or("None") + ")"),
                          function);
  }
  dup_func_check_dict[name] = function;

  // New names and every top-level function are bound again; the function manager's cache keeps
  // each key translated once.
  if (is_new || c.top_level) {
    KivoFuncPtr translated = function_manager->get(function);
    bind_function(walk, name, translated);
    if (c.top_level) {
      c.own[index] = {name, translated};
      walk.top_level_names[name].emplace_back(&c, index);
    }
    // The lookup is keyed by raw pointer, so a reference is kept on first record so the address is
    // not reused.
    if (!function_reference_lookup.count(function.get())) reference_keepalive_.push_back(function);
    function_reference_lookup[function.get()] = translated;
    // Attribute calls such as module.function() name further functions.
    auto& uncovered = translated->additional_functions_uncovered;
    // Each module.function() call is resolved through this function's namespace, e.g.
    // 'drivers.init' finds 'drivers' there and binds 'init'; the list is emptied, so a later visit
    // resolves nothing again.
    while (!uncovered.empty()) {
      auto [module_name, attribute] = uncovered.back();
      uncovered.pop_back();
      py::Ref holder = dict_get(ns, module_name.c_str());
      if (!holder)
        throw at_load(KivoscriptException::in_function(
                          "call of " + module_name + "." + attribute + "(): " + text_repr(module_name) +
                              " is not a module-level name in " + file_repr,
                          translated->text(), translated->name),
                      *translated, attribute);
      auto target = py::attr_opt(holder, attribute.c_str());
      if (!target || !PyFunction_Check(target->get())) {
        auto e = KivoscriptException::in_function(
            "call of " + module_name + "." + attribute + "(): not a script function", translated->text(),
            translated->name);
        if (!PyModule_Check(holder.get())) e.note("node code has no methods of values");
        throw at_load(e, *translated, attribute);
      }
      // Bound by the attribute's name alone, which is why top-level passes may have to rebind that
      // name later.
      bind_function(walk, attribute, function_manager->get(*target));
    }
  }
  return is_new;
}

void KivoCompiler::bind_function(Walk& walk, const std::string& name, const KivoFuncPtr& translated) {
  function_dict.set(name, translated);
  walk.bound(name, translated);
}

ValuePtr KivoCompiler::lookup_function(const std::string& name) const {
  // Built-ins take precedence over script functions of the same name.
  if (auto entry = lookup_builtin(name)) return entry;
  if (const KivoFuncPtr* f = function_dict.find(name)) return *f;
  throw NotFoundError(name);
}

AnyValue KivoCompiler::cast(const py::Ref& value, const std::optional<std::string>& filename) const {
  return kivo::cast(value, filename);
}

KivoFuncPtr KivoCompiler::translated_function(PyObject* function) const {
  auto it = function_reference_lookup.find(function);
  return it == function_reference_lookup.end() ? nullptr : it->second;
}

}  // namespace kivo
