/*
 * Builds the catalogue of BuiltinFunc entries from the BUILTINS table once per process, and
 * answers lookups by name, by function number and by group. An entry gets a compile-time evaluator
 * only if its name is in a fixed list of eight. On request it also gets an interpreter object
 * whose stored number lets builtin_from_object map it back to the same entry. The catalogue's
 * list, name map and number array share the same pointers, so every lookup of one built-in returns
 * the same entry.
 */
#include "kivo_compiler/values/catalogue.hpp"

#include <array>
#include <iterator>
#include <map>
#include <utility>

#include "kivo_compiler/values/builtin_object.hpp"
#include "kivo_compiler/values/compile_time_calls.hpp"

namespace kivo {

namespace {
// Built-ins that module-level code may call while the script loads.
constexpr std::array<std::pair<std::string_view, BuiltinFunc::Evaluator>, 8> EVALUATORS{{
    {"ord", compile_time::ord},
    {"len", compile_time::len},
    {"random", compile_time::random},
    {"int", compile_time::int_},
    {"chr", compile_time::chr},
    {"str", compile_time::str},
    {"range", compile_time::range},
    {"type", compile_time::type},
}};

// Null for the 70 names not in EVALUATORS, which leaves those entries not callable at compile
// time.
BuiltinFunc::Evaluator evaluator_of(std::string_view name) {
  for (const auto& [n, e] : EVALUATORS)
    if (n == name) return e;
  return nullptr;
}

// Kinds that derive from another kind rather than from KivoCFunc directly.
std::string_view parent_kind(std::string_view kind) {
  // Only these two kinds have a parent other than KivoCFunc. Every other kind, including an
  // unknown one, maps straight to KivoCFunc, which ends is_kind_of's walk.
  if (kind == "Callout") return "Callback";
  if (kind == "DmCallout") return "Callout";
  return "KivoCFunc";
}

struct Catalogue {
  std::vector<BuiltinPtr> entries;
  std::map<std::string, BuiltinPtr, std::less<>> by_name;
  std::array<BuiltinPtr, std::size(BUILTINS)> by_number;

  Catalogue() {
    for (const BuiltinRow& r : BUILTINS) {
      auto e = std::make_shared<BuiltinFunc>(std::string(r.kind), std::string(r.name), r.number,
                                             r.return_value, r.group, evaluator_of(r.name));
      entries.push_back(e);
      by_name.emplace(std::string(r.name), e);
      // .at throws std::out_of_range if a row's number is not below the table size. The table's
      // numbers 0 to 77 fill every slot exactly once.
      by_number.at(static_cast<size_t>(r.number)) = e;
    }
  }
};

// Built once and never destroyed: entries may hold interpreter objects, and
// the interpreter outlives every static destructor's chance to release them.
const Catalogue& catalogue() {
  static const Catalogue* c = new Catalogue();
  return *c;
}
}  // namespace

BuiltinFunc::BuiltinFunc(std::string kind, std::string name, int number,
                         DefaultResult return_value, BuiltinGroup smallest_group,
                         Evaluator evaluator)
    : KivoCFunc(std::move(kind), std::move(name), number),
      return_value_(return_value),
      smallest_group_(smallest_group),
      evaluator_(evaluator) {}

bool BuiltinFunc::in_group(BuiltinGroup group) const {
  // Relies on the order COMMON < DEBUG < ALL. For an entry whose smallest group is DEBUG, 1 <= 2
  // holds for ALL but 1 <= 0 fails for COMMON.
  return static_cast<int>(smallest_group_) <= static_cast<int>(group);
}

bool BuiltinFunc::is_kind_of(std::string_view kind) const {
  const std::string own = class_name();
  // For dmCallout the walk visits DmCallout, Callout and Callback, then stops at KivoCFunc. The
  // last line matches KivoCFunc for every entry.
  for (std::string_view k = own; k != "KivoCFunc"; k = parent_kind(k))
    if (k == kind) return true;
  return kind == "KivoCFunc";
}

PyObject* BuiltinFunc::call(PyObject* args, PyObject* kwargs) const {
  if (!evaluator_)
    return PyErr_Format(PyExc_TypeError, "built-in function %s() is not callable at compile time",
                        name().c_str());
  // Keyword arguments are refused before the evaluator runs, because an Evaluator receives only
  // the positional tuple. An empty dict counts as none.
  if (kwargs && PyDict_Size(kwargs) > 0)
    return PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", name().c_str());
  return evaluator_(args);
}

py::Ref BuiltinFunc::object() const {
  // Created on first request and cached in the mutable member, so repeated calls return one object
  // and identity tells entries apart.
  if (!object_) object_ = make_builtin_object(func_num());
  return object_;
}

const std::vector<BuiltinPtr>& C_FUNCS() { return catalogue().entries; }

BuiltinPtr lookup_builtin(std::string_view name) {
  const auto& m = catalogue().by_name;
  auto it = m.find(name);
  return it == m.end() ? nullptr : it->second;
}

BuiltinPtr lookup_builtin(int number) {
  const auto& a = catalogue().by_number;
  // Range check before indexing. The array is sized by the table, so 0 to 77 are the valid
  // numbers.
  if (number < 0 || static_cast<size_t>(number) >= a.size()) return nullptr;
  return a[static_cast<size_t>(number)];
}

std::vector<std::string> builtin_group(BuiltinGroup group) {
  std::vector<std::string> out;
  for (const auto& e : C_FUNCS())
    if (e->in_group(group)) out.push_back(e->name());
  return out;
}

BuiltinPtr builtin_from_object(PyObject* object) {
  auto number = builtin_object_number(object);
  // Null both for objects of another type and for a built-in object whose number names no entry.
  return number ? lookup_builtin(*number) : nullptr;
}

}  // namespace kivo
