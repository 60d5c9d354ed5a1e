/*
 * Converts node values to and from nlohmann::json. json_to_value recurses into arrays, checks the
 * 16-bit integer range, the item and byte limits and the range of text characters, and throws
 * std::invalid_argument with a plain message. value_to_json recurses into tuples and gives any
 * kind it does not name as its print form. Texts pass through the two helpers below, which map
 * each byte to one character of U+0000..U+00FF in UTF-8 and back, so a str holding any bytes can
 * travel as a JSON text.
 */
#include "kivo_compiler/sim/json_values.hpp"

#include <stdexcept>

namespace kivo::sim {

namespace {

// UTF-8 text to bytes, each character one byte.
std::string text_bytes(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // A two-byte UTF-8 sequence: lead 0xC3 with 0xA9 gives (0x03 << 6) | 0x29 = 0xE9, one byte.
      // Leads from 0xC4 up give code points from 0x100 and are refused.
      const unsigned cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
      if (cp > 0xFF) throw std::invalid_argument("a text may hold only characters U+0000 to U+00FF");
      out += static_cast<char>(cp);
    } else {
      // Three- and four-byte sequences, a stray continuation byte, and a two-byte lead at the very
      // end of the text all end here.
      throw std::invalid_argument("a text may hold only characters U+0000 to U+00FF");
    }
  }
  return out;
}

// The inverse of text_bytes: byte 0xE9 becomes 0xC0 | 3 = 0xC3 followed by 0x80 | 0x29 = 0xA9.
// Bytes below 0x80 are copied unchanged.
std::string utf8_of(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

Value json_to_value(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return Value();
    case nlohmann::json::value_t::boolean: return Value::boolean(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      // Unsigned numbers are checked only against the top of the range and signed ones only
      // against the bottom. The number is then read as int64 and narrowed.
      if (j.is_number_unsigned() ? j.get<std::uint64_t>() > 32767 : j.get<std::int64_t>() < -32768)
        throw std::invalid_argument("a number must fit 16 bits (-32768 to 32767), not " + j.dump());
      return Value::integer(static_cast<std::int32_t>(j.get<std::int64_t>()));
    }
    case nlohmann::json::value_t::string: {
      std::string b = text_bytes(j.get<std::string>());
      // The limit counts bytes after conversion. A text of 255 é characters passes, although its
      // UTF-8 is 510 bytes long.
      if (b.size() > MAX_ITEMS) throw std::invalid_argument("a text may hold at most 255 characters");
      return Value::str(std::move(b));
    }
    case nlohmann::json::value_t::array: {
      // The size is checked before any item is converted, so an oversized array fails without
      // recursing into it.
      if (j.size() > MAX_ITEMS) throw std::invalid_argument("a list may hold at most 255 items");
      std::vector<Value> items;
      for (const auto& e : j) items.push_back(json_to_value(e));
      return Value::tuple(std::move(items));
    }
    // Floating-point numbers, objects and any other JSON kind end here.
    default: throw std::invalid_argument("expected null, true, false, a whole number, a text or a list");
  }
}

nlohmann::json value_to_json(const Value& v, const Naming& names) {
  switch (v.kind()) {
    case Kind::None: return nullptr;
    // A Bool is held as a number; any non-zero value is written as true.
    case Kind::Bool: return v.num() != 0;
    case Kind::Int: return v.num();
    case Kind::Str: return utf8_of(v.str_bytes());
    case Kind::Tuple: {
      auto a = nlohmann::json::array();
      for (const auto& x : v.tuple_items()) a.push_back(value_to_json(x, names));
      return a;
    }
    case Kind::ByteList: {
      auto a = nlohmann::json::array();
      // Each item of a byte list is written as a plain JSON number.
      for (auto b : v.list_items()) a.push_back(b);
      return a;
    }
    default: return print_form(v, names);
  }
}

}  // namespace kivo::sim
