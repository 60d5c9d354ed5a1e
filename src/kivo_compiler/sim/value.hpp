// Node values as the simulator holds them: small kinds (None, int, bool,
// function and built-in references) unboxed, sequences and iterators in
// reference-counted heap objects. Tuples are immutable and byte lists hold
// only bytes, so references can never form a cycle.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo_compiler/core/node_arithmetic.hpp"

namespace kivo::sim {

// Numbered as the node's type codes, so type(x) is the kind itself.
enum class Kind : std::uint8_t {
  None = 0,
  Int = 1,
  Str = 2,
  Func = 3,
  Builtin = 4,
  Bool = 5,
  Tuple = 6,
  Iter = 7,
  ByteList = 8,
  Unbound = 9,  // an empty local or global slot; never on the stack
};

using node::MAX_ITEMS;
using node::wrap16;

std::string_view kind_name(Kind k);

struct Object {
  std::uint32_t refs = 1;
  Kind kind;
  explicit Object(Kind k) : kind(k) {}
};

class Value {
 public:
  Value() = default;
  static Value none() { return {}; }
  static Value unbound() { return Value(Kind::Unbound, 0); }
  static Value integer(std::int32_t v) { return Value(Kind::Int, wrap16(v)); }
  static Value boolean(bool b) { return Value(Kind::Bool, b ? 1 : 0); }
  static Value function(std::uint16_t offset) { return Value(Kind::Func, offset); }
  static Value builtin(int number) { return Value(Kind::Builtin, number); }
  static Value str(std::string bytes, int blob_offset = -1);
  static Value tuple(std::vector<Value> items);
  static Value byte_list(std::vector<std::uint8_t> items);
  // A byte list of the image: it lives in the script's flash, so it is read-only.
  static Value constant_byte_list(std::vector<std::uint8_t> items);
  static Value range_iter(std::int32_t start, std::int32_t stop, std::int32_t step);
  static Value seq_iter(Value sequence);

  Value(const Value& o) : kind_(o.kind_), num_(o.num_), obj_(o.obj_) {
    if (obj_) ++obj_->refs;
  }
  Value(Value&& o) noexcept : kind_(o.kind_), num_(o.num_), obj_(o.obj_) {
    o.obj_ = nullptr;
    o.kind_ = Kind::None;
  }
  Value& operator=(const Value& o) {
    if (o.obj_) ++o.obj_->refs;
    release();
    kind_ = o.kind_;
    num_ = o.num_;
    obj_ = o.obj_;
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      kind_ = o.kind_;
      num_ = o.num_;
      obj_ = o.obj_;
      o.obj_ = nullptr;
      o.kind_ = Kind::None;
    }
    return *this;
  }
  ~Value() { release(); }

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  // int or bool: usable wherever the node takes an integer.
  bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::Bool; }
  // The integer of an int or bool, the offset of a function, the number of a built-in.
  std::int32_t num() const { return num_; }
  // Sets an int in place (no heap object to release).
  void set_int(std::int32_t v) {
    release();
    kind_ = Kind::Int;
    num_ = wrap16(v);
  }
  // Sets a small kind's number in place; only for a value without a heap object.
  void set_small(Kind k, std::int32_t n) {
    kind_ = k;
    num_ = n;
  }

  // The interpreter's stack keeps no heap object above its top, so a slot
  // there may be written without releasing what it held, and a value
  // without a heap object may be left there when popped.
  // Copies `o` into such a slot.
  void put(const Value& o) {
    kind_ = o.kind_;
    num_ = o.num_;
    obj_ = o.obj_;
    if (obj_) ++obj_->refs;
  }
  // Takes `o`'s value (o keeps no heap object), releasing the one held here.
  void take(Value& o) {
    Object* old = obj_;
    kind_ = o.kind_;
    num_ = o.num_;
    obj_ = o.obj_;
    o.obj_ = nullptr;
    if (old && --old->refs == 0) destroy(old);
  }
  // Drops a popped value's heap object, if any.
  void drop() {
    if (obj_) release();
  }
  // Makes this a small value of kind `k`, releasing what it held.
  void reset(Kind k = Kind::None) {
    if (obj_) release();
    kind_ = k;
    num_ = 0;
  }

  // Heap views; valid only for the matching kind.
  const std::string& str_bytes() const;
  int blob_offset() const;  // of a str read from the image, else -1
  const std::vector<Value>& tuple_items() const;
  std::vector<std::uint8_t>& list_items() const;  // byte lists made while running are mutable
  bool read_only() const;                         // of a byte list: one from the image
  const Object* object() const { return obj_; }

 private:
  Value(Kind k, std::int32_t n) : kind_(k), num_(n) {}
  Value(Kind k, Object* o) : kind_(k), obj_(o) {}
  void release() {
    if (obj_ && --obj_->refs == 0) destroy(obj_);
    obj_ = nullptr;
  }
  static void destroy(Object* o);

  Kind kind_ = Kind::None;
  std::int32_t num_ = 0;
  Object* obj_ = nullptr;
};

struct StrObj : Object {
  std::string bytes;
  int blob_offset;
  StrObj(std::string b, int off) : Object(Kind::Str), bytes(std::move(b)), blob_offset(off) {}
};

struct TupleObj : Object {
  std::vector<Value> items;
  explicit TupleObj(std::vector<Value> i) : Object(Kind::Tuple), items(std::move(i)) {}
};

struct ListObj : Object {
  std::vector<std::uint8_t> items;
  bool read_only;
  ListObj(std::vector<std::uint8_t> i, bool ro) : Object(Kind::ByteList), items(std::move(i)), read_only(ro) {}
};

struct IterObj : Object {
  bool is_range;
  std::int32_t next, stop, step;  // a range
  Value sequence;                 // a str, tuple or byte list
  std::size_t index = 0;
  IterObj() : Object(Kind::Iter), is_range(true), next(0), stop(0), step(1) {}
};

inline const std::string& Value::str_bytes() const { return static_cast<const StrObj*>(obj_)->bytes; }
inline int Value::blob_offset() const { return static_cast<const StrObj*>(obj_)->blob_offset; }
inline const std::vector<Value>& Value::tuple_items() const { return static_cast<const TupleObj*>(obj_)->items; }
inline std::vector<std::uint8_t>& Value::list_items() const {
  return static_cast<ListObj*>(const_cast<Object*>(obj_))->items;
}
inline bool Value::read_only() const { return static_cast<const ListObj*>(obj_)->read_only; }

}  // namespace kivo::sim
