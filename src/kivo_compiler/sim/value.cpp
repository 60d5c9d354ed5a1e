#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

namespace {

// Every for loop over a range makes an iterator and drops it: a few dropped
// ones are kept, per thread, for the next loop instead of going back to the
// allocator. The list is plain data, so using it costs no check; what it
// holds is freed when the thread ends.
struct RangeFree {
  static constexpr unsigned KEPT = 32;
  IterObj* kept[KEPT];
  unsigned count;
  bool ended;  // the list was freed with its thread: iterators go to the allocator
};
constinit thread_local RangeFree range_free{};

struct RangeFreeEnd {
  ~RangeFreeEnd() {
    for (unsigned k = 0; k < range_free.count; ++k) delete range_free.kept[k];
    range_free.count = 0;
    range_free.ended = true;
  }
};

void keep_range(IterObj* it) {
  if (range_free.ended || range_free.count == RangeFree::KEPT) {
    delete it;
    return;
  }
  static thread_local RangeFreeEnd end;  // frees the list when the thread ends
  (void)end;
  range_free.kept[range_free.count++] = it;
}

}  // namespace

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
  IterObj* it;
  if (range_free.count == 0) {
    it = new IterObj();
  } else {
    it = range_free.kept[--range_free.count];
    it->refs = 1;
  }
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
    case Kind::Iter: {
      auto* it = static_cast<IterObj*>(o);
      // A range iterator holds no sequence: kept as it is, it is made anew
      // by setting its numbers.
      if (it->is_range)
        keep_range(it);
      else
        delete it;
      break;
    }
    default: break;
  }
}

}  // namespace kivo::sim
