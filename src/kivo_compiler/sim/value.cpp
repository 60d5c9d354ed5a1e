#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::None: return "None";
    case Kind::Int: return "int";
    case Kind::Str: return "str";
    case Kind::Func: return "function";
    case Kind::Builtin: return "built-in";
    case Kind::Bool: return "bool";
    case Kind::Tuple: return "tuple";
    case Kind::Iter: return "iterator";
    case Kind::ByteList: return "bytelist";
    case Kind::Unbound: break;
  }
  return "unbound";
}

Value Value::str(std::string bytes, int blob_offset) {
  return Value(Kind::Str, new StrObj(std::move(bytes), blob_offset));
}

Value Value::tuple(std::vector<Value> items) { return Value(Kind::Tuple, new TupleObj(std::move(items))); }

Value Value::byte_list(std::vector<std::uint8_t> items) {
  return Value(Kind::ByteList, new ListObj(std::move(items), false));
}

Value Value::constant_byte_list(std::vector<std::uint8_t> items) {
  return Value(Kind::ByteList, new ListObj(std::move(items), true));
}

Value Value::range_iter(std::int32_t start, std::int32_t stop, std::int32_t step) {
  auto* it = new IterObj();
  it->next = start;
  it->stop = stop;
  it->step = step;
  return Value(Kind::Iter, it);
}

Value Value::seq_iter(Value sequence) {
  auto* it = new IterObj();
  it->is_range = false;
  it->sequence = std::move(sequence);
  return Value(Kind::Iter, it);
}

void Value::destroy(Object* o) {
  switch (o->kind) {
    case Kind::Str: delete static_cast<StrObj*>(o); break;
    case Kind::Tuple: delete static_cast<TupleObj*>(o); break;
    case Kind::ByteList: delete static_cast<ListObj*>(o); break;
    case Kind::Iter: delete static_cast<IterObj*>(o); break;
    default: break;
  }
}

}  // namespace kivo::sim
