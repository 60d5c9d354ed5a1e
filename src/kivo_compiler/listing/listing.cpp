#include "kivo_compiler/listing/listing.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/listing/assemble.hpp"
#include "kivo_compiler/listing/fold.hpp"

namespace kivo::listing {

namespace {

// One parsed, folded and scoped source file.
struct SourceFile {
  std::unique_ptr<Tree> tree;
  ScopeTable scopes;
  std::string error;  // why the file cannot be listed, if it cannot
  // What the text was taken from: a registration or a file's size and time
  // of change. While it stays the same, the text is neither read nor compared
  // again, so listing every function of a file costs one parse, not one
  // read and compare of the whole file per function.
  std::string stamp;
  // Function scopes by (name, first line), in scope order; built on first use.
  std::map<std::pair<std::string, int>, std::vector<Scope*>> functions;
  bool indexed = false;
};

struct Registered {
  std::string text;
  unsigned long number = 0;  // changes whenever the text does
};

struct State {
  std::map<std::string, Registered> sources;
  std::map<std::string, std::unique_ptr<SourceFile>> files;
  unsigned long registrations = 0;
};

// Lives until the process ends: the exit frees it whole, where taking
// every file's tree apart would only cost time.
State& state() {
  static State& s = *new State;
  return s;
}

std::string base_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// "<file part>, function <name>()" as errors name a function.
std::string function_text(const std::string& name, const std::string& module,
                          const std::string& filename) {
  std::string file = module.empty() ? base_name(filename)
                                    : module.substr(module.rfind('.') + 1) + ".py";
  return file + ", function " + name + "()";
}

SourceFile& load(const std::string& text, const std::string& filename) {
  auto& files = state().files;
  auto it = files.find(filename);
  if (it != files.end() && it->second->tree && it->second->tree->text == text) {
    it->second->stamp.clear();  // the caller sets it again where it knows it
    return *it->second;
  }
  if (it != files.end()) files.erase(it);  // the text changed: free the old tree first
  auto file = std::make_unique<SourceFile>();
  py::ensure_started();
  try {
    file->tree = parse_tree(text, filename);
    fold_constants(*file->tree);
    build_scopes(file->scopes, file->tree->module);
  } catch (const py::PythonError& e) {
    file->error = "cannot parse " + filename + ": " + e.type_name() + ": " + e.message();
  } catch (const KivoscriptException& e) {
    file->error = e.message();
  }
  if (!file->tree) {
    file->tree = std::make_unique<Tree>();
    file->tree->text = text;
  }
  SourceFile& ref = *file;
  files[filename] = std::move(file);
  return ref;
}

FunctionListing render(const Tree& tree, Scope* scope, const std::string& filename,
                       CodeUnit* keep = nullptr, bool with_text = true) {
  CodeUnit unit = compile_scope(scope);
  Bytecode bc = assemble(unit);
  peephole(bc);
  FunctionListing out;
  Disassembly d = disassembly(bc, unit, filename);
  out.records = std::move(d.records);
  out.max_line = d.max_line;
  if (with_text) out.text = listing_text(out.records, out.max_line);
  out.name = scope->name;
  out.qualname = scope->qualname;
  out.firstlineno = scope->firstlineno;
  out.argcount = unit.argcount;
  for (int notes : unit.notes)  // code compiled twice (finally blocks) loads a constant twice
    for (const FoldNote& note : tree.notes[notes])
      if (std::find(out.fold_notes.begin(), out.fold_notes.end(), note) == out.fold_notes.end())
        out.fold_notes.push_back(note);
  if (keep) *keep = std::move(unit);
  return out;
}

// Lists a code object's nested code objects, depth first in constant order.
void walk(const Tree& tree, const CodeUnit& unit, const std::string& filename,
          std::vector<FunctionListing>& out) {
  for (const Constant& k : unit.consts) {
    if (!k.code) continue;
    CodeUnit child;
    try {
      out.push_back(render(tree, k.code, filename, &child));
    } catch (const KivoscriptException& e) {
      throw KivoscriptException::in_function(e.message(), function_text(k.code->qualname, "", filename),
                                             k.code->qualname);
    }
    walk(tree, child, filename, out);
  }
}

void walk_scopes(const Tree& tree, Scope* s, const std::string& filename,
                 std::vector<FunctionListing>& out) {
  for (Scope* c : s->children) {
    CodeUnit unit;
    try {
      out.push_back(render(tree, c, filename, &unit));
    } catch (const KivoscriptException& e) {
      throw KivoscriptException::in_function(e.message(), function_text(c->qualname, "", filename),
                                             c->qualname);
    }
    walk(tree, unit, filename, out);
  }
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string attr_text(const py::Ref& obj, const char* name) {
  auto v = py::attr_opt(obj, name);
  if (!v || !PyUnicode_Check(v->get())) return {};
  return py::utf8(*v);
}

}  // namespace

void register_source(const std::string& code_filename, const std::string& text) {
  Registered& r = state().sources[code_filename];
  if (r.number != 0 && r.text == text) return;
  r.text = text;
  r.number = ++state().registrations;
}

FunctionListing disassemble(const py::Ref& function, bool with_text) {
  py::ensure_started();
  auto code = py::attr_opt(function, "__code__");
  if (!code || !PyCode_Check(code->get()))
    throw KivoscriptException("not a function: " + py::repr(function));
  std::string name = attr_text(*code, "co_name");
  std::string filename = attr_text(*code, "co_filename");
  int firstlineno = static_cast<int>(PyLong_AsLong(py::attr(*code, "co_firstlineno").get()));
  int argcount = static_cast<int>(PyLong_AsLong(py::attr(*code, "co_argcount").get()));
  std::string qualname = attr_text(function, "__qualname__");
  std::string module = attr_text(function, "__module__");
  if (module == "__main__") module.clear();
  // How errors name the function; written only for one.
  auto text_form = [&] { return function_text(name, module, filename); };

  SourceFile* loaded = nullptr;
  auto& sources = state().sources;
  auto known = state().files.find(filename);
  if (auto it = sources.find(filename); it != sources.end()) {
    const std::string stamp = "registered " + std::to_string(it->second.number);
    if (known != state().files.end() && known->second->stamp == stamp) {
      loaded = known->second.get();
    } else {
      loaded = &load(it->second.text, filename);
      loaded->stamp = stamp;
    }
  } else if (!filename.empty() && filename.front() != '<' && std::filesystem::is_regular_file(filename)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(filename, ec);
    const auto changed = std::filesystem::last_write_time(filename, ec);
    const std::string stamp =
        ec ? std::string() : "file " + std::to_string(size) + " " +
                                 std::to_string(changed.time_since_epoch().count());
    if (!stamp.empty() && known != state().files.end() && known->second->stamp == stamp) {
      loaded = known->second.get();
    } else {
      loaded = &load(read_text_file(filename), filename);
      loaded->stamp = stamp;
    }
  } else {
    throw KivoscriptException::in_function(
        "cannot list the function: no source text for " + filename, text_form(), name);
  }
  SourceFile& file = *loaded;
  if (!file.error.empty()) throw KivoscriptException::in_function(file.error, text_form(), name);

  if (!file.indexed) {
    for (Scope& s : file.scopes.scopes)
      if (s.unit != Unit::Module && s.unit != Unit::Class)
        file.functions[{s.name, s.firstlineno}].push_back(&s);
    file.indexed = true;
  }
  // The last scope of that name and line with the same qualified name, else the first.
  Scope* found = nullptr;
  if (auto it = file.functions.find({name, firstlineno}); it != file.functions.end())
    for (Scope* s : it->second)
      if (!found || s->qualname == qualname) found = s;
  if (!found)
    throw KivoscriptException::in_function("cannot list the function: no definition of " + name +
                                               " at line " + std::to_string(firstlineno) +
                                               " in " + filename,
                                           text_form(), name);
  try {
    FunctionListing out = render(*file.tree, found, filename, nullptr, with_text);
    out.argcount = argcount;
    return out;
  } catch (const KivoscriptException& e) {
    throw KivoscriptException::in_function(e.message(), text_form(), name);
  }
}

std::vector<FunctionListing> listings_of_source(const std::string& text, const std::string& filename) {
  SourceFile& file = load(text, filename);
  if (!file.error.empty()) throw KivoscriptException::in_file(file.error, filename);
  std::vector<FunctionListing> out;
  CodeUnit module;
  bool module_compiled = true;
  try {
    module = compile_scope(file.scopes.top);
  } catch (const KivoscriptException&) {
    module_compiled = false;  // module code is not listed; fall back to source order
  }
  if (module_compiled) {
    walk(*file.tree, module, filename, out);
  } else {
    walk_scopes(*file.tree, file.scopes.top, filename, out);
  }
  return out;
}

}  // namespace kivo::listing
