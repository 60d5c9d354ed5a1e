// A small tree of script-language values (None, bools, integers, texts,
// bytes, lists, tuples, dictionaries): what the analyser builds and prints.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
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
  bool as_bool() const { return as_int() != 0; }
  std::int64_t as_int() const {
    const auto* i = std::get_if<std::int64_t>(&data_);
    return i ? *i : 0;
  }
  const std::string& text() const;    // Str and Bytes
  const Items& items() const;         // List and Tuple
  Items& items();                     // List and Tuple
  const Entries& entries() const;     // Dict, in insertion order

  // Dict: replaces the value of an equal key, or appends.
  void set(Value key, Value value);
  // Dict: appends a key known to be new (no search, for large tables).
  void append(Value key, Value value) { std::get<Entries>(data_).emplace_back(std::move(key), std::move(value)); }
  const Value* find(const Value& key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  // One payload per kind (None and bools hold an integer): an analysis
  // holds tens of thousands of values, so each stays small.
  Kind kind_ = Kind::None;
  std::variant<std::int64_t, std::string, Items, Entries> data_;
};

// str() of a value: a text as itself, anything else as its literal.
std::string to_plain_text(const Value& v);

}  // namespace kivo::analysis
