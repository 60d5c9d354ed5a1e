/*
 * Builds Values one kind at a time and reads them back leniently. The const readers return an
 * empty text, list or dictionary (or 0) when the payload is of another kind. The non-const
 * items(), set() and append() use std::get, which throws std::bad_variant_access on a wrong kind.
 * None, Bool and Int all sit in the integer slot, so kind_ alone tells them apart.
 */
#include "kivo_compiler/analysis/value.hpp"

#include "kivo_compiler/analysis/pprint.hpp"

namespace kivo::analysis {

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  // True and False are stored as 1 and 0, so as_int() of a bool gives 1 or 0.
  v.data_ = std::int64_t{b ? 1 : 0};
  return v;
}

Value Value::integer(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Int;
  v.data_ = i;
  return v;
}

Value Value::str(std::string s) {
  Value v;
  v.kind_ = Kind::Str;
  v.data_ = std::move(s);
  return v;
}

Value Value::bytes(std::string b) {
  Value v;
  v.kind_ = Kind::Bytes;
  v.data_ = std::move(b);
  return v;
}

Value Value::list(Items items) {
  Value v;
  v.kind_ = Kind::List;
  v.data_ = std::move(items);
  return v;
}

Value Value::tuple(Items items) {
  Value v;
  v.kind_ = Kind::Tuple;
  v.data_ = std::move(items);
  return v;
}

Value Value::dict(Entries entries) {
  Value v;
  v.kind_ = Kind::Dict;
  v.data_ = std::move(entries);
  return v;
}

namespace {
// Empty values that the const readers hand back by reference for a payload of another kind; they
// live as long as the program, so those references never dangle.
const std::string NO_TEXT;
const Value::Items NO_ITEMS;
const Value::Entries NO_ENTRIES;
}  // namespace

const std::string& Value::text() const {
  const auto* s = std::get_if<std::string>(&data_);
  return s ? *s : NO_TEXT;
}

const Value::Items& Value::items() const {
  const auto* i = std::get_if<Items>(&data_);
  return i ? *i : NO_ITEMS;
}

Value::Items& Value::items() { return std::get<Items>(data_); }

const Value::Entries& Value::entries() const {
  const auto* e = std::get_if<Entries>(&data_);
  return e ? *e : NO_ENTRIES;
}

// Linear search: building a dictionary of n keys through set() takes time quadratic in n. A
// repeated key keeps its first position and takes the new value.
void Value::set(Value key, Value value) {
  auto& entries_ = std::get<Entries>(data_);
  for (auto& e : entries_)
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  entries_.emplace_back(std::move(key), std::move(value));
}

const Value* Value::find(const Value& key) const {
  for (const auto& e : entries())
    if (e.first == key) return &e.second;
  return nullptr;
}

// The kinds must match as well as the payloads, so True and the integer 1 (both holding 1) are
// different keys, as are a text and bytes with the same characters.
bool operator==(const Value& a, const Value& b) {
  return a.kind_ == b.kind_ && a.data_ == b.data_;
}

// Only Str comes out unquoted; Bytes goes through repr and keeps its literal form.
std::string to_plain_text(const Value& v) { return v.is(Value::Kind::Str) ? v.text() : repr(v); }

}  // namespace kivo::analysis
