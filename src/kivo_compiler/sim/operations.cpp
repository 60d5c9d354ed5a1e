/*
 * Gives the kind-dependent behaviour of the node VM's operations on Value: arithmetic, sequence
 * joining and repetition, indexing and slicing with their mutating forms on byte lists,
 * comparisons, truth and iteration. A kind mismatch ends in fault, with a message naming the kinds
 * and the operator. Length and index limits come from the node helpers check_length, repeat_count
 * and item_index, so the simulator keeps the node's bounds. Only byte lists that are not read-only
 * can be changed in place, and iterators advance by changing the IterObj behind their Value.
 */
#include "kivo_compiler/sim/operations.hpp"

#include <algorithm>

#include "kivo_compiler/isa/opcode_table.hpp"
#include "kivo_compiler/sim/fault.hpp"

namespace kivo::sim {

namespace {

// Builds the shared mismatch message from the two kinds as kind_name spells them, with the
// operator between them.
std::string kinds(const Value& a, const char* op, const Value& b) {
  return "type mismatch: " + std::string(kind_name(a.kind())) + " " + op + " " + std::string(kind_name(b.kind()));
}

bool is_sequence(const Value& v) { return v.is(Kind::Str) || v.is(Kind::Tuple) || v.is(Kind::ByteList); }

using node::check_length;

constexpr const char* READ_ONLY = "read-only byte list: a constant of the image cannot change";

// Called only when both sides have the same sequence kind, so the default branch is the byte-list
// case. check_length runs on the summed size before anything is copied.
Value concat(const Value& a, const Value& b) {
  switch (a.kind()) {
    case Kind::Str: {
      check_length(a.str_bytes().size() + b.str_bytes().size());
      return Value::str(a.str_bytes() + b.str_bytes());
    }
    case Kind::Tuple: {
      check_length(a.tuple_items().size() + b.tuple_items().size());
      std::vector<Value> items = a.tuple_items();
      items.insert(items.end(), b.tuple_items().begin(), b.tuple_items().end());
      return Value::tuple(std::move(items));
    }
    default: {
      check_length(a.list_items().size() + b.list_items().size());
      std::vector<std::uint8_t> items = a.list_items();
      items.insert(items.end(), b.list_items().begin(), b.list_items().end());
      return Value::byte_list(std::move(items));
    }
  }
}

// The count follows node::repeat_count, and the product is checked only when both factors are
// nonzero: a 3-byte str times 4 is checked as 12 and yields 12 bytes. The len != 0 test in each
// loop keeps a large count from spinning over an empty sequence.
Value repeat(const Value& s, std::int32_t n) {
  const std::size_t count = node::repeat_count(n);
  const std::size_t len = length(s);
  if (len != 0 && count != 0) check_length(len * count);
  switch (s.kind()) {
    case Kind::Str: {
      std::string out;
      for (std::size_t k = 0; k < count && len != 0; ++k) out += s.str_bytes();
      return Value::str(std::move(out));
    }
    case Kind::Tuple: {
      std::vector<Value> out;
      for (std::size_t k = 0; k < count && len != 0; ++k)
        out.insert(out.end(), s.tuple_items().begin(), s.tuple_items().end());
      return Value::tuple(std::move(out));
    }
    default: {
      std::vector<std::uint8_t> out;
      for (std::size_t k = 0; k < count && len != 0; ++k)
        out.insert(out.end(), s.list_items().begin(), s.list_items().end());
      return Value::byte_list(std::move(out));
    }
  }
}

// A checked index into a sequence of `len` items.
std::size_t item_index(const Value& seq, const Value& index, std::size_t len, const char* what) {
  // A non-number index faults with the sequence kind, the index kind and `what` in the message;
  // the range check itself belongs to node::item_index.
  if (!index.is_number())
    fault("type mismatch: " + std::string(kind_name(seq.kind())) + "[" + std::string(kind_name(index.kind())) +
          "]" + what);
  return node::item_index(index.num(), len);
}

// A half-open range [start, stop) that lies within 0..len.
struct Bounds {
  std::size_t start, stop;  // stop >= start
};

// A missing or None bound takes dflt, a negative bound counts from the end, and the result is
// clamped to 0..len. With len 5, -2 gives 3, 9 gives 5 and -9 gives 0.
std::int32_t bound(const Value* b, std::int32_t dflt, std::int32_t len) {
  if (!b || b->is(Kind::None)) return dflt;
  if (!b->is_number()) fault("type mismatch: slice bound is " + std::string(kind_name(b->kind())));
  std::int32_t v = b->num();
  if (v < 0) v += len;
  return std::clamp(v, 0, len);
}

// stop is raised to start when it falls before it, so an inverted slice such as [4:1] on 5 items
// is empty instead of having a negative length.
Bounds slice_bounds(std::size_t len, const Value* start, const Value* stop) {
  const auto n = static_cast<std::int32_t>(len);
  const std::int32_t a = bound(start, 0, n);
  const std::int32_t b = bound(stop, n, n);
  return {static_cast<std::size_t>(a), static_cast<std::size_t>(std::max(a, b))};
}

// The order of the checks fixes the message: str and tuple get the immutable wording, other
// non-lists get the generic one, and a read-only list faults last. The reference returned is the
// list's own storage, so callers change the target in place.
std::vector<std::uint8_t>& mutable_list(const Value& target, const char* what) {
  if (target.is(Kind::Str) || target.is(Kind::Tuple))
    fault("type mismatch: " + std::string(kind_name(target.kind())) + " is immutable");
  if (!target.is(Kind::ByteList)) fault("type mismatch: " + std::string(kind_name(target.kind())) + what);
  // A list of the image lives in flash, and equal ones may share one entry.
  if (target.read_only()) fault(READ_ONLY);
  return target.list_items();
}

// Only numbers 0 to 255 are accepted; for example, -1 and 256 both fault as out of range.
std::uint8_t byte_value(const Value& v) {
  if (!v.is_number()) fault("type mismatch: bytelist item is " + std::string(kind_name(v.kind())));
  if (v.num() < 0 || v.num() > 255) fault("byte value out of range");
  return static_cast<std::uint8_t>(v.num());
}

// Three-way order of two values that < can compare.
int order(const Value& a, const Value& b, const char* op) {
  // Two numbers compare by value whatever their kinds; any other value can only be ordered against
  // its own kind.
  if (a.is_number() && b.is_number()) return (a.num() > b.num()) - (a.num() < b.num());
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case Kind::Str: {
        const int c = a.str_bytes().compare(b.str_bytes());
        return (c > 0) - (c < 0);
      }
      case Kind::ByteList: {
        const auto& x = a.list_items();
        const auto& y = b.list_items();
        // Each lexicographical_compare yields 0 or 1, so their difference is -1, 0 or 1. For [1,2]
        // against [1,3] it is 0 - 1 = -1.
        return std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end()) -
               std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
      }
      case Kind::Tuple: {
        const auto& x = a.tuple_items();
        const auto& y = b.tuple_items();
        const std::size_t n = std::min(x.size(), y.size());
        // The first unequal pair decides, and that pair may itself fault. When one tuple is a
        // prefix of the other, the shorter comes first, so (1,) orders before (1, 2).
        for (std::size_t k = 0; k < n; ++k)
          if (!equal(x[k], y[k])) return order(x[k], y[k], op);
        return (x.size() > y.size()) - (x.size() < y.size());
      }
      default: break;
    }
  }
  fault(kinds(a, op, b));
}

// A str looks for a substring, a tuple for an equal item, and a byte list for a number equal to
// one of its bytes. A non-number is simply absent from a byte list, while a non-str item in a str
// faults.
bool contains(const Value& container, const Value& item, const char* op) {
  switch (container.kind()) {
    case Kind::Str:
      if (!item.is(Kind::Str)) break;
      return container.str_bytes().find(item.str_bytes()) != std::string::npos;
    case Kind::Tuple:
      for (const auto& x : container.tuple_items())
        if (equal(x, item)) return true;
      return false;
    case Kind::ByteList: {
      if (!item.is_number()) return false;
      const auto& l = container.list_items();
      return std::find(l.begin(), l.end(), item.num()) != l.end();
    }
    default: break;
  }
  // The item comes first in the message, the order in which `item in container` is written.
  fault(kinds(item, op, container));
}

// Numbers, functions and built-ins match by their number. Unlike equal, an Int and a Bool are
// never identical, and other kinds must be the very same object.
bool identical(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::None: return true;
    case Kind::Int:
    case Kind::Bool:
    case Kind::Func:
    case Kind::Builtin: return a.num() == b.num();
    default: return a.object() == b.object();
  }
}

}  // namespace

// Indexed by the BinOp value, so SYMBOLS must list the operators in BinOp order.
const char* op_symbol(BinOp op) {
  static const char* const SYMBOLS[] = {"**", "*", "/", "%", "+", "-", "<<", ">>", "&", "^", "|"};
  return SYMBOLS[static_cast<int>(op)];
}

// None, zero and empty sequences are false; any other kind falls to the default and is true.
bool truth(const Value& v) {
  switch (v.kind()) {
    case Kind::None: return false;
    case Kind::Int:
    case Kind::Bool: return v.num() != 0;
    case Kind::Str: return !v.str_bytes().empty();
    case Kind::Tuple: return !v.tuple_items().empty();
    case Kind::ByteList: return !v.list_items().empty();
    default: return true;
  }
}

// Two numbers go through the node's int_binary, and the result stays Bool only when keeps_bool
// accepts op and both sides are Bool. Otherwise + joins two sequences of one kind, * repeats a
// sequence on either side of a number, and anything else faults.
Value binary(BinOp op, const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    const std::int32_t r = int_binary(op, a.num(), b.num());
    if (node::keeps_bool(op) && a.is(Kind::Bool) && b.is(Kind::Bool)) return Value::boolean(r != 0);
    return Value::integer(r);
  }
  if (op == BinOp::Add && a.kind() == b.kind() && is_sequence(a)) return concat(a, b);
  if (op == BinOp::Multiply) {
    if (is_sequence(a) && b.is_number()) return repeat(a, b.num());
    if (a.is_number() && is_sequence(b)) return repeat(b, a.num());
  }
  fault(kinds(a, op_symbol(op), b));
}

// A Bool operand gives an Int result.
Value negative(const Value& a) {
  if (!a.is_number()) fault("type mismatch: -" + std::string(kind_name(a.kind())));
  return Value::integer(-a.num());
}

Value invert(const Value& a) {
  if (!a.is_number()) fault("type mismatch: ~" + std::string(kind_name(a.kind())));
  return Value::integer(~a.num());
}

std::size_t length(const Value& v) {
  switch (v.kind()) {
    case Kind::Str: return v.str_bytes().size();
    case Kind::Tuple: return v.tuple_items().size();
    case Kind::ByteList: return v.list_items().size();
    default: fault("type mismatch: len of " + std::string(kind_name(v.kind())));
  }
}

// A str item comes back as a one-byte str, and a byte-list item as an Int.
Value subscript(const Value& seq, const Value& index) {
  switch (seq.kind()) {
    case Kind::Str: {
      const std::size_t i = item_index(seq, index, seq.str_bytes().size(), "");
      return Value::str(std::string(1, seq.str_bytes()[i]));
    }
    case Kind::Tuple: return seq.tuple_items()[item_index(seq, index, seq.tuple_items().size(), "")];
    case Kind::ByteList: return Value::integer(seq.list_items()[item_index(seq, index, seq.list_items().size(), "")]);
    default: fault("type mismatch: " + std::string(kind_name(seq.kind())) + "[" + std::string(kind_name(index.kind())) + "]");
  }
}

// Each branch copies the chosen range into a new Value.
Value slice(const Value& seq, const Value* start, const Value* stop) {
  if (!is_sequence(seq)) fault("type mismatch: slice of " + std::string(kind_name(seq.kind())));
  const Bounds b = slice_bounds(length(seq), start, stop);
  switch (seq.kind()) {
    case Kind::Str: return Value::str(seq.str_bytes().substr(b.start, b.stop - b.start));
    case Kind::Tuple:
      return Value::tuple(std::vector<Value>(seq.tuple_items().begin() + b.start, seq.tuple_items().begin() + b.stop));
    default:
      return Value::byte_list(
          std::vector<std::uint8_t>(seq.list_items().begin() + b.start, seq.list_items().begin() + b.stop));
  }
}

// The index is checked before the value, so a bad index faults first.
void store_subscript(const Value& target, const Value& index, const Value& v) {
  auto& items = mutable_list(target, " item assignment");
  const std::size_t i = item_index(target, index, items.size(), " = ");
  items[i] = byte_value(v);
}

void delete_subscript(const Value& target, const Value& index) {
  auto& items = mutable_list(target, " item deletion");
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(item_index(target, index, items.size(), " deletion")));
}

// The replacement may change the length: setting [1:3] of [1,2,3,4] to [9] gives [1,9,4], and
// check_length sees 4 - 2 + 1 = 3.
void store_slice(const Value& target, const Value* start, const Value* stop, const Value& v) {
  auto& items = mutable_list(target, " slice assignment");
  if (!v.is(Kind::ByteList)) fault("type mismatch: bytelist slice = " + std::string(kind_name(v.kind())));
  const Bounds b = slice_bounds(items.size(), start, stop);
  const std::vector<std::uint8_t> source = v.list_items();  // v may be the target itself
  check_length(items.size() - (b.stop - b.start) + source.size());
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(b.start), items.begin() + static_cast<std::ptrdiff_t>(b.stop));
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(b.start), source.begin(), source.end());
}

void delete_slice(const Value& target, const Value* start, const Value* stop) {
  auto& items = mutable_list(target, " slice deletion");
  const Bounds b = slice_bounds(items.size(), start, stop);
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(b.start), items.begin() + static_cast<std::ptrdiff_t>(b.stop));
}

// Int and Bool compare equal by value across kinds. Sequences compare item by item, tuples
// recursively, and any other kind must be the same object.
bool equal(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return a.num() == b.num();
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::None: return true;
    case Kind::Str: return a.str_bytes() == b.str_bytes();
    case Kind::ByteList: return a.list_items() == b.list_items();
    case Kind::Tuple: {
      const auto& x = a.tuple_items();
      const auto& y = b.tuple_items();
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k)
        if (!equal(x[k], y[k])) return false;
      return true;
    }
    case Kind::Func:
    case Kind::Builtin: return a.num() == b.num();
    default: return a.object() == b.object();
  }
}

bool compare(int op, const Value& a, const Value& b) {
  using isa::Compare;
  // Exception matching and beyond have no place on the node.
  if (op < 0 || op >= static_cast<int>(Compare::ExceptionMatch))
    fault("bad compare operation " + std::to_string(op));
  // order and contains take the operator's name for their fault messages, while the equality and
  // identity cases never fault.
  const auto name = [op] { return isa::compare_name(static_cast<unsigned>(op)).data(); };
  switch (static_cast<Compare>(op)) {
    case Compare::Less: return order(a, b, name()) < 0;
    case Compare::LessEqual: return order(a, b, name()) <= 0;
    case Compare::Equal: return equal(a, b);
    case Compare::NotEqual: return !equal(a, b);
    case Compare::Greater: return order(a, b, name()) > 0;
    case Compare::GreaterEqual: return order(a, b, name()) >= 0;
    // The operands swap here, because `a in b` asks b whether it holds a.
    case Compare::In: return contains(b, a, name());
    case Compare::NotIn: return !contains(b, a, name());
    case Compare::Is: return identical(a, b);
    case Compare::IsNot: return !identical(a, b);
    default: fault("bad compare operation " + std::to_string(op));
  }
}

Value get_iter(const Value& v) {
  // An iterator is returned as it is, so GET_ITER applied twice does not restart it.
  if (v.is(Kind::Iter)) return v;
  if (!is_sequence(v)) fault("not iterable: " + std::string(kind_name(v.kind())));
  return Value::seq_iter(v);
}

std::optional<Value> iter_next(const Value& it) {
  if (!it.is(Kind::Iter)) fault("type mismatch: FOR_ITER over " + std::string(kind_name(it.kind())));
  // The cast lets the iterator advance in place even though it is reached through a const Value.
  auto* o = static_cast<IterObj*>(const_cast<Object*>(it.object()));
  if (o->is_range) {
    // A range ends once next reaches stop in the step's direction. Start 0, stop 3, step 2 yields
    // 0 and 2; start 3, stop 0, step -1 yields 3, 2 and 1.
    if (o->step > 0 ? o->next >= o->stop : o->next <= o->stop) return std::nullopt;
    const std::int32_t v = o->next;
    o->next += o->step;
    return Value::integer(v);
  }
  // The length is read on every call, so a byte list that shrinks while being iterated ends early
  // instead of being read past its end.
  if (o->index >= length(o->sequence)) return std::nullopt;
  const std::size_t i = o->index++;
  switch (o->sequence.kind()) {
    case Kind::Str: return Value::str(std::string(1, o->sequence.str_bytes()[i]));
    case Kind::Tuple: return o->sequence.tuple_items()[i];
    default: return Value::integer(o->sequence.list_items()[i]);
  }
}

}  // namespace kivo::sim
