// The node's 78 built-in functions: names, function numbers, groups, and the
// few that module-level code may already call at compile time.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo_compiler/py/python.hpp"
#include "kivo_compiler/isa/builtin_table.hpp"
#include "kivo_compiler/values/kivo_value.hpp"

namespace kivo {

class BuiltinFunc : public KivoCFunc {
 public:
  // A compile-time call: new reference, or null with the interpreter's error set.
  using Evaluator = PyObject* (*)(PyObject* args);

  BuiltinFunc(std::string kind, std::string name, int number, DefaultResult return_value,
              BuiltinGroup smallest_group, Evaluator evaluator);

  DefaultResult return_value() const { return return_value_; }
  BuiltinGroup smallest_group() const { return smallest_group_; }
  bool in_group(BuiltinGroup group) const;
  // Whether the kind is this entry's own or one it derives from ("Callback"
  // for callout and dmCallout).
  bool is_kind_of(std::string_view kind) const;
  bool compile_time_callable() const { return evaluator_ != nullptr; }
  // Evaluates a call made by module-level code; entries without an
  // evaluator raise the interpreter's TypeError ("not callable").
  PyObject* call(PyObject* args, PyObject* kwargs) const;
  // The entry's face in the script's namespace: one object per entry, which
  // `cast` maps back to the entry.
  py::Ref object() const;

 private:
  DefaultResult return_value_;
  BuiltinGroup smallest_group_;
  Evaluator evaluator_;
  mutable py::Ref object_;
};
using BuiltinPtr = std::shared_ptr<BuiltinFunc>;

// The catalogue in binding order (the order the loader binds the names).
const std::vector<BuiltinPtr>& C_FUNCS();
// Lookup by name and by function number; null when there is no such entry.
BuiltinPtr lookup_builtin(std::string_view name);
BuiltinPtr lookup_builtin(int number);
// Names of a group, in binding order.
std::vector<std::string> builtin_group(BuiltinGroup group);
// The entry an interpreter object stands for, or null.
BuiltinPtr builtin_from_object(PyObject* object);

}  // namespace kivo
