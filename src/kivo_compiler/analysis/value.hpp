// A small tree of script-language values (None, bools, integers, texts,
// bytes, lists, tuples, dictionaries): what the analyser builds and prints.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kivo::analysis {

class Value {
 public:
  enum class Kind { None, Bool, Int, Str, Bytes, List, Tuple, Dict };
  using Items = std::vector<Value>;
  using Entries = std::vector<std::pair<Value, Value>>;

  Value() = default;  // None
  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  // Texts hold ASCII only: everything the analyser prints is decoded as
  // ASCII first.
  static Value str(std::string s);
  static Value bytes(std::string b);
  static Value list(Items items = {});
  static Value tuple(Items items = {});
  static Value dict(Entries entries = {});

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  bool as_bool() const { return int_ != 0; }
  std::int64_t as_int() const { return int_; }
  const std::string& text() const { return text_; }  // Str and Bytes
  const Items& items() const { return items_; }      // List and Tuple
  Items& items() { return items_; }
  const Entries& entries() const { return entries_; }  // Dict, in insertion order

  // Dict: replaces the value of an equal key, or appends.
  void set(Value key, Value value);
  // Dict: appends a key known to be new (no search, for large tables).
  void append(Value key, Value value) { entries_.emplace_back(std::move(key), std::move(value)); }
  const Value* find(const Value& key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::None;
  std::int64_t int_ = 0;
  std::string text_;
  Items items_;
  Entries entries_;
};

// str() of a value: a text as itself, anything else as its literal.
std::string to_plain_text(const Value& v);

}  // namespace kivo::analysis
