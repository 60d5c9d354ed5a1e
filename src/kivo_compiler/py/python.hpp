// The embedded interpreter: start-up, owned references and failures.
//
// The interpreter starts on first use (so --help and --version never start
// it) and lives until the process ends. Every PyObject* the compiler keeps is
// held in a Ref. A failed interpreter call becomes a PythonError that carries
// the exception and its formatted traceback.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::py {

// Owned (strong) reference to an interpreter object.
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* p) { return Ref(p); }
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const Ref& o) const { return p_ == o.p_; }

 private:
  explicit Ref(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

// A failure raised inside the interpreter.
class PythonError : public std::runtime_error {
 public:
  PythonError(Ref type, Ref value, Ref traceback, std::string type_name, std::string message,
              std::string formatted);
  // Exception class name, e.g. "NameError".
  const std::string& type_name() const { return type_name_; }
  // str() of the exception value.
  const std::string& message() const { return message_; }
  // The full report as traceback.format_exception prints it, starting with
  // "Traceback (most recent call last):" when there are frames.
  const std::string& formatted() const { return formatted_; }
  const Ref& type() const { return type_; }
  const Ref& value() const { return value_; }
  const Ref& traceback() const { return traceback_; }
  // Whether the exception is an instance of the given exception class.
  bool matches(PyObject* exception_class) const;
  // Puts the exception back as the interpreter's current error (for
  // functions called from the interpreter that must fail with it).
  void restore() const;

 private:
  Ref type_, value_, traceback_;
  std::string type_name_, message_, formatted_;
};

// Starts the interpreter on first call; later calls do nothing. Configuration:
// isolated from the environment, no site import, no bytecode cache files;
// the package root is on the module search path.
void ensure_started();
bool started();

// Takes the interpreter's current error and throws it as PythonError.
[[noreturn]] void throw_error();
// Throws the current error when p is null, else returns the new reference.
Ref check(PyObject* p);
// Throws the current error when rc is -1.
void check_rc(int rc);

// Raises a Python exception of the given class from C++ (for use inside
// functions the interpreter calls) and returns nullptr.
PyObject* set_error(PyObject* exception_class, const std::string& message);

Ref import(const char* module);
Ref attr(const Ref& obj, const char* name);
std::optional<Ref> attr_opt(const Ref& obj, const char* name);
void set_attr(const Ref& obj, const char* name, const Ref& value);
Ref call(const Ref& callable, const std::vector<Ref>& args = {});
Ref call_method(const Ref& obj, const char* name, const std::vector<Ref>& args = {});

Ref str_obj(std::string_view utf8);
Ref bytes_obj(std::string_view data);
Ref int_obj(long long v);
Ref bool_obj(bool v);
Ref none();
Ref tuple(const std::vector<Ref>& items);
Ref list(const std::vector<Ref>& items);

// Text conversions: str(), repr() and the UTF-8 of a text object.
std::string str(const Ref& obj);
std::string repr(const Ref& obj);
std::string utf8(const Ref& text);
std::string bytes_data(const Ref& bytes);
std::string type_name(const Ref& obj);

// ast.literal_eval of a text (the commonest literals read without it, to
// the same value).
Ref literal_eval(std::string_view text);

}  // namespace kivo::py
