// Compile-time values: everything the compiler handles between running the
// script and writing the image. Each value knows its node type code, gives
// back the interpreter value it wraps, and carries the index the image
// builder assigns to it in the constants or globals table.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/py/python.hpp"
#include "kivo_compiler/isa/type_codes.hpp"

namespace kivo {

class KivoValue;
using ValuePtr = std::shared_ptr<KivoValue>;

// Either a compile-time value or an interpreter object. It is what `cast`
// returns (an object there is a foreign value the node has no type for:
// floats, dicts, classes, ...) and what `unwrap` returns (an object there is
// the plain interpreter value; a compile-time value there stands for itself).
class AnyValue {
 public:
  AnyValue() = default;
  AnyValue(ValuePtr value) : value_(std::move(value)) {}
  AnyValue(py::Ref object) : object_(std::move(object)) {}

  bool is_value() const { return value_ != nullptr; }
  bool is_object() const { return static_cast<bool>(object_); }
  explicit operator bool() const { return is_value() || is_object(); }
  const ValuePtr& value() const { return value_; }
  const py::Ref& object() const { return object_; }
  template <class T>
  std::shared_ptr<T> as() const {
    return std::dynamic_pointer_cast<T>(value_);
  }

  // A compile-time value's unwrap; an object unwraps to itself.
  AnyValue unwrap() const;
  // Interpreter equality between objects, identity between compile-time
  // values; an object never equals a compile-time value.
  bool equals(const AnyValue& other) const;
  // Diagnostic form of a compile-time value, printable form of an object.
  std::string describe() const;

 private:
  ValuePtr value_;
  py::Ref object_;
};

class KivoValue : public std::enable_shared_from_this<KivoValue> {
 public:
  static constexpr int TYPE = TC_UNBOUND;

  KivoValue() = default;
  explicit KivoValue(py::Ref value) : value_(std::move(value)) {}
  virtual ~KivoValue() = default;
  KivoValue(const KivoValue&) = delete;
  KivoValue& operator=(const KivoValue&) = delete;

  // The class constant TYPE of the concrete class.
  virtual int type() const { return TYPE; }
  virtual std::string class_name() const { return "KivoValue"; }
  // The wrapped interpreter value; null for classes that hold none.
  virtual py::Ref value() const { return value_; }
  // The interpreter value inside, or the value itself for values that stand
  // for themselves (functions, built-ins, native symbols).
  virtual AnyValue unwrap() const;
  // Print form: the bytes themselves for a byte string, else the text form of
  // the wrapped value in ASCII. Fails for text outside ASCII.
  virtual std::string repr() const;
  // Diagnostic form for logs and failure texts: "<KivoInt 5>".
  virtual std::string describe() const;

  // Place in the image's constants or globals table, once numbered.
  std::optional<int> index;

 protected:
  AnyValue self() const;
  py::Ref value_;
};

class KivoNone : public KivoValue {
 public:
  static constexpr int TYPE = TC_NONE;
  KivoNone() = default;
  int type() const override { return TYPE; }
  std::string class_name() const override { return "KivoNone"; }
  py::Ref value() const override;
  std::string describe() const override { return "<KivoNone>"; }
};

// A 16-bit signed integer; built from any integer by keeping its low 16 bits.
class KivoInt : public KivoValue {
 public:
  static constexpr int TYPE = TC_INT;
  explicit KivoInt(long long v);
  // An interpreter integer of any size.
  explicit KivoInt(const py::Ref& integer);
  int type() const override { return TYPE; }
  std::string class_name() const override { return "KivoInt"; }
  py::Ref value() const override;
  int16_t number() const { return number_; }

 private:
  int16_t number_;
};

class KivoBool : public KivoValue {
 public:
  static constexpr int TYPE = TC_BOOL;
  explicit KivoBool(bool v) : truth_(v) {}
  int type() const override { return TYPE; }
  std::string class_name() const override { return "KivoBool"; }
  py::Ref value() const override;
  bool truth() const { return truth_; }

 private:
  bool truth_;
};

// A global that a function uses but no module-level code binds.
class KivoUndefined : public KivoValue {
 public:
  static constexpr int TYPE = TC_UNBOUND;
  explicit KivoUndefined(std::weak_ptr<KivoValue> function = {}, py::Ref value = py::none())
      : KivoValue(std::move(value)), function_(std::move(function)) {}
  int type() const override { return TYPE; }
  std::string class_name() const override { return "KivoUndefined"; }
  // Fails: the variable has no value yet.
  AnyValue unwrap() const override;
  std::string describe() const override { return "<UNDEFINED>"; }
  // The translated function that refers to the variable.
  ValuePtr function() const { return function_.lock(); }

 private:
  std::weak_ptr<KivoValue> function_;
};

// A text or byte string, with the file in whose namespace it was met.
class KivoString : public KivoValue {
 public:
  static constexpr int TYPE = TC_STRING;
  KivoString(py::Ref text_or_bytes, std::optional<std::string> filename = std::nullopt);
  static std::shared_ptr<KivoString> from_bytes(std::string_view data,
                                                std::optional<std::string> filename = std::nullopt);
  static std::shared_ptr<KivoString> from_text(std::string_view utf8,
                                               std::optional<std::string> filename = std::nullopt);
  int type() const override { return TYPE; }
  std::string class_name() const override { return "KivoString"; }
  bool is_bytes() const;
  // The bytes of a byte string, or the UTF-8 of a text.
  std::string data() const;
  std::optional<std::string> filename;
};

// A tuple; its items stay interpreter values.
class KivoTuple : public KivoValue {
 public:
  static constexpr int TYPE = TC_TUPLE;
  explicit KivoTuple(py::Ref tuple) : KivoValue(std::move(tuple)) {}
  int type() const override { return TYPE; }
  std::string class_name() const override { return "KivoTuple"; }
  std::vector<py::Ref> items() const;
};

// A list of integers or one-character texts. A list whose first item is a
// text or byte string is that item taken apart (further items dropped).
class KivoByteList : public KivoValue {
 public:
  static constexpr int TYPE = TC_BYTE_LIST;
  explicit KivoByteList(const py::Ref& list);
  int type() const override { return TYPE; }
  std::string class_name() const override { return "KivoByteList"; }
  std::string repr() const override;
  std::vector<py::Ref> items() const;
};

// A built-in function of the node, known by its function number. Written to
// the image as TC_CFUNC with that number, though its TYPE is TC_FUNC.
class KivoCFunc : public KivoValue {
 public:
  static constexpr int TYPE = TC_FUNC;
  // `kind` is the class name; the name defaults to it with the first letter
  // in lower case ("SpiXfer" gives "spiXfer").
  explicit KivoCFunc(std::string kind, std::optional<std::string> name = std::nullopt,
                     int func_num = 0);
  int type() const override { return TYPE; }
  std::string class_name() const override { return kind_; }
  AnyValue unwrap() const override { return self(); }
  std::string describe() const override { return "<" + name_ + ">"; }
  const std::string& name() const { return name_; }
  int func_num() const { return func_num_; }

 private:
  std::string kind_;
  std::string name_;
  int func_num_;
};

// The symbol of linked native code ("_wrapped_<function>"). It unwraps to
// itself, so it never equals a script text of the same characters.
class CString : public KivoString {
 public:
  explicit CString(std::string_view symbol);
  std::string class_name() const override { return "CString"; }
  AnyValue unwrap() const override { return self(); }
  std::string symbol() const { return data(); }
};

}  // namespace kivo
