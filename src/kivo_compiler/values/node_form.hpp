// What the node makes of a value a script binds at module level or writes
// as a literal: whether it can hold it at all, and which parts it holds
// otherwise than written (an integer wrapped to 16 bits, a text cut to 255
// bytes, a byte list whose texts become character codes).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/py/python.hpp"

namespace kivo {

// Items of a tuple or byte list, bytes of a text.
inline constexpr Py_ssize_t MAX_VALUE_ITEMS = 255;

struct ValueFinding {
  bool error = false;  // the node cannot hold the value at all
  bool top = true;     // about the value itself, not a value inside it
  std::string kind;    // "integer", "text", "byte list", "tuple", "value"
  py::Ref part;        // the value concerned
  std::string what;    // what is wrong, after the value's name
  py::Ref item;        // a byte list's item that is no byte
};

// How messages name the value: a module-level name, or nothing for a
// literal (or command-line) value.
struct ValueSubject {
  std::optional<std::string> global;
  py::Ref value;
};

// Walks the value without recursion; a value that contains itself, or nests
// deeper than isa::MAX_VALUE_NESTING, gives one error and nothing else. Bytes
// longer than 255 are native code unless `long_bytes_are_code` is false.
std::vector<ValueFinding> inspect_value(const py::Ref& value, bool long_bytes_are_code = true);

// The finding as one sentence: "X = 70000 does not fit in 16 bits; the node
// holds 4464", "T holds 70000, which does not fit ...", "integer 70000 ...".
std::string finding_message(const ValueFinding& finding, const ValueSubject& subject);

// The 16-bit value the node holds for an integer: -1 for 65535.
std::string node_integer(const py::Ref& integer);

}  // namespace kivo
