#include "kivo_compiler/analysis/kvi_to_dict.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kivo_compiler/analysis/decoded_image.hpp"
#include "kivo_compiler/analysis/function_listing.hpp"
#include "kivo_compiler/analysis/pprint.hpp"
#include "kivo_compiler/isa/format.hpp"
#include "kivo_compiler/isa/builtin_table.hpp"
#include "kivo_compiler/isa/hooks.hpp"
#include "kivo_compiler/isa/type_codes.hpp"

namespace kivo::analysis {

namespace {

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

// "<type word> @ <offset>", the head of every blob reference, with room
// for `more` characters after it.
std::string at_text(int type, long s, std::size_t more = 0) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, s).ptr;
  const std::string_view word = type_word(type);
  std::string text;
  text.reserve(word.size() + 3 + static_cast<std::size_t>(end - digits) + more);
  text += word;
  text += " @ ";
  text.append(digits, end);
  return text;
}

const std::string UNKNOWN_CONTENT = "(\?\?\?)";

// Renders the decoded image as the analyser's dictionary.
class Printer {
 public:
  explicit Printer(const DecodedImage& image)
      : img_(image), blob_values_(image.blob.size()), rendered_(image.blob.size(), 0) {}

  Value run();

 private:
  const DecodedImage& img_;
  // Rendered blob entries, by their position in the image's blob; sized
  // once, so that pointers to them stay valid.
  std::vector<Value> blob_values_;
  std::vector<std::uint8_t> rendered_;  // 1 once rendered

  Value triple_value(const Triple& t);
  // A constants or globals table: index to rendered value.
  Value table(const std::vector<Triple>& triples);
  Value blob_value(const BlobEntry& e);
  // The rendered blob entry at position k of the image's blob.
  const Value& blob_at(std::size_t k);
  Value functions(const Value& constants);
};

Value Printer::run() {
  Value d = Value::dict();
  d.append(Value::str("length"), Value::integer(img_.length));
  d.append(Value::str("name"), Value::str(img_.name));
  d.append(Value::str("c_off"), Value::integer(static_cast<std::int64_t>(img_.c_off)));
  d.append(Value::str("n_off"), Value::integer(static_cast<std::int64_t>(img_.n_off)));
  d.append(Value::str("g_off"), Value::integer(static_cast<std::int64_t>(img_.g_off)));
  d.append(Value::str("d_off"), Value::integer(static_cast<std::int64_t>(img_.d_off)));

  Value::Items names;
  names.reserve(img_.names.size());
  for (const auto& n : img_.names) names.push_back(Value::str(n));
  d.append(Value::str("names"), Value::list(std::move(names)));

  Value hook_map = Value::dict();
  for (std::size_t k = 0; k < img_.hooks.size(); ++k) {
    const int entry = img_.hooks[k];
    hook_map.append(Value::str(hook_name(static_cast<int>(k)).value_or("")),
                    entry == isa::format::EMPTY_HOOK
                        ? Value()
                        : Value::str("name " + std::to_string(entry) + " (" + img_.names[entry] + ")"));
  }
  d.append(Value::str("hooks"), std::move(hook_map));

  Value constants = table(img_.constants);
  Value globals = table(img_.globals);

  // Every entry was rendered while the tables were; the texts are moved,
  // not copied, into the blob's dictionary.
  Value::Entries blob_entries;
  blob_entries.reserve(img_.blob.size() + 1);
  for (std::size_t k = 0; k < img_.blob.size(); ++k) blob_at(k);  // tuples render their items' texts
  for (std::size_t k = 0; k < img_.blob.size(); ++k)
    blob_entries.emplace_back(Value::integer(img_.blob[k].first), std::move(blob_values_[k]));
  Value blob = Value::dict(std::move(blob_entries));
  if (img_.unused_blob) {
    Value::Entries rest;
    rest.reserve(img_.unused_blob->size());
    for (const auto& [s, byte] : *img_.unused_blob) rest.emplace_back(Value::integer(s), Value::integer(byte));
    blob.append(Value::str("misc"), Value::dict(std::move(rest)));
  }
  d.append(Value::str("data_blob"), std::move(blob));
  if (img_.padding != 0)
    d.append(Value::str("padding"), Value::integer(static_cast<std::int64_t>(img_.padding)));

  d.append(Value::str("functions"), functions(constants));
  d.append(Value::str("constants"), std::move(constants));
  d.append(Value::str("globals"), std::move(globals));

  char crc_text[16];
  std::snprintf(crc_text, sizeof crc_text, "0x%04x", img_.crc);
  d.append(Value::str("crc"), Value::str(crc_text));
  return d;
}

Value Printer::table(const std::vector<Triple>& triples) {
  Value::Entries entries;
  entries.reserve(triples.size());
  for (std::size_t k = 0; k < triples.size(); ++k)
    entries.emplace_back(Value::integer(static_cast<std::int64_t>(k)), triple_value(triples[k]));
  return Value::dict(std::move(entries));
}

Value Printer::blob_value(const BlobEntry& e) {
  if (const auto* s = std::get_if<BlobString>(&e)) return s->text ? Value::str(s->bytes) : Value::bytes(s->bytes);
  if (const auto* l = std::get_if<BlobByteList>(&e)) {
    Value::Items items;
    items.reserve(l->bytes.size());
    for (std::uint8_t b : l->bytes) items.push_back(Value::integer(b));
    return Value::list(std::move(items));
  }
  Value::Items items;
  for (const Triple& t : std::get<BlobTuple>(e).items) items.push_back(triple_value(t));
  return Value::tuple(std::move(items));
}

const Value& Printer::blob_at(std::size_t k) {
  if (!rendered_[k]) {
    // A tuple's items never lead back to it (the decoder refuses such
    // images), so this recursion ends.
    blob_values_[k] = blob_value(img_.blob[k].second);
    rendered_[k] = 1;
  }
  return blob_values_[k];
}

Value Printer::triple_value(const Triple& t) {
  const std::uint16_t v = t.value;
  const long s = t.as_signed();
  if (t.type == TC_FUNC) {
    const Function* f = img_.function_at(v);
    if (f && f->exported) return Value::str("script-func @ " + std::to_string(v) + " (" + f->name + ")");
    return Value::str("ANONYMOUS @ " + std::to_string(v));
  }
  if (t.type == TC_CFUNC)
    return Value::str("built-in: " + std::to_string(v) + " (" + std::string(builtin_row(v)->name) + ")");
  switch (t.type) {
    case TC_NONE: return Value();
    case TC_INT: return Value::integer(s);
    case TC_BOOL: return Value::boolean(v != 0);
    case TC_BLOB_STRING:
    case TC_BLOB_BYTE_LIST: {
      // A text or byte list read where a tuple lies has no content of its
      // own; rendering the tuple there could lead back to this very item.
      const std::size_t k = img_.blob_index(s);
      const Value* content =
          k == img_.blob.size() || std::holds_alternative<BlobTuple>(img_.blob[k].second) ? nullptr : &blob_at(k);
      // One text, made with room for the content's literal: every constant
      // of a large image has one.
      std::string text = at_text(t.type, s, content ? content->text().size() + 8 : 0);
      if (!content) return Value::str(text + " " + UNKNOWN_CONTENT);
      if (t.type == TC_BLOB_STRING) {
        text += " (";
        append_repr(text, *content);
        text += ')';
      } else {
        text += ' ';
        append_repr(text, *content);
      }
      return Value::str(std::move(text));
    }
    case TC_BLOB_TUPLE: return Value::str(at_text(t.type, s));
    default: {
      const char* word = type_word(t.type);
      return Value::str((word ? std::string(word) : "UNEXPECTED TYPE " + std::to_string(t.type)) + ": " +
                        std::to_string(s));
    }
  }
}

Value Printer::functions(const Value& constants) {
  // Constant k's text at index k (the constants come in index order): the
  // texts themselves, or the literals of values that are no text, kept
  // here in a vector reserved for all of them, so that none moves.
  const Value::Entries& entries = constants.entries();
  const auto literals = static_cast<std::size_t>(std::count_if(
      entries.begin(), entries.end(), [](const auto& e) { return !e.second.is(Value::Kind::Str); }));
  std::vector<std::string> kept;
  kept.reserve(literals);
  std::vector<std::string_view> constant_texts;
  constant_texts.reserve(entries.size());
  for (const auto& [k, v] : entries)
    constant_texts.push_back(v.is(Value::Kind::Str) ? std::string_view(v.text()) : kept.emplace_back(repr(v)));
  Value::Items out;
  out.reserve(img_.functions.size());
  for (const Function& f : img_.functions) {
    std::vector<std::string> lines = list_function(f.bytes, constant_texts);
    Value::Items entry;
    entry.reserve(lines.size() + 1);
    entry.push_back(Value::str(f.name + "():"));
    for (auto& line : lines) entry.push_back(Value::str(std::move(line)));
    out.push_back(Value::list(std::move(entry)));
  }
  return Value::list(std::move(out));
}

}  // namespace

Value image_to_dict(const DecodedImage& image) { return Printer(image).run(); }

Value image_to_dict(envelope::ByteView image) { return image_to_dict(decode_image(image)); }

Value kvi_to_dict(const std::filesystem::path& source) { return image_to_dict(read_image(source)); }

}  // namespace kivo::analysis
