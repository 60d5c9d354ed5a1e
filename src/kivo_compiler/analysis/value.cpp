#include "kivo_compiler/analysis/value.hpp"

#include "kivo_compiler/analysis/pprint.hpp"

namespace kivo::analysis {

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.int_ = b ? 1 : 0;
  return v;
}

Value Value::integer(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Int;
  v.int_ = i;
  return v;
}

Value Value::str(std::string s) {
  Value v;
  v.kind_ = Kind::Str;
  v.text_ = std::move(s);
  return v;
}

Value Value::bytes(std::string b) {
  Value v;
  v.kind_ = Kind::Bytes;
  v.text_ = std::move(b);
  return v;
}

Value Value::list(Items items) {
  Value v;
  v.kind_ = Kind::List;
  v.items_ = std::move(items);
  return v;
}

Value Value::tuple(Items items) {
  Value v;
  v.kind_ = Kind::Tuple;
  v.items_ = std::move(items);
  return v;
}

Value Value::dict(Entries entries) {
  Value v;
  v.kind_ = Kind::Dict;
  v.entries_ = std::move(entries);
  return v;
}

void Value::set(Value key, Value value) {
  for (auto& e : entries_)
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  entries_.emplace_back(std::move(key), std::move(value));
}

const Value* Value::find(const Value& key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  return a.kind_ == b.kind_ && a.int_ == b.int_ && a.text_ == b.text_ && a.items_ == b.items_ &&
         a.entries_ == b.entries_;
}

std::string to_plain_text(const Value& v) { return v.is(Value::Kind::Str) ? v.text() : repr(v); }

}  // namespace kivo::analysis
