/*
 * Checks Python's folded constants against how the node would evaluate them. node_form turns a
 * Python constant into a NodeValue. node_unary, node_binary, node_subscript and node_tuple combine
 * NodeOutcomes, each holding either a value or a fault message. A fault from an operand passes
 * through unchanged, so the first fault reached is the one reported, and std::nullopt marks
 * anything not modelled. folding_difference then compares the result with Python's folded object
 * and builds the warning text.
 */
#include "kivo_compiler/listing/node_rules.hpp"

#include "kivo_compiler/core/node_arithmetic.hpp"
#include "kivo_compiler/core/printable.hpp"
#include "kivo_compiler/listing/syntax.hpp"

namespace kivo::listing {

namespace {

using VKind = NodeValue::Kind;

NodeValue int_value(std::int32_t n, VKind kind = VKind::Int) {
  NodeValue v;
  v.kind = kind;
  // A Bool is stored as 0 or 1; every other kind goes through node::wrap16.
  v.num = kind == VKind::Bool ? n != 0 : node::wrap16(n);
  return v;
}

NodeValue str_value(std::string bytes) {
  NodeValue v;
  v.kind = VKind::Str;
  v.bytes = std::move(bytes);
  return v;
}

NodeValue tuple_value(std::vector<NodeValue> items) {
  NodeValue v;
  v.kind = VKind::Tuple;
  v.items = std::move(items);
  return v;
}

bool is_number(const NodeValue& v) { return v.kind == VKind::Int || v.kind == VKind::Bool; }
bool is_sequence(const NodeValue& v) { return v.kind == VKind::Str || v.kind == VKind::Tuple; }

std::size_t length(const NodeValue& v) { return v.kind == VKind::Str ? v.bytes.size() : v.items.size(); }

bool truth(const NodeValue& v) {
  switch (v.kind) {
    case VKind::None: return false;
    case VKind::Bool:
    case VKind::Int: return v.num != 0;
    case VKind::Str: return !v.bytes.empty();
    case VKind::Tuple: return !v.items.empty();
  }
  return true;
}

// Div and FloorDiv share Divide; any other operator code gives nullopt, which makes node_binary
// report the expression as not modelled.
std::optional<node::BinOp> node_op(int op) {
  switch (op) {
    case Add: return node::BinOp::Add;
    case Sub: return node::BinOp::Subtract;
    case Mult: return node::BinOp::Multiply;
    case Div:  // the node has one division, a floor division
    case FloorDiv: return node::BinOp::Divide;
    case Mod: return node::BinOp::Modulo;
    case Pow: return node::BinOp::Power;
    case LShift: return node::BinOp::LShift;
    case RShift: return node::BinOp::RShift;
    case BitOr: return node::BinOp::Or;
    case BitXor: return node::BinOp::Xor;
    case BitAnd: return node::BinOp::And;
    default: return std::nullopt;
  }
}

// Both operands must be the same sequence kind; node_binary and repeat are the only callers and
// ensure this. The combined length is checked before anything is built.
NodeValue concat(const NodeValue& a, const NodeValue& b) {
  node::check_length(length(a) + length(b));
  if (a.kind == VKind::Str) return str_value(a.bytes + b.bytes);
  std::vector<NodeValue> items = a.items;
  items.insert(items.end(), b.items.begin(), b.items.end());
  return tuple_value(std::move(items));
}

// For example, "ab" with n = 3: if repeat_count gives 3, check_length(6) runs, then three
// concatenations give "ababab", each re-checking the running length. An empty sequence or a zero
// count gives an empty value of the same kind.
NodeValue repeat(const NodeValue& s, std::int32_t n) {
  const std::size_t count = node::repeat_count(n);
  if (length(s) != 0 && count != 0) node::check_length(length(s) * count);
  NodeValue out = s.kind == VKind::Str ? str_value("") : tuple_value({});
  for (std::size_t k = 0; k < count && length(s) != 0; ++k) out = concat(out, s);
  return out;
}

// Runs one operation; a fault of the node becomes the outcome.
template <class F>
std::optional<NodeOutcome> outcome(F&& operation) {
  // An operation returning nullopt means not modelled; a node::Fault thrown inside becomes an
  // outcome with no value and the fault's message.
  try {
    std::optional<NodeValue> v = operation();
    if (!v) return std::nullopt;
    return NodeOutcome{std::move(v), {}};
  } catch (const node::Fault& f) {
    return NodeOutcome{std::nullopt, f.what()};
  }
}

// Mirrors Python's repr, so a one-item tuple prints as "(5,)".
std::string text_of(const NodeValue& v) {
  switch (v.kind) {
    case VKind::None: return "None";
    case VKind::Bool: return v.num ? "True" : "False";
    case VKind::Int: return std::to_string(v.num);
    case VKind::Str: {
      std::string out;
      append_quoted_literal(out, v.bytes);  // as print forms quote a str inside a tuple
      return out;
    }
    case VKind::Tuple: {
      std::string out = "(";
      for (std::size_t k = 0; k < v.items.size(); ++k) out += (k ? ", " : "") + text_of(v.items[k]);
      return out + (v.items.size() == 1 ? ",)" : ")");
    }
  }
  return "";
}

// A long value shown by its start and its size.
std::string shortened(std::string text, std::size_t size, const char* unit) {
  // The size shown is the value's own length, not the text's: a 100-character text keeps its first
  // 36 characters, then "... (size unit)".
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) return text;
  return text.substr(0, kShown - 4) + "... (" + std::to_string(size) + " " + unit + ")";
}

// Strings, bytes and tuples report their element count; other objects report the length of their
// repr.
std::string python_text(PyObject* v) {
  const std::string text = py::repr(py::Ref::borrow(v));
  if (PyUnicode_Check(v)) return shortened(text, static_cast<std::size_t>(PyUnicode_GET_LENGTH(v)), "characters");
  if (PyBytes_Check(v)) return shortened(text, static_cast<std::size_t>(PyBytes_GET_SIZE(v)), "bytes");
  if (PyTuple_Check(v)) return shortened(text, static_cast<std::size_t>(PyTuple_GET_SIZE(v)), "items");
  return shortened(text, text.size(), "characters");
}

std::string node_text(const NodeValue& v) {
  const std::string text = text_of(v);
  return shortened(text, length(v), v.kind == VKind::Str ? "bytes" : "items");
}

}  // namespace

// The Bool test comes before the int test because Python's bool is a subclass of int.
std::optional<NodeOutcome> node_form(PyObject* v) {
  NodeValue out;
  if (v == Py_None) {
    out.kind = VKind::None;
  } else if (PyBool_Check(v)) {
    out = int_value(v == Py_True, VKind::Bool);
  } else if (PyLong_Check(v)) {
    // The mask is taken modulo 2**64 for any size and sign.
    const unsigned long long low = PyLong_AsUnsignedLongLongMask(v);
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    // Only the low 16 bits are kept, e.g. 70000 & 0xFFFF = 4464, then wrapped.
    out = int_value(node::wrap16(static_cast<std::int64_t>(low & 0xFFFF)));
  } else if (PyUnicode_Check(v) || PyBytes_Check(v)) {
    std::string bytes;
    if (PyBytes_Check(v)) {
      bytes.assign(PyBytes_AS_STRING(v), static_cast<std::size_t>(PyBytes_GET_SIZE(v)));
    } else {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(v, &size);
      // Text that cannot be encoded as UTF-8 is treated as not modelled, and the Python error is
      // cleared.
      if (!utf8) {
        PyErr_Clear();
        return std::nullopt;
      }
      bytes.assign(utf8, static_cast<std::size_t>(size));
    }
    // An over-long string is cut to the limit, while an over-long tuple (below) is not modelled at
    // all.
    if (bytes.size() > node::MAX_ITEMS) bytes.resize(node::MAX_ITEMS);
    out = str_value(std::move(bytes));
  } else if (PyTuple_Check(v)) {
    if (static_cast<std::size_t>(PyTuple_GET_SIZE(v)) > node::MAX_ITEMS) return std::nullopt;
    out.kind = VKind::Tuple;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(v); ++k) {
      auto item = node_form(PyTuple_GET_ITEM(v, k));
      // If any item is not modelled or faults, the whole tuple is not modelled.
      if (!item || !item->value) return std::nullopt;
      out.items.push_back(std::move(*item->value));
    }
  } else {
    return std::nullopt;
  }
  return NodeOutcome{std::move(out), {}};
}

std::optional<NodeOutcome> node_unary(int op, const NodeOutcome& a) {
  // A fault in the operand is returned as is.
  if (!a.value) return a;
  const NodeValue& v = *a.value;
  return outcome([&]() -> std::optional<NodeValue> {
    switch (op) {
      case UAdd: return v;  // the translator drops a unary plus
      case Not: return int_value(!truth(v), VKind::Bool);
      case USub:
      case Invert:
        if (!is_number(v)) node::fault("type mismatch");
        // Negation and inversion run in int32, then int_value wraps the result.
        return int_value(op == USub ? -v.num : ~v.num);
      default: return std::nullopt;
    }
  });
}

// The left operand's fault is checked first, so it wins when both operands fault.
std::optional<NodeOutcome> node_binary(int op, const NodeOutcome& a, const NodeOutcome& b) {
  if (!a.value) return a;
  if (!b.value) return b;
  const auto binop = node_op(op);
  if (!binop) return std::nullopt;
  const NodeValue& x = *a.value;
  const NodeValue& y = *b.value;
  return outcome([&]() -> std::optional<NodeValue> {
    if (is_number(x) && is_number(y)) {
      const std::int32_t r = node::int_binary(*binop, x.num, y.num);
      const bool both_bool = x.kind == VKind::Bool && y.kind == VKind::Bool;
      // The result stays Bool only when keeps_bool accepts the operator and both operands are
      // Bool; otherwise it is an Int.
      return int_value(r, node::keeps_bool(*binop) && both_bool ? VKind::Bool : VKind::Int);
    }
    // Adding a Str to a Tuple, or a sequence to a number, falls through to a type mismatch fault.
    if (*binop == node::BinOp::Add && x.kind == y.kind && is_sequence(x)) return concat(x, y);
    if (*binop == node::BinOp::Multiply) {
      if (is_sequence(x) && is_number(y)) return repeat(x, y.num);
      if (is_number(x) && is_sequence(y)) return repeat(y, x.num);
    }
    node::fault("type mismatch");
  });
}

std::optional<NodeOutcome> node_subscript(const NodeOutcome& seq, const NodeOutcome& index) {
  if (!seq.value) return seq;
  if (!index.value) return index;
  const NodeValue& s = *seq.value;
  const NodeValue& i = *index.value;
  return outcome([&]() -> std::optional<NodeValue> {
    if (!is_sequence(s) || !is_number(i)) node::fault("type mismatch");
    // node::item_index resolves the index against the length and may fault; indexing a Str gives a
    // one-byte Str.
    const std::size_t at = node::item_index(i.num, length(s));
    if (s.kind == VKind::Str) return str_value(std::string(1, s.bytes[at]));
    return s.items[at];
  });
}

std::optional<NodeOutcome> node_tuple(const std::vector<NodeOutcome>& items) {
  std::vector<NodeValue> values;
  for (const NodeOutcome& item : items) {
    // The first item without a value becomes the outcome of the whole tuple.
    if (!item.value) return item;
    values.push_back(*item.value);
  }
  return NodeOutcome{tuple_value(std::move(values)), {}};
}

std::optional<std::string> folding_difference(PyObject* folded, const NodeOutcome& on_node) {
  // No warning is given when Python's value cannot be put into node form or matches the node's
  // value. A fault on the node always produces a warning.
  if (on_node.value) {
    const auto held = node_form(folded);
    if (!held || !held->value || *held->value == *on_node.value) return std::nullopt;
  }
  const std::string head = "constant expression folds to " + python_text(folded) + " by Python's rules";
  if (!on_node.value) return head + ", but faults on the node (" + on_node.fault + ")";
  return head + ", but gives " + node_text(*on_node.value) + " on the node";
}

}  // namespace kivo::listing
