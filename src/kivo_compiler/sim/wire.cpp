/*
 * Measures a remote call as bytes on the air and copies values so that the copies own all their
 * data. size_of counts one type byte plus the payload of each value, and any uncarriable item
 * anywhere, even nested in a tuple, makes the whole size nullopt. For example, payload_size("go",
 * {int 5, str "ab"}) is 3 + 3 + 4 = 10.
 */
#include "kivo_compiler/sim/wire.hpp"

namespace kivo::sim {

namespace {

std::optional<std::size_t> size_of(const Value& v) {
  switch (v.kind()) {
    case Kind::None: return 1;
    case Kind::Bool:
    case Kind::Builtin: return 2;
    case Kind::Int: return 3;
    case Kind::Str: return 2 + v.str_bytes().size();
    case Kind::ByteList: return 2 + v.list_items().size();
    case Kind::Tuple: {
      std::size_t n = 2;
      for (const auto& item : v.tuple_items()) {
        const auto s = size_of(item);
        if (!s) return std::nullopt;
        n += *s;
      }
      return n;
    }
    // Function, iterator and unbound values reach this case.
    default: return std::nullopt;  // its meaning lives on the sender
  }
}

}  // namespace

std::optional<std::size_t> payload_size(std::string_view name, std::span<const Value> args) {
  std::size_t n = 1 + name.size();
  for (const auto& a : args) {
    const auto s = size_of(a);
    if (!s) return std::nullopt;
    n += *s;
  }
  return n;
}

// A str is rebuilt without its image blob offset, and a byte list comes back mutable even when it
// was read-only from the image. Tuples are rebuilt item by item, and small kinds are returned as
// they are.
Value detached(const Value& v) {
  switch (v.kind()) {
    case Kind::Str: return Value::str(v.str_bytes());
    case Kind::ByteList: return Value::byte_list(v.list_items());
    case Kind::Tuple: {
      std::vector<Value> items;
      for (const auto& item : v.tuple_items()) items.push_back(detached(item));
      return Value::tuple(std::move(items));
    }
    default: return v;
  }
}

}  // namespace kivo::sim
