// The reachability walk from the exported names, folding of unchanged
// globals into constants, operand binding, and the numbering of constants
// and globals.
#include <algorithm>
#include <deque>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/image/kvi_generator.hpp"
#include "kivo_compiler/image/library_functions.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "kivo_compiler/values/cast.hpp"
#include "kivo_compiler/values/catalogue.hpp"
#include "kivo_compiler/values/display.hpp"
#include "kivo_compiler/isa/hooks.hpp"
#include "kivo_compiler/values/node_form.hpp"

namespace kivo {
namespace {

using isa::Kind;

// The literal text of a value: the interpreter's repr of its plain value.
std::optional<std::string> literal_text(const ValuePtr& value) {
  // Functions, native functions, C strings and undefined markers have no literal text, and neither
  // does a value whose plain form is missing.
  if (!value) return std::nullopt;
  if (std::dynamic_pointer_cast<KivoFunc>(value) || std::dynamic_pointer_cast<KivoCFunc>(value) ||
      std::dynamic_pointer_cast<CString>(value) || std::dynamic_pointer_cast<KivoUndefined>(value))
    return std::nullopt;
  py::Ref plain = value->value();
  if (!plain) return std::nullopt;
  return py::repr(plain);
}

}  // namespace

std::optional<std::string> KviGenerator::first_reference(const std::string& name) const {
  // Returns the file recorded, by the compiler or by the walk below, for a global's first
  // reference; nothing when no file was recorded.
  if (const auto* file = comp.global_variable_first_reference.find(name)) return *file;
  return std::nullopt;
}

void KviGenerator::place_at_first_use(KivoscriptException& e, const std::string& operand,
                                      const std::shared_ptr<KivoFunc>& first) const {
  // An error that already has a place keeps it. Otherwise it goes to the first instruction whose
  // operand text equals `operand`, searched for in `first` and then in every carried function in
  // name order. Only functions with a file count, and with no match the error stays unplaced.
  if (e.has_place()) return;
  auto search = [&](const KivoFunc& f) {
    for (const auto& [offset, ins] : f.instructions)
      if (ins->details == operand && f.filename) {
        e.at(*f.filename, ins->part_of_line_num);
        return true;
      }
    return false;
  };
  if (first && search(*first)) return;
  for (const auto& name : function_names)
    if (auto f = script_function(name); f && search(*f)) return;
}

std::shared_ptr<KivoFunc> KviGenerator::script_function(const std::string& name) const {
  if (const auto* f = comp.function_dict.find(name)) return *f;
  return nullptr;
}

void KviGenerator::_convert_globals_to_constants(const std::set<std::string>& api_set) {
  // A breadth-first walk from the exported names and the hook names. Each name resolves to a
  // built-in, else to a script function whose global operands are then examined and whose callees
  // are queued. prune starts with every global and loses each name an operand touches, so
  // untouched globals are dropped later; modified gathers the names that are stored or deleted.
  std::deque<std::string> work(api_set.begin(), api_set.end());
  for (const auto& name : _collect_hooks()) work.push_back(name);
  std::set<std::string> prune;
  for (const auto& [name, value] : globals) prune.insert(name);
  std::set<std::string> modified;

  while (!work.empty()) {
    const std::string name = work.front();
    work.pop_front();
    // A built-in wins over a script function of the same name.
    ValuePtr found = lookup_builtin(name);
    std::shared_ptr<KivoFunc> func;
    if (!found) {
      func = script_function(name);
      found = func;
    }
    // An unknown name is placed at the first declaration with a file that lists it among its names
    // or its built-ins.
    if (!found) {
      KivoscriptException e("API function not defined: " + printable_name(name) + "()");
      // The declaration that asked for it.
      for (const auto& d : comp.api) {
        const auto& b = d.options.builtins;
        if (d.file && (std::find(d.names.begin(), d.names.end(), name) != d.names.end() ||
                       (b && std::find(b->begin(), b->end(), name) != b->end()))) {
          e.at(*d.file, d.line);
          break;
        }
      }
      throw e;
    }
    globals.set(name, AnyValue(found));
    // Built-ins are recorded but have no code to walk.
    if (!func) continue;
    function_names.insert(name);

    for (const auto& [offset, ins] : func->instructions) {
      const Kind kind = ins->kind();
      if (kind != Kind::LoadGlobal && kind != Kind::StoreGlobal && kind != Kind::DeleteGlobal)
        continue;
      const std::string& g = ins->details;
      // An operand resolves, in this order, to a built-in, to a script function, to a tuple global
      // whose Python functions are queued, or, for a name not yet known, to a library function or
      // an undefined marker.
      if (BuiltinPtr builtin = lookup_builtin(g)) {
        globals.set(g, AnyValue(ValuePtr(builtin)));
      } else if (auto target = script_function(g)) {
        globals.set(g, AnyValue(ValuePtr(target)));
        if (!function_names.count(g)) work.push_back(g);
      } else if (const AnyValue* v = globals.find(g); v && v->as<KivoTuple>()) {
        for (const py::Ref& item : v->as<KivoTuple>()->items()) {
          if (!PyFunction_Check(item.get())) continue;
          // Every function in the tuple must be one the compiler recorded; otherwise the error is
          // placed at the tuple's first use.
          auto known = comp.function_reference_lookup.find(item.get());
          if (known == comp.function_reference_lookup.end()) {
            KivoscriptException e("tuple " + printable_name(g) + " contains a reference to an unknown function");
            place_at_first_use(e, g, func);
            throw e;
          }
          const std::string& fname = known->second->name;
          if (!function_names.count(fname)) work.push_back(fname);
        }
      } else if (!globals.contains(g)) {
        // Only a load can pull in a library function. A store or deletion of an unknown name makes
        // it an undefined marker that remembers the function, and the file is recorded only if
        // none was before.
        auto library = kind == Kind::LoadGlobal ? image::library_function(comp, g) : nullptr;
        if (library) {
          globals.set(g, AnyValue(ValuePtr(library)));
          if (!function_names.count(g)) work.push_back(g);
        } else {
          globals.set(g, AnyValue(ValuePtr(std::make_shared<KivoUndefined>(func))));
          if (!comp.global_variable_first_reference.contains(g))
            comp.global_variable_first_reference.set(g, func->filename);
        }
      }
      // A single store or deletion anywhere keeps a name a variable, and every touched name
      // survives pruning.
      if (kind != Kind::LoadGlobal) modified.insert(g);
      prune.erase(g);
    }
  }
  _dispatch_globals(modified, prune);
}

void KviGenerator::_dispatch_globals(const std::set<std::string>& modified,
                                     const std::set<std::string>& prune) {
  // Drops the globals that no carried function touches, then folds every carried function and
  // every global never stored or deleted into a constant.
  globals.erase_if([&](const std::string& name) { return prune.count(name) != 0; });

  std::set<std::string> folded = function_names;
  for (const auto& [name, value] : globals)
    if (!modified.count(name)) folded.insert(name);

  // A stored name that is a function or a built-in cannot be both a
  // constant and a variable on the node.
  for (const auto& name : modified) {
    const AnyValue* v = globals.find(name);
    if (!v || !v->value()) continue;
    // A stored name that is a script function or a native function is an error at the first store
    // or deletion of it found in the carried functions.
    if (function_names.count(name) || v->as<KivoCFunc>()) {
      for (const auto& fname : function_names) {
        auto f = script_function(fname);
        for (const auto& [offset, ins] : f->instructions)
          if (ins->details == name &&
              (ins->kind() == Kind::StoreGlobal || ins->kind() == Kind::DeleteGlobal)) {
            auto e = KivoscriptException::in_function(
                "cannot assign to or delete the function name " + printable_name(name), f->text(),
                f->name);
            if (f->filename) e.at(*f->filename, ins->part_of_line_num);
            throw e;
          }
      }
    }
  }

  for (const auto& name : folded) {
    const AnyValue* v = globals.find(name);
    if (!v) continue;
    // A folded value the node cannot hold is an error placed at its first use, in the file of its
    // first reference, or else in the image's script.
    if (!v->is_value()) {
      auto e = KivoscriptException::in_file(
          "global " + printable_name(name) +
              " holds a value that the node cannot hold: " + v->describe(),
          first_reference(name).value_or(image_name + ".py"));
      place_at_first_use(e, name);
      throw e;
    }
    constants[name] = v->value();
  }
  // Only names written at run time remain globals.
  globals.erase_if([&](const std::string& name) { return folded.count(name) != 0; });

  const instructions::InstructionClass* load_const =
      KivoFunc::instruction_class(listing::LOAD_CONST);
  for (const auto& fname : function_names) {
    auto f = script_function(fname);
    for (auto& [offset, ins] : f->instructions) {
      // Only loads are rewritten, into constant loads that keep the operand name, the line number
      // and the host line.
      if (ins->kind() != Kind::LoadGlobal || !folded.count(ins->details)) continue;
      const int host_line = ins->host_line;
      ins = load_const->make(f.get(), ins->line_number, "LOAD_CONST", 0, ins->details,
                             ins->part_of_line_num);
      ins->host_line = host_line;
    }
  }
  for (const auto& fname : function_names) {
    auto f = script_function(fname);
    scanned_.push_back(f);
    for (auto& [offset, ins] : f->instructions) {
      try {
        // An error raised while scanning an instruction is placed at that instruction's line when
        // the function has a file, then rethrown.
        ins->scan(*this, *f, offset);
      } catch (KivoscriptException& e) {
        if (f->filename) e.at(*f->filename, ins->part_of_line_num);
        throw;
      }
    }
  }
}

ValuePtr KviGenerator::get_constant(const listing::Literal& literal, const std::string& text,
                                    const std::optional<std::string>& filename) {
  // The table stays named by the printable form: its order numbers the
  // constants. Finding one goes by the literal's key.
  auto known = literal_names_.find(literal.key);
  // literal_names_ maps a literal's key to the first printable name it was stored under, so a
  // later literal with the same key but other text reuses that constant.
  const std::string& name = known != literal_names_.end() ? known->second : text;
  auto it = constants.find(name);
  if (it == constants.end()) {
    // A new constant must convert to a value the node can hold and show no error finding; either
    // failure throws before anything is stored.
    AnyValue v = literal_value(literal.value, text);
    if (!v.is_value())
      throw KivoscriptException("constant " + text + " has no value the node can hold");
    for (const ValueFinding& f : inspect_value(v.value()->value()))
      if (f.error)
        throw KivoscriptException(finding_message(f, {std::nullopt, v.value()->value()}));
    it = constants.emplace(name, v.value()).first;
  }
  if (known == literal_names_.end()) literal_names_.emplace(literal.key, name);
  if (filename && !constants_first_reference.count(name))
    constants_first_reference[name] = *filename;
  return it->second;
}

ValuePtr KviGenerator::get_named_constant(const std::string& name,
                                          const std::optional<std::string>& filename) {
  auto it = constants.find(name);
  // Named constants are never created here: the name must already be in the table, as a folded
  // global or a function.
  if (it == constants.end()) throw KivoscriptException("not a literal: " + name);
  if (filename && !constants_first_reference.count(name))
    constants_first_reference[name] = *filename;
  return it->second;
}

ValuePtr KviGenerator::get_global(const std::string& name) {
  const AnyValue* v = globals.find(name);
  // An unknown name is a compiler fault, while a value the node cannot hold is a script error.
  if (!v) throw InternalError("unknown global " + name);
  if (!v->is_value())
    throw KivoscriptException("global " + printable_name(name) +
                              " holds a value that the node cannot hold: " + v->describe());
  return v->value();
}

void KviGenerator::_add_initial_values() {
  // Gives every global left as a variable its initial value in the constant table, under the
  // value's repr text. Undefined markers get none, and a value without literal text is an error at
  // its first use.
  for (const auto& [name, value] : globals) {
    if (!value.is_value()) {
      KivoscriptException e("global " + printable_name(name) +
                            " holds a value that the node cannot hold: " + value.describe());
      place_at_first_use(e, name);
      throw e;
    }
    if (value.as<KivoUndefined>()) continue;
    const std::optional<std::string> file = first_reference(name);
    const auto text = literal_text(value.value());
    const py::Ref plain = text ? value.value()->value() : py::Ref();
    if (!text) {
      KivoscriptException e("global " + printable_name(name) + " cannot be changed at run time: " +
                            value.describe() + " has no literal value");
      place_at_first_use(e, name);
      throw e;
    }
    try {
      get_constant({plain, listing::constant_key(plain.get())}, *text, file);
    } catch (const KivoscriptException&) {
      // A tuple that holds functions or built-ins has no literal; the
      // constant is the global's own value.
      if (!constants.count(*text)) constants[*text] = value.value();
      if (file && !constants_first_reference.count(*text)) constants_first_reference[*text] = *file;
    }
  }
}

void KviGenerator::_number_constants_and_globals() {
  // A native function that nothing calls has no code: leave its constant
  // out before numbering so every index names its own table entry.
  for (auto it = constants.begin(); it != constants.end();) {
    if (std::dynamic_pointer_cast<KivoFunc>(it->second) && !function_names.count(it->first))
      it = constants.erase(it);
    else
      ++it;
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& [key, value] : constants)
    keyed.emplace_back((api.count(key) ? "+" : "-") + key, key);
  std::sort(keyed.begin(), keyed.end());
  constant_order.clear();
  for (const auto& [sort_key, key] : keyed) {
    // The index lives on the value object, so a value under two keys keeps the index of the later
    // key.
    constants[key]->index = static_cast<int>(constant_order.size());
    constant_order.push_back(key);
  }
  int index = 0;
  for (auto& [name, value] : globals) value.value()->index = index++;
}

Bytes KviGenerator::_calc_hooks() const {
  // One count byte, then one byte per hook id from 0 to the last hook's id: with a last id of 3
  // the table is 5 bytes, and slots without a handler stay EMPTY_HOOK. Each filled slot holds the
  // hook function's constant index, and ids outside the range are skipped.
  const int count = HOOKS.back().id + 1;
  Bytes table(1 + count, isa::format::EMPTY_HOOK);
  table[0] = static_cast<std::uint8_t>(count);
  for (const auto& [id, function] : comp.hook_dict) {
    if (id < 0 || id >= count) continue;
    // By position in the constants order: one value object may stand under
    // two keys (a function bound under two names).
    const std::string name = py::str(py::attr(function, "__name__"));
    auto it = std::find(constant_order.begin(), constant_order.end(), name);
    if (it == constant_order.end()) throw InternalError("hook function " + name + " has no constant");
    table[1 + id] = static_cast<std::uint8_t>(it - constant_order.begin());
  }
  return table;
}

}  // namespace kivo
