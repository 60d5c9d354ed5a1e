#include "kivo_compiler/analysis/kvi_to_dict.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "kivo_compiler/analysis/function_listing.hpp"
#include "kivo_compiler/analysis/image_reader.hpp"
#include "kivo_compiler/analysis/pprint.hpp"
#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/envelope/bzip.hpp"
#include "kivo_compiler/envelope/crc.hpp"
#include "kivo_compiler/envelope/envelope.hpp"
#include "kivo_compiler/values/catalogue.hpp"
#include "kivo_compiler/values/hooks.hpp"
#include "kivo_compiler/values/type_codes.hpp"

namespace kivo::analysis {

namespace {

using envelope::Bytes;
using envelope::ByteView;

constexpr int HOOK_NONE = 255;
constexpr std::size_t TRAILER_LEN = 6;
// A sealed image of 64 KB is barely larger than that; anything far bigger
// is no image and is not read whole.
constexpr std::uintmax_t MAX_FILE_SIZE = 1 << 20;
// Tuples nest by pointing at each other; a chain this deep is no script's.
constexpr int MAX_TUPLE_DEPTH = 200;

constexpr int TC_BLOB_STRING = TC_STRING | TCM_BLOBOFS;
constexpr int TC_BLOB_TUPLE = TC_TUPLE | TCM_BLOBOFS;
constexpr int TC_BLOB_BYTE_LIST = TC_BYTE_LIST | TCM_BLOBOFS;

// Type words of the printed triples; functions and built-ins are decided
// before this table is consulted.
const char* type_word(int t) {
  switch (t) {
    case TC_NONE: return "None";
    case TC_INT: return "int";
    case TC_BLOB_STRING: return "blob-str";
    case TC_BOOL: return "bool";
    case TC_BLOB_TUPLE: return "tuple";
    case TC_ITER: return "iterator";
    case TC_BLOB_BYTE_LIST: return "blob-bytelist";
    default: return nullptr;
  }
}

[[noreturn]] void fail(const std::string& message) { throw KivoscriptException(message); }

std::string format(const char* fmt, long a, const std::string& b = {}) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf + b;
}

// "<type word> @ <offset>", the head of every blob reference.
std::string at_text(int type, long s) { return std::string(type_word(type)) + " @ " + std::to_string(s); }

const std::string UNKNOWN_CONTENT = "(\?\?\?)";

// Bytes 1-8, 11-31 and 127-255 mark a string as bytes; 0, tab, line feed and
// printable ASCII read as text.
bool is_yuck_ascii(std::uint8_t b) { return (b >= 1 && b <= 8) || (b >= 11 && b <= 31) || b >= 127; }

std::string ascii_text(ByteView b, const std::string& what) {
  for (std::uint8_t c : b)
    if (c >= 128) fail("malformed image: " + what + " is not ASCII");
  return std::string(b.begin(), b.end());
}

using Triple = std::array<std::uint8_t, 3>;

class Decoder {
 public:
  explicit Decoder(ByteView image) : img_(image), r_(image) {}

  Value run();

 private:
  ByteView img_;
  ImageReader r_;
  std::size_t d_off_ = 0;
  // The data blob's bytes not yet claimed by a decoded entry, by blob offset.
  std::vector<bool> claimed_;
  std::size_t unclaimed_count_ = 0;
  bool unclaimed(long s) const {
    return s >= 0 && static_cast<std::size_t>(s) < claimed_.size() && !claimed_[static_cast<std::size_t>(s)];
  }
  std::uint8_t blob_byte(long s) const { return img_[d_off_ + static_cast<std::size_t>(s)]; }
  std::map<long, Value> data_blob_;
  std::vector<std::string> names_;
  std::vector<Triple> const_triples_;
  std::map<long, std::string> function_starts_;  // later records win
  std::set<long> open_tuples_;
  int depth_ = 0;

  std::vector<std::string> read_names(std::size_t n_off, std::size_t g_off);
  Value decode_triple(Triple t);
  Value function_text(std::uint16_t v, const Triple& t);
  std::string blob_string(long s);
  void decode_tuple(long s);
  std::string blob_byte_list(long s);
  void claim(long from, long to_inclusive);
  Value list_functions(std::size_t code_start, std::size_t code_end, const Value& constants);
};

Value Decoder::run() {
  Value d = Value::dict();
  const std::uint16_t length = r_.u16(0, "length field");
  d.set(Value::str("length"), Value::integer(length));
  if (img_.size() != std::size_t{length} + 2)
    fail("length check failed: the length field says " + std::to_string(length) + " bytes follow it, but " +
         std::to_string(img_.size() - 2) + " do");

  std::size_t pos = 2;
  const std::uint8_t name_len = r_.u8(pos, "image name");
  d.set(Value::str("name"),
        Value::str(ascii_text(r_.bytes(pos + 1, name_len, "image name"), "the image name")));
  pos += 1 + name_len;

  const std::uint8_t hook_count = r_.u8(pos, "hook count");
  const ByteView hooks = r_.bytes(pos + 1, hook_count, "hooks table");
  pos += 1 + hook_count;

  const std::size_t c_off = r_.u16(pos, "constants table offset");
  const std::size_t n_off = r_.u16(pos + 2, "names table offset");
  const std::size_t g_off = r_.u16(pos + 4, "globals table offset");
  d_off_ = pos + 6;
  d.set(Value::str("c_off"), Value::integer(static_cast<std::int64_t>(c_off)));
  d.set(Value::str("n_off"), Value::integer(static_cast<std::int64_t>(n_off)));
  d.set(Value::str("g_off"), Value::integer(static_cast<std::int64_t>(g_off)));
  d.set(Value::str("d_off"), Value::integer(static_cast<std::int64_t>(d_off_)));

  if (c_off < d_off_ || c_off > img_.size())
    fail("malformed image: constants table offset " + std::to_string(c_off) + " lies outside the image body");
  claimed_.assign(c_off - d_off_, false);
  unclaimed_count_ = claimed_.size();

  names_ = read_names(n_off, g_off);
  Value::Items names;
  for (const auto& n : names_) names.push_back(Value::str(n));
  d.set(Value::str("names"), Value::list(std::move(names)));

  Value hook_map = Value::dict();
  for (std::size_t k = 0; k < hooks.size(); ++k) {
    const auto hook = hook_name(static_cast<int>(k));
    if (!hook) fail("malformed image: hook position " + std::to_string(k) + " has no hook id");
    const int entry = hooks[k];
    if (entry == HOOK_NONE) {
      hook_map.append(Value::str(*hook), Value());
    } else if (static_cast<std::size_t>(entry) < names_.size()) {
      hook_map.append(Value::str(*hook), Value::str(format("name %d (", entry, names_[entry] + ")")));
    } else {
      fail("malformed image: hook " + *hook + " refers to name " + std::to_string(entry) +
           ", but there are " + std::to_string(names_.size()) + " exported names");
    }
  }
  d.set(Value::str("hooks"), std::move(hook_map));

  const std::uint16_t const_count = r_.u16(c_off, "constants count");
  const ByteView table = r_.bytes(c_off + 2, 3u * const_count, "constants table");
  for (std::size_t k = 0; k < const_count; ++k)
    const_triples_.push_back({table[3 * k], table[3 * k + 1], table[3 * k + 2]});
  Value constants = Value::dict();
  for (std::size_t k = 0; k < const_count; ++k)
    constants.append(Value::integer(static_cast<std::int64_t>(k)), decode_triple(const_triples_[k]));
  const std::size_t const_end = c_off + 2 + 3u * const_count;
  if (const_end != n_off)
    fail("constants table check failed: the table ends at " + std::to_string(const_end) +
         ", but the names table starts at " + std::to_string(n_off));
  const bool misc = unclaimed_count_ != 0;

  const std::uint8_t global_count = r_.u8(g_off, "globals count");
  const ByteView gtable = r_.bytes(g_off + 1, 3u * global_count, "globals table");
  Value globals = Value::dict();
  for (std::size_t k = 0; k < global_count; ++k)
    globals.append(Value::integer(static_cast<std::int64_t>(k)),
                   decode_triple({gtable[3 * k], gtable[3 * k + 1], gtable[3 * k + 2]}));

  Value blob = Value::dict();
  for (auto& [s, content] : data_blob_) blob.append(Value::integer(s), std::move(content));
  if (misc) {
    Value rest = Value::dict();
    for (std::size_t s = 0; s < claimed_.size(); ++s)
      if (!claimed_[s])
        rest.append(Value::integer(static_cast<std::int64_t>(s)), Value::integer(img_[d_off_ + s]));
    blob.append(Value::str("misc"), std::move(rest));
  }
  d.set(Value::str("data_blob"), std::move(blob));

  const std::size_t code_start = g_off + 1 + 3u * global_count;
  if (code_start + TRAILER_LEN > img_.size())
    fail("malformed image: the globals table runs into the CRC trailer");
  std::size_t code_end = img_.size() - TRAILER_LEN;
  while (code_end > code_start && img_[code_end - 1] == 0) --code_end;
  const std::size_t padding = img_.size() - TRAILER_LEN - code_end;
  if (padding != 0) d.set(Value::str("padding"), Value::integer(static_cast<std::int64_t>(padding)));

  d.set(Value::str("functions"), list_functions(code_start, code_end, constants));
  d.set(Value::str("constants"), std::move(constants));
  d.set(Value::str("globals"), std::move(globals));

  const std::uint16_t crc = r_.u16(img_.size() - 2, "image CRC");
  char crc_text[16];
  std::snprintf(crc_text, sizeof crc_text, "0x%04x", crc);
  d.set(Value::str("crc"), Value::str(crc_text));
  const std::uint16_t computed = envelope::calc_crc(img_.first(img_.size() - 2));
  if (computed != crc) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "CRC check failed: the image holds 0x%04x, its bytes give 0x%04x", crc,
                  computed);
    fail(msg);
  }
  return d;
}

std::vector<std::string> Decoder::read_names(std::size_t n_off, std::size_t g_off) {
  std::size_t count = r_.u8(n_off, "names count");
  std::size_t list_start = n_off + 1;
  if (count == 2) {  // the 16-bit count form
    count = r_.u16(list_start, "names count");
    list_start += 2;
  }
  const ByteView offsets = r_.bytes(list_start, 2 * count, "names offset list");
  std::vector<std::string> names;
  names.reserve(count);
  std::size_t end = list_start;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = list_start + (offsets[2 * i] | (offsets[2 * i + 1] << 8));
    const std::uint8_t len = r_.u8(at, "exported name");
    names.push_back(ascii_text(r_.bytes(at + 1, len, "exported name"), "exported name " + std::to_string(i)));
    end = at + 1 + len;
  }
  if (end != g_off)
    fail("names table check failed: the names end at " + std::to_string(end) +
         ", but the globals table starts at " + std::to_string(g_off));
  return names;
}

void Decoder::claim(long from, long to_inclusive) {
  const long end = std::min(to_inclusive + 1, static_cast<long>(claimed_.size()));
  for (long s = std::max(from, 0L); s < end; ++s) {
    if (!claimed_[static_cast<std::size_t>(s)]) --unclaimed_count_;
    claimed_[static_cast<std::size_t>(s)] = true;
  }
}

Value Decoder::function_text(std::uint16_t v, const Triple& t) {
  std::size_t i = 0;
  while (i < const_triples_.size() && const_triples_[i] != t) ++i;
  if (i == const_triples_.size()) fail("Offset not found");
  std::string name, text;
  if (i < names_.size()) {
    name = names_[i];
    text = format("script-func @ %d (", v, name + ")");
  } else {
    name = text = format("ANONYMOUS @ %d", v);
  }
  function_starts_[v] = name;
  return Value::str(text);
}

Value Decoder::decode_triple(Triple t) {
  const int type = t[0];
  const std::uint16_t v = static_cast<std::uint16_t>(t[1] | (t[2] << 8));
  const long s = v >= 32768 ? long{v} - 65536 : long{v};
  if (type == TC_FUNC) return function_text(v, t);
  if (type == TC_CFUNC) {
    const auto builtin = lookup_builtin(static_cast<int>(v));
    if (!builtin) fail("malformed image: unknown built-in number " + std::to_string(v));
    return Value::str(format("built-in: %d (", v, builtin->name() + ")"));
  }
  switch (type) {
    case TC_NONE: return Value();
    case TC_INT: return Value::integer(s);
    case TC_BOOL: return Value::boolean(v != 0);
    case TC_BLOB_STRING: return Value::str(blob_string(s));
    case TC_BLOB_TUPLE: decode_tuple(s); return Value::str(at_text(type, s));
    case TC_BLOB_BYTE_LIST: return Value::str(blob_byte_list(s));
    default: {
      const char* word = type_word(type);
      return Value::str((word ? std::string(word) : "UNEXPECTED TYPE " + std::to_string(type)) + ": " +
                        std::to_string(s));
    }
  }
}

std::string Decoder::blob_string(long s) {
  if (unclaimed(s)) {
    const std::uint8_t n = blob_byte(s);
    // A native wrapper's string may run past the blob; it stays inside the
    // image or the image is malformed.
    const ByteView content = r_.bytes(d_off_ + static_cast<std::size_t>(s) + 1, n, "blob string");
    bool text = true;
    for (std::uint8_t b : content) text = text && !is_yuck_ascii(b);
    std::string raw(content.begin(), content.end());
    data_blob_[s] = text ? Value::str(std::move(raw)) : Value::bytes(std::move(raw));
    claim(s, s + n);
  }
  const auto it = data_blob_.find(s);
  if (it == data_blob_.end()) return at_text(TC_BLOB_STRING, s) + " " + UNKNOWN_CONTENT;
  return at_text(TC_BLOB_STRING, s) + " (" + repr(it->second) + ")";
}

void Decoder::decode_tuple(long s) {
  if (!unclaimed(s)) return;
  if (open_tuples_.count(s)) fail(format("malformed image: the tuple at blob offset %d contains itself", s));
  if (depth_ >= MAX_TUPLE_DEPTH)
    fail(format("malformed image: tuples nested more than %d deep", MAX_TUPLE_DEPTH));
  const std::uint8_t n = blob_byte(s);
  const ByteView record = r_.bytes(d_off_ + static_cast<std::size_t>(s) + 1, 3u * n, "blob tuple");
  open_tuples_.insert(s);
  ++depth_;
  Value::Items items;
  for (std::size_t k = 0; k < n; ++k)
    items.push_back(decode_triple({record[3 * k], record[3 * k + 1], record[3 * k + 2]}));
  --depth_;
  open_tuples_.erase(s);
  claim(s, s + 3 * long{n});
  data_blob_[s] = Value::tuple(std::move(items));
}

std::string Decoder::blob_byte_list(long s) {
  if (unclaimed(s)) {
    const std::uint8_t n = blob_byte(s);
    const ByteView content = r_.bytes(d_off_ + static_cast<std::size_t>(s) + 1, n, "blob byte list");
    Value::Items items;
    for (std::uint8_t b : content) items.push_back(Value::integer(b));
    data_blob_[s] = Value::list(std::move(items));
    claim(s, s + n);
  }
  // Claimed by a string of native code, or beyond 32 KB: nothing to show.
  const auto it = data_blob_.find(s);
  if (it == data_blob_.end()) return at_text(TC_BLOB_BYTE_LIST, s) + " " + UNKNOWN_CONTENT;
  return at_text(TC_BLOB_BYTE_LIST, s) + " " + repr(it->second);
}

Value Decoder::list_functions(std::size_t code_start, std::size_t code_end, const Value& constants) {
  std::map<int, std::string> constant_texts;
  for (const auto& [k, v] : constants.entries())
    constant_texts[static_cast<int>(k.as_int())] = to_plain_text(v);
  const ByteView code = img_.subspan(code_start, code_end - code_start);
  Value::Items functions;
  for (auto it = function_starts_.begin(); it != function_starts_.end(); ++it) {
    const auto next = std::next(it);
    const std::size_t start = static_cast<std::size_t>(it->first);
    const std::size_t stop =
        next == function_starts_.end() ? code.size() : static_cast<std::size_t>(next->first);
    if (start >= stop || stop > code.size())
      fail("malformed image: function " + it->second + " at segment offset " + std::to_string(start) +
           " lies outside the code (" + std::to_string(code.size()) + " bytes)");
    std::vector<std::string> lines;
    try {
      lines = list_function(code.subspan(start, stop - start), constant_texts);
    } catch (const KivoscriptException&) {
      throw;
    } catch (const std::exception& e) {
      fail("malformed image: function " + it->second + " cannot be listed: " + e.what());
    }
    Value::Items entry{Value::str(it->second + "():")};
    for (auto& line : lines) entry.push_back(Value::str(std::move(line)));
    functions.push_back(Value::list(std::move(entry)));
  }
  return Value::list(std::move(functions));
}

Bytes read_image_file(const std::filesystem::path& source) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(source, ec);
  if (ec) throw KivoscriptException::in_file("cannot read the image file: " + ec.message(), source.string());
  if (size > MAX_FILE_SIZE)
    throw KivoscriptException::in_file("not a .kvi image: the file is too large", source.string());
  std::ifstream in(source, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof())
    throw KivoscriptException::in_file(std::string("cannot read the image file: ") + std::strerror(errno),
                                       source.string());
  return data;
}

}  // namespace

Value image_to_dict(ByteView image) { return Decoder(image).run(); }

Value kvi_to_dict(const std::filesystem::path& source) {
  const Bytes sealed = read_image_file(source);
  Bytes image;
  try {
    image = envelope::open_image(sealed);
  } catch (const envelope::EnvelopeError& e) {
    throw KivoscriptException::in_file(
        std::string("not a .kvi image, or one made with another key: ") + e.what(), source.string());
  } catch (const std::invalid_argument& e) {  // the key setting
    throw KivoscriptException::in_file(e.what(), source.string());
  }
  try {
    return image_to_dict(image);
  } catch (const KivoscriptException& e) {
    throw KivoscriptException::in_file(e.message(), source.string());
  }
}

}  // namespace kivo::analysis
