/*
 * Gives each catalogue entry an interpreter object of one heap type built from a spec. The object
 * stores only the entry's function number, and its call and repr slots look the entry up in the
 * catalogue by that number and forward to it. The type is created on first use and kept for the
 * process. make_builtin_object allocates instances, and builtin_object_number recognises them by
 * exact type identity, so subclass instances and other objects give nothing.
 */
#include "kivo_compiler/values/builtin_object.hpp"

#include "kivo_compiler/values/catalogue.hpp"

namespace kivo {

namespace {
struct BuiltinObject {
  PyObject_HEAD int number;
};

const BuiltinFunc& entry_of(PyObject* self) {
  // The stored number is assumed to name a catalogue entry; the lookup result is dereferenced
  // without a null check.
  return *lookup_builtin(reinterpret_cast<BuiltinObject*>(self)->number);
}

PyObject* builtin_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  return entry_of(self).call(args, kwargs);
}

PyObject* builtin_repr(PyObject* self) {
  return PyUnicode_FromString(entry_of(self).describe().c_str());
}

void builtin_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  PyObject_Free(self);
  // A heap-type instance holds a reference to its type, so dealloc drops that reference after
  // freeing the memory.
  Py_DECREF(tp);
}

PyType_Slot slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(builtin_call)},
    {Py_tp_repr, reinterpret_cast<void*>(builtin_repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(builtin_dealloc)},
    {0, nullptr},
};

#ifdef Py_TPFLAGS_DISALLOW_INSTANTIATION
constexpr unsigned long FLAGS = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
#else
constexpr unsigned long FLAGS = Py_TPFLAGS_DEFAULT;
#endif

// The type name is what the interpreter's own messages show at module level
// ("unsupported operand type(s) for +: 'node built-in function' and 'int'").
PyType_Spec spec = {"node built-in function", sizeof(BuiltinObject), 0,
                    static_cast<unsigned int>(FLAGS), slots};

// Made once per process and kept: instances refer to it until the end.
PyTypeObject* builtin_type() {
  static PyTypeObject* type = nullptr;
  if (!type) {
    py::ensure_started();
    type = reinterpret_cast<PyTypeObject*>(py::check(PyType_FromSpec(&spec)).release());
#ifndef Py_TPFLAGS_DISALLOW_INSTANTIATION
    // Without the flag, clearing tp_new keeps scripts from creating instances by calling the type.
    type->tp_new = nullptr;
#endif
  }
  return type;
}
}  // namespace

py::Ref make_builtin_object(int number) {
  auto* o = PyObject_New(BuiltinObject, builtin_type());
  if (!o) py::throw_error();
  o->number = number;
  return py::Ref::steal(reinterpret_cast<PyObject*>(o));
}

std::optional<int> builtin_object_number(PyObject* object) {
  // py::started() is tested before builtin_type(), so asking about an object while the interpreter
  // is not running neither starts it nor creates the type.
  if (!object || !py::started() || Py_TYPE(object) != builtin_type()) return std::nullopt;
  return reinterpret_cast<BuiltinObject*>(object)->number;
}

}  // namespace kivo
