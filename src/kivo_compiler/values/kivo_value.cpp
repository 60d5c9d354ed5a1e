/*
 * Implements the compile-time value classes. AnyValue holds either a shared KivoValue or a bare
 * interpreter object. Each KivoValue subclass keeps or derives an interpreter value, which value()
 * returns for printing, description and unwrapping. Integers are stored wrapped to 16 bits, and
 * byte lists whose first item is a text or bytes are replaced by that item's characters or byte
 * values. Strings remember their file of origin, and any print form that is not ASCII throws a
 * KivoscriptException.
 */
#include "kivo_compiler/values/kivo_value.hpp"

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/values/cast.hpp"

namespace kivo {

namespace {
bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c > 0x7f) return false;
  return true;
}

std::string print_form(const py::Ref& v) {
  // Bytes print as their raw content rather than their repr and skip the ASCII check; anything
  // else prints as its str().
  if (v && PyBytes_Check(v.get())) return py::bytes_data(v);
  std::string text = v ? py::str(v) : "None";
  if (!is_ascii(text))
    throw KivoscriptException("value has no ASCII print form: " + py::repr(v));
  return text;
}
}  // namespace

AnyValue AnyValue::unwrap() const {
  if (value_) return value_->unwrap();
  return *this;
}

bool AnyValue::equals(const AnyValue& other) const {
  // Wrapped values compare by pointer identity, so two separate KivoInt(5) are unequal. Only two
  // bare objects are compared with the interpreter's ==.
  if (value_ || other.value_) return value_ == other.value_;
  if (!object_ || !other.object_) return object_ == other.object_;
  int rc = PyObject_RichCompareBool(object_.get(), other.object_.get(), Py_EQ);
  py::check_rc(rc);
  return rc == 1;
}

std::string AnyValue::describe() const {
  if (value_) return value_->describe();
  if (object_) return py::repr(object_);
  return "<nothing>";
}

AnyValue KivoValue::self() const {
  return AnyValue(std::const_pointer_cast<KivoValue>(shared_from_this()));
}

AnyValue KivoValue::unwrap() const { return AnyValue(value()); }

std::string KivoValue::repr() const { return print_form(value()); }

std::string KivoValue::describe() const {
  py::Ref v = value();
  return "<" + class_name() + " " + (v ? py::repr(v) : std::string("None")) + ">";
}

py::Ref KivoNone::value() const { return py::none(); }

// 70000 is kept as 4464, and value() hands back the wrapped number.
KivoInt::KivoInt(long long v) : number_(wrap16(v)) {}
KivoInt::KivoInt(const py::Ref& integer) : number_(wrap16(integer)) {}
py::Ref KivoInt::value() const { return py::int_obj(number_); }

py::Ref KivoBool::value() const { return py::bool_obj(truth_); }

AnyValue KivoUndefined::unwrap() const {
  // Unwrapping a KivoUndefined always throws, which is how a read before assignment is reported.
  throw KivoscriptException("access to variable before assignment");
}

KivoString::KivoString(py::Ref text_or_bytes, std::optional<std::string> filename)
    : KivoValue(std::move(text_or_bytes)), filename(std::move(filename)) {}

std::shared_ptr<KivoString> KivoString::from_bytes(std::string_view data,
                                                   std::optional<std::string> filename) {
  return std::make_shared<KivoString>(py::bytes_obj(data), std::move(filename));
}

std::shared_ptr<KivoString> KivoString::from_text(std::string_view utf8,
                                                  std::optional<std::string> filename) {
  return std::make_shared<KivoString>(py::str_obj(utf8), std::move(filename));
}

bool KivoString::is_bytes() const { return PyBytes_Check(value_.get()); }

std::string KivoString::data() const {
  return is_bytes() ? py::bytes_data(value_) : py::utf8(value_);
}

std::vector<py::Ref> KivoTuple::items() const {
  std::vector<py::Ref> out;
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(value_.get()); i < n; ++i)
    out.push_back(py::Ref::borrow(PyTuple_GET_ITEM(value_.get(), i)));
  return out;
}

KivoByteList::KivoByteList(const py::Ref& list) {
  // Only the first item is checked. A list whose first item is "ab" becomes ['a', 'b'], built from
  // that item alone.
  PyObject* first = PyList_GET_SIZE(list.get()) > 0 ? PyList_GET_ITEM(list.get(), 0) : nullptr;
  if (first && (PyUnicode_Check(first) || PyBytes_Check(first)))
    // list("abc") gives one-character texts, list(b"ab") the byte values.
    value_ = py::check(PySequence_List(first));
  else
    value_ = list;
}

std::string KivoByteList::repr() const {
  std::string text = py::repr(value_);
  // Unlike KivoValue::repr, this prints the repr of the whole list, brackets included.
  if (!is_ascii(text)) throw KivoscriptException("value has no ASCII print form: " + text);
  return text;
}

std::vector<py::Ref> KivoByteList::items() const {
  std::vector<py::Ref> out;
  for (Py_ssize_t i = 0, n = PyList_GET_SIZE(value_.get()); i < n; ++i)
    out.push_back(py::Ref::borrow(PyList_GET_ITEM(value_.get(), i)));
  return out;
}

namespace {
std::string lower_first(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}
}  // namespace

// With no name, the kind is used with its first letter lowered, so kind Rpc gives rpc. This reads
// kind_ after it is moved into, which works only while kind_ is declared before name_.
KivoCFunc::KivoCFunc(std::string kind, std::optional<std::string> name, int func_num)
    : kind_(std::move(kind)), name_(name ? *name : lower_first(kind_)), func_num_(func_num) {}

// A KivoString over a text object, with no file of origin.
CString::CString(std::string_view symbol) : KivoString(py::str_obj(symbol)) {}

}  // namespace kivo
