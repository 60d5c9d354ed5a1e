/*
 * Wraps the CPython C API so that each call returning a new reference goes through check or
 * check_rc, which turn a failure into a PythonError. throw_error builds that PythonError from the
 * fetched and normalized exception and its formatted traceback. The interpreter is started once by
 * ensure_started, guarded by g_started, and is not stopped here. safe_str and format_exception run
 * while an error is being built, so they clear any error they cause instead of throwing.
 * literal_eval answers common literals directly and otherwise calls a cached ast.literal_eval.
 */
#include "kivo_compiler/py/python.hpp"

#include "kivo_compiler/core/paths.hpp"

namespace kivo::py {

namespace {
bool g_started = false;

// The UTF-8 buffer belongs to the text object, so it is copied before the caller drops the object.
// A null pointer (not text, or not encodable) is thrown as the current error.
std::string to_std(PyObject* text) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text, &n);
  if (!s) throw_error();
  return std::string(s, static_cast<size_t>(n));
}

// str() of an object without throwing (used while building a PythonError).
std::string safe_str(PyObject* o) {
  // Any failure yields "<unprintable>" and clears the error, so a value whose str() raises cannot
  // replace the error being reported.
  if (!o) return {};
  PyObject* s = PyObject_Str(o);
  if (!s) {
    PyErr_Clear();
    return "<unprintable>";
  }
  Py_ssize_t n = 0;
  const char* c = PyUnicode_AsUTF8AndSize(s, &n);
  std::string out = c ? std::string(c, static_cast<size_t>(n)) : "<unprintable>";
  if (!c) PyErr_Clear();
  Py_DECREF(s);
  return out;
}

// Returns an empty string on any failure. The traceback module is imported on each call.
std::string format_exception(PyObject* type, PyObject* value, PyObject* tb) {
  PyObject* mod = PyImport_ImportModule("traceback");
  if (!mod) {
    PyErr_Clear();
    return {};
  }
  PyObject* lines = PyObject_CallMethod(mod, "format_exception", "OOO", type, value ? value : Py_None,
                                        tb ? tb : Py_None);
  Py_DECREF(mod);
  if (!lines) {
    PyErr_Clear();
    return {};
  }
  std::string out;
  PyObject* it = PyObject_GetIter(lines);
  // A null iterator ends the loop at once. A null from PyIter_Next means either the end or an
  // error, and the clear after the loop discards the latter.
  while (PyObject* item = it ? PyIter_Next(it) : nullptr) {
    out += safe_str(item);
    Py_DECREF(item);
  }
  Py_XDECREF(it);
  Py_DECREF(lines);
  PyErr_Clear();
  return out;
}
}  // namespace

PythonError::PythonError(Ref type, Ref value, Ref traceback, std::string type_name,
                         std::string message, std::string formatted)
    : std::runtime_error(type_name + ": " + message),
      type_(std::move(type)),
      value_(std::move(value)),
      traceback_(std::move(traceback)),
      type_name_(std::move(type_name)),
      message_(std::move(message)),
      formatted_(std::move(formatted)) {}

bool PythonError::matches(PyObject* exception_class) const {
  return PyErr_GivenExceptionMatches(type_.get(), exception_class) != 0;
}

// Copies are made first because PyErr_Restore takes over the references it is given. The
// PythonError keeps its own references and can be restored again.
void PythonError::restore() const {
  Ref t = type_, v = value_, tb = traceback_;
  PyErr_Restore(t.release(), v.release(), tb.release());
}

void ensure_started() {
  if (g_started) return;
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker scans only memory from malloc: inside the interpreter's
  // own arenas, what its objects hold of ours would look leaked.
  PyPreConfig pre;
  // Pre-initialization must come before Py_InitializeFromConfig for the malloc allocator choice to
  // take effect.
  PyPreConfig_InitIsolatedConfig(&pre);
  pre.allocator = PYMEM_ALLOCATOR_MALLOC;
  PyStatus pre_status = Py_PreInitialize(&pre);
  if (PyStatus_Exception(pre_status))
    throw std::runtime_error(std::string("cannot start the embedded interpreter: ") +
                             (pre_status.err_msg ? pre_status.err_msg : "unknown reason"));
#endif
  PyConfig config;
  // The isolated config ignores environment variables and the user site directory.
  PyConfig_InitIsolatedConfig(&config);
  config.site_import = 0;
  config.write_bytecode = 0;
  config.install_signal_handlers = 0;
  config.parse_argv = 0;
  config.buffered_stdio = 1;
  PyStatus status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status))
    throw std::runtime_error(std::string("cannot start the embedded interpreter: ") +
                             (status.err_msg ? status.err_msg : "unknown reason"));
  // The flag is set as soon as the interpreter runs, so a failure in the path setup below is not
  // followed by a second initialization.
  g_started = true;
  // The constants package that scripts import lives in the package root.
  Ref sys = import("sys");
  Ref path = attr(sys, "path");
  Ref root = str_obj(paths::package_root().string());
  // Index 0 puts the package root ahead of every other entry on the search path.
  check_rc(PyList_Insert(path.get(), 0, root.get()));
  set_attr(sys, "dont_write_bytecode", Ref::borrow(Py_True));
}

bool started() { return g_started; }

void throw_error() {
  PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
  PyErr_Fetch(&t, &v, &tb);
  // With no pending error there is nothing to wrap, so a logic_error is thrown instead.
  if (!t) throw std::logic_error("interpreter call failed without an error set");
  // Normalization turns a lazily raised value into an instance of its class, so v is a real
  // exception object for str() and for the formatter.
  PyErr_NormalizeException(&t, &v, &tb);
  // Attaching the traceback to the value keeps the frames with it, so restore and later formatting
  // still show them.
  if (tb && v) PyException_SetTraceback(v, tb);
  Ref type = Ref::steal(t), value = Ref::steal(v), trace = Ref::steal(tb);
  // Only the part after the last dot of tp_name is kept, e.g. "json.decoder.JSONDecodeError"
  // becomes "JSONDecodeError". t is still valid here because type holds it.
  std::string name = reinterpret_cast<PyTypeObject*>(t)->tp_name;
  if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
  std::string message = safe_str(v);
  std::string formatted = format_exception(t, v, tb);
  throw PythonError(std::move(type), std::move(value), std::move(trace), std::move(name),
                    std::move(message), std::move(formatted));
}

Ref check(PyObject* p) {
  if (!p) throw_error();
  return Ref::steal(p);
}

// -1 is the C API's failure value for int results; other negative values are not treated as
// errors.
void check_rc(int rc) {
  if (rc == -1) throw_error();
}

// Returns nullptr so that a function the interpreter calls can fail with a single return
// statement.
PyObject* set_error(PyObject* exception_class, const std::string& message) {
  PyErr_SetString(exception_class, message.c_str());
  return nullptr;
}

Ref import(const char* module) { return check(PyImport_ImportModule(module)); }

Ref attr(const Ref& obj, const char* name) { return check(PyObject_GetAttrString(obj.get(), name)); }

// Only a missing attribute becomes nullopt; any other error raised by the lookup is thrown.
std::optional<Ref> attr_opt(const Ref& obj, const char* name) {
  PyObject* r = PyObject_GetAttrString(obj.get(), name);
  if (!r) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      return std::nullopt;
    }
    throw_error();
  }
  return Ref::steal(r);
}

void set_attr(const Ref& obj, const char* name, const Ref& value) {
  check_rc(PyObject_SetAttrString(obj.get(), name, value.get()));
}

// The arguments are passed as a new tuple, with no keyword arguments.
Ref call(const Ref& callable, const std::vector<Ref>& args) {
  Ref t = tuple(args);
  return check(PyObject_Call(callable.get(), t.get(), nullptr));
}

Ref call_method(const Ref& obj, const char* name, const std::vector<Ref>& args) {
  return call(attr(obj, name), args);
}

Ref str_obj(std::string_view utf8) {
  return check(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}
Ref bytes_obj(std::string_view data) {
  return check(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
}
Ref int_obj(long long v) { return check(PyLong_FromLongLong(v)); }
// The singletons are borrowed, which adds a reference, so the Ref can drop them like any other
// object.
Ref bool_obj(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
Ref none() { return Ref::borrow(Py_None); }

// PyTuple_SET_ITEM takes over a reference, so each item is copied (adding a reference) and that
// copy is released into the slot. The caller's items keep their own references.
Ref tuple(const std::vector<Ref>& items) {
  Ref t = check(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i)
    PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), Ref(items[i]).release());
  return t;
}

Ref list(const std::vector<Ref>& items) {
  Ref l = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (size_t i = 0; i < items.size(); ++i)
    PyList_SET_ITEM(l.get(), static_cast<Py_ssize_t>(i), Ref(items[i]).release());
  return l;
}

std::string str(const Ref& obj) {
  Ref s = check(PyObject_Str(obj.get()));
  return to_std(s.get());
}

std::string repr(const Ref& obj) {
  Ref s = check(PyObject_Repr(obj.get()));
  return to_std(s.get());
}

std::string utf8(const Ref& text) { return to_std(text.get()); }

// The data pointer points into the bytes object, so it is copied. A non-bytes object is thrown as
// the current error.
std::string bytes_data(const Ref& bytes) {
  char* data = nullptr;
  Py_ssize_t n = 0;
  check_rc(PyBytes_AsStringAndSize(bytes.get(), &data, &n));
  return std::string(data, static_cast<size_t>(n));
}

// Gives the full tp_name, unlike the shortened name stored in PythonError.
std::string type_name(const Ref& obj) { return Py_TYPE(obj.get())->tp_name; }

namespace {

// The literals met most (None, True, False, small integers and strings
// without escapes), read directly: importing the ast module for them would
// cost more than a small compile. Empty for any other text.
Ref common_literal(std::string_view s) {
  // An empty Ref means the text is not handled here, and literal_eval then passes it to ast.
  if (s == "None") return none();
  if (s == "True" || s == "False") return bool_obj(s == "True");
  // A string is handled only when the same quote opens and closes it and the body has no
  // backslash, no such quote and no line feed. For example 'ab' gives ab, while any text with an
  // escape goes to ast.
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    std::string_view body = s.substr(1, s.size() - 2);
    if (body.find('\\') != std::string_view::npos || body.find(s.front()) != std::string_view::npos ||
        body.find('\n') != std::string_view::npos)
      return {};
    PyObject* str = PyUnicode_DecodeUTF8(body.data(), static_cast<Py_ssize_t>(body.size()), nullptr);
    // Invalid UTF-8 is left to ast.literal_eval, which reports it.
    if (!str) {
      PyErr_Clear();
      return {};
    }
    return Ref::steal(str);
  }
  std::string_view digits = !s.empty() && s.front() == '-' ? s.substr(1) : s;
  // Up to 18 digits always fit a long long. A leading zero is allowed only for "0" itself. "-42"
  // gives -42, while "007", "+5" and a 19-digit number go to ast.
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits.front() == '0')) return {};
  for (char c : digits)
    if (c < '0' || c > '9') return {};
  return int_obj(std::stoll(std::string(s)));
}

}  // namespace

Ref literal_eval(std::string_view text) {
  if (Ref v = common_literal(text)) return v;
  // Looked up once and kept for the rest of the process.
  static Ref fn;
  if (!fn) fn = attr(import("ast"), "literal_eval");
  return call(fn, {str_obj(text)});
}

}  // namespace kivo::py
