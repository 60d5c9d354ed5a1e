// The image's bytes: function segment, data blob, constants, names and
// globals tables, in the order the node reads them.
#include <algorithm>
#include <optional>
#include <string>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/image/kvi_generator.hpp"
#include "kivo_compiler/image/unknown_name.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/native/c_compiler.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "kivo_compiler/values/cast.hpp"
#include "kivo_compiler/values/catalogue.hpp"
#include "kivo_compiler/values/display.hpp"

namespace kivo {
namespace {

// One message shared by every 16-bit overflow in the layout, worded like compute_kvi's own.
const char* const TOO_LARGE = "image too large to fit in kvi file";

// Little-endian 16-bit write; only the low 16 bits of v are kept.
void put16(Bytes& out, long v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// A value entry is three bytes: a type code, then a little-endian 16-bit operand. triple(5,
// 0x0102) gives 05 02 01.
Bytes triple(int type, long value) {
  Bytes t{static_cast<std::uint8_t>(type)};
  put16(t, value);
  return t;
}

// Counts are stored in one byte, so 256 or more entries stop the build with a message naming the
// table.
std::uint8_t count_byte(size_t n, const std::string& what) {
  if (n > 255)
    throw KivoscriptException(what + " has " + std::to_string(n) + " entries; at most 255 fit");
  return static_cast<std::uint8_t>(n);
}

// The names node code can read: the node's built-ins, the script's
// functions and its module-level values.
std::vector<std::string> known_names(const KivoCompiler& comp) {
  // Used only to describe an unknown name; order is catalogue entries, then the loader's
  // functions, then its globals.
  std::vector<std::string> names;
  for (const auto& entry : C_FUNCS()) names.push_back(entry->name());
  for (const auto& [name, function] : comp.function_dict) names.push_back(name);
  for (const auto& [name, value] : comp.global_variables) names.push_back(name);
  return names;
}

// The compile-time value an item or constant stands for; objects the node
// has no type for are refused.
ValuePtr as_value(const AnyValue& v) {
  if (v.is_value()) return v.value();
  // A non-value object is converted with cast; if that still gives no value, the object has no
  // node type and the build stops.
  AnyValue cast_value = cast(v.object());
  if (!cast_value.is_value())
    throw KivoscriptException("value " + v.describe() + " cannot be stored in the image");
  return cast_value.value();
}

// The plain value a blob entry is found by, or null for values that have
// no blob entry of their own.
py::Ref blob_key(const ValuePtr& v) {
  // CString is tested first because it is also a KivoString; its entry is found by symbol, so it
  // gets no value key.
  if (std::dynamic_pointer_cast<CString>(v)) return {};
  if (std::dynamic_pointer_cast<KivoString>(v) || std::dynamic_pointer_cast<KivoTuple>(v) ||
      std::dynamic_pointer_cast<KivoByteList>(v))
    return v->value();
  return {};
}

std::string ascii_of(const ValuePtr& s, const std::string& what) {
  // Callers pass only KivoString values; bytes values skip the ASCII test because they may hold
  // any byte.
  auto str = std::dynamic_pointer_cast<KivoString>(s);
  std::string data = str->data();
  if (!str->is_bytes())
    for (unsigned char c : data)
      if (c > 127) throw KivoscriptException(what + " " + short_repr(s->value()) + " is not ASCII");
  return data;
}

// Blob entries are shared only between constants the node cannot tell
// apart: (False, 1) and (0, True) compare equal in the interpreter but are
// stored with different type codes.
bool same_constant(PyObject* a, PyObject* b) {
  // The exact type test is what keeps True apart from 1 and False from 0.
  if (Py_TYPE(a) != Py_TYPE(b)) return false;
  // Sequences are compared item by item under the same rule, so ((1,),) and ((True,),) stay apart.
  if (PyTuple_Check(a) || PyList_Check(a)) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(a);
    if (n != PySequence_Fast_GET_SIZE(b)) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!same_constant(PySequence_Fast_GET_ITEM(a, i), PySequence_Fast_GET_ITEM(b, i)))
        return false;
    return true;
  }
  const int eq = PyObject_RichCompareBool(a, b, Py_EQ);
  // An interpreter error raised by the comparison becomes a C++ exception.
  if (eq < 0) py::throw_error();
  return eq != 0;
}

// The index key of a plain value: its exact type and content, so that two
// values share a key exactly when same_constant() holds for them. Nothing
// for values of other types (or a text the codec refuses); those are
// compared one by one.
bool append_constant_key(std::string& key, PyObject* v) {
  // Sized parts are tag, length, colon and raw bytes, so ("ab", "c") keys as s2:abs1:c while ("a",
  // "bc") keys as s1:as2:bc.
  auto append_sized = [&key](char tag, const char* data, std::size_t n) {
    key += tag;
    key += std::to_string(n);
    key += ':';
    key.append(data, n);
  };
  if (v == Py_None) {
    key += 'N';
  } else if (v == Py_True || v == Py_False) {
    // Booleans get their own tags, so True keys as T while 1 keys as i1;.
    key += v == Py_True ? 'T' : 'F';
  } else if (PyLong_CheckExact(v)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    // An integer beyond 64 bits has no key and falls back to one-by-one comparison.
    if (overflow != 0) return false;
    if (n == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    // The closing ';' keeps i1; followed by i2; from reading like i12;.
    key += 'i';
    key += std::to_string(n);
    key += ';';
  } else if (PyUnicode_CheckExact(v)) {
    Py_ssize_t n = 0;
    // A text that cannot be encoded as UTF-8, such as one with a lone surrogate, gets no key; the
    // pending error is cleared.
    const char* data = PyUnicode_AsUTF8AndSize(v, &n);
    if (!data) {
      PyErr_Clear();
      return false;
    }
    append_sized('s', data, static_cast<std::size_t>(n));
  } else if (PyBytes_CheckExact(v)) {
    append_sized('b', PyBytes_AS_STRING(v), static_cast<std::size_t>(PyBytes_GET_SIZE(v)));
  } else if (PyTuple_CheckExact(v) || PyList_CheckExact(v)) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
    // The prefix gives the type and item count: (1, 'a') keys as t2:i1;s1:a.
    key += PyTuple_CheckExact(v) ? 't' : 'l';
    key += std::to_string(n);
    key += ':';
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!append_constant_key(key, PySequence_Fast_GET_ITEM(v, i))) return false;
  } else {
    // Subclasses fail the exact-type tests and land here too, so they are compared one by one.
    return false;
  }
  return true;
}

std::optional<std::string> constant_key(PyObject* v) {
  std::string key;
  if (!append_constant_key(key, v)) return std::nullopt;
  return key;
}

// True when every byte is in 32..126; an empty text counts as printable.
bool printable(const std::string& data) {
  return std::all_of(data.begin(), data.end(),
                     [](unsigned char c) { return c >= 32 && c <= 126; });
}

// Type byte of a value that lives in the data blob.
int blob_type(const ValuePtr& v) {
  if (std::dynamic_pointer_cast<KivoByteList>(v)) return TC_BYTE_LIST | TCM_BLOBOFS;
  if (std::dynamic_pointer_cast<KivoTuple>(v)) return TC_TUPLE | TCM_BLOBOFS;
  // CStrings and texts both get the text type code.
  return TC_STRING | TCM_BLOBOFS;
}

bool is_long_bytes(const ValuePtr& v) {
  auto s = std::dynamic_pointer_cast<KivoString>(v);
  // Only bytes values longer than 255 qualify, which is more than the single length byte written
  // in _add_to_blob can hold; CStrings are excluded.
  return s && !std::dynamic_pointer_cast<CString>(v) && s->is_bytes() && s->data().size() > 255;
}

}  // namespace

Bytes KviGenerator::_create_function_segment() {
  Bytes segment;
  function_offsets.clear();
  function_sizes.clear();
  // function_names is a sorted set, so functions are laid out in name order; each offset is
  // recorded before its code is appended.
  for (const auto& name : function_names) {
    // The check runs before appending, so only a function's start must fit 16 bits; the last
    // function may extend past offset 65535.
    if (segment.size() > 0xFFFF)
      throw KivoscriptException(std::string(TOO_LARGE) + ": function " + printable_name(name) +
                                "() starts beyond offset 65535 of the function segment");
    auto f = script_function(name);
    const auto code = f->compile();
    function_offsets[name] = static_cast<long>(segment.size());
    function_sizes[name] = static_cast<long>(code.size());
    segment.insert(segment.end(), code.begin(), code.end());
  }
  return segment;
}

const KviGenerator::BlobIndex& KviGenerator::blob_index() const {
  BlobIndex& ix = blob_index_;
  // The index catches up lazily: only entries added since the last call are indexed, which is why
  // clear_blob_values must reset it as well.
  for (; ix.indexed < blob_values.size(); ++ix.indexed) {
    const BlobValue& e = blob_values[ix.indexed];
    // try_emplace keeps the first entry for a repeated key, so lookups return the earliest offset.
    ix.by_offset.try_emplace(e.offset, ix.indexed);
    if (!e.symbol.empty()) {
      ix.by_symbol.try_emplace(e.symbol, e.offset);
    } else if (auto key = constant_key(e.value.get())) {
      ix.by_value.try_emplace(std::move(*key), e.offset);
    } else {
      ix.unkeyed.push_back(ix.indexed);
    }
  }
  return ix;
}

void KviGenerator::clear_blob_values() {
  blob_values.clear();
  blob_index_ = BlobIndex{};
}

std::optional<long> KviGenerator::_get_blob_offset(const AnyValue& value) const {
  const BlobIndex& ix = blob_index();
  if (auto cs = value.as<CString>()) {
    // A CString without a symbol has no blob entry of its own.
    if (cs->symbol().empty()) return std::nullopt;
    auto it = ix.by_symbol.find(cs->symbol());
    if (it == ix.by_symbol.end()) return std::nullopt;
    return it->second;
  }
  // A wrapped value is reduced to its blob key and a raw object is used as it stands; a null key
  // means the value has no entry.
  py::Ref key = value.is_value() ? blob_key(value.value()) : value.object();
  if (!key) return std::nullopt;
  if (auto k = constant_key(key.get())) {
    auto it = ix.by_value.find(*k);
    if (it == ix.by_value.end()) return std::nullopt;
    return it->second;
  }
  // Unkeyed entries are scanned in insertion order, so the first equal entry wins, as in the maps.
  for (std::size_t i : ix.unkeyed)
    if (same_constant(blob_values[i].value.get(), key.get())) return blob_values[i].offset;
  return std::nullopt;
}

std::optional<long> KviGenerator::_get_blob_entry_size(const AnyValue& value,
                                                       long blob_size) const {
  const auto offset = _get_blob_offset(value);
  if (!offset) return std::nullopt;
  const BlobIndex& ix = blob_index();
  auto it = ix.by_offset.find(*offset);
  if (it == ix.by_offset.end()) return std::nullopt;
  const std::size_t i = it->second;
  // An entry's size is the distance to the next recorded entry, or to blob_size for the last one:
  // offsets 10 and 25 give 15.
  const long next = i + 1 < blob_values.size() ? blob_values[i + 1].offset : blob_size;
  return next - *offset;
}

Bytes KviGenerator::_add_to_blob(const AnyValue& constant, long blob_offset, bool replaced) {
  ValuePtr v = as_value(constant);
  py::Ref key = blob_key(v);
  if (!key) return {};
  // An unreplaced value already in the blob is shared and adds no bytes. A replaced value always
  // gets its own entry, so its offset does not depend on other constants.
  if (!replaced && _get_blob_offset(AnyValue(key))) return {};

  Bytes entry;
  if (std::dynamic_pointer_cast<KivoString>(v)) {
    const std::string data = ascii_of(v, "text constant");
    const long length = static_cast<long>(data.size());
    long pad = 0;
    // Non-printable, even-length texts of 20 bytes or more get 0 to 3 zero bytes so their data
    // starts on a 4-byte boundary. At address 4k+2 the pad is 1, the length byte sits at 4k+3 and
    // the data at 4k+4.
    if (!replaced && length % 2 == 0 && length >= MIN_CALLABLE_C_LEN && !printable(data))
      pad = 3 - ((BASE_IMAGE_ADDR + blob_addr + blob_offset) % 4);
    entry.assign(static_cast<size_t>(pad), 0);
    // The length byte saturates at 255 while every data byte is still written. The recorded offset
    // points at the length byte, after the padding.
    entry.push_back(static_cast<std::uint8_t>(std::min(length, 255L)));
    entry.insert(entry.end(), data.begin(), data.end());
    // A replaced text shorter than 30 bytes is zero-filled to 30 data bytes, so any replacement up
    // to that length gives the same layout.
    if (replaced && length < CRC_STRING_PAD_LEN) entry.resize(entry.size() + (CRC_STRING_PAD_LEN - length), 0);
    blob_values.push_back({key, "", blob_offset + pad});
  } else if (auto list = std::dynamic_pointer_cast<KivoByteList>(v)) {
    const auto items = list->items();
    entry.push_back(count_byte(items.size(), "byte list " + short_repr(key)));
    for (const py::Ref& item : items) {
      long b = -1;
      // Items may be integers other than booleans, or one-character texts whose code point is
      // used; anything outside 0..255 is refused.
      if (PyLong_Check(item.get()) && !PyBool_Check(item.get())) {
        b = PyLong_AsLong(item.get());
        if (b == -1 && PyErr_Occurred()) PyErr_Clear();
      } else if (PyUnicode_Check(item.get()) && PyUnicode_GetLength(item.get()) == 1) {
        b = PyUnicode_ReadChar(item.get(), 0);
      }
      if (b < 0 || b > 255)
        throw KivoscriptException("byte list " + short_repr(key) + " holds " + short_repr(item) +
                                  ", which is not a byte (0 to 255)");
      entry.push_back(static_cast<std::uint8_t>(b));
    }
    blob_values.push_back({key, "", blob_offset});
  } else {
    auto tuple = std::dynamic_pointer_cast<KivoTuple>(v);
    const auto items = tuple->items();
    long running = blob_offset;
    for (const py::Ref& item : items) {
      // Function items get no blob entry; they are encoded inline as function triples below.
      if (PyFunction_Check(item.get())) continue;
      // Items are added first, each at the running offset, so nested texts and tuples come before
      // the tuple's own record; an item already in the blob adds nothing.
      Bytes part = _add_to_blob(AnyValue(as_value(AnyValue(item))), running);
      running += static_cast<long>(part.size());
      entry.insert(entry.end(), part.begin(), part.end());
    }
    // The tuple's offset is taken after its items. Its record is a count byte plus one triple per
    // item, so (1, 'a') takes 1 + 2 × 3 = 7 bytes.
    blob_values.push_back({key, "", running});
    entry.push_back(count_byte(items.size(), "tuple " + short_repr(key)));
    for (const py::Ref& item : items) {
      Bytes t = _const_to_kivo_type(AnyValue(item));
      entry.insert(entry.end(), t.begin(), t.end());
    }
  }
  return entry;
}

Bytes KviGenerator::_const_to_kivo_type(const AnyValue& constant) const {
  auto blob_triple = [&](int type, const AnyValue& v) {
    const auto offset = _get_blob_offset(v);
    if (!offset) throw InternalError("no data blob entry for " + v.describe());
    if (*offset < 0 || *offset > 0xFFFF) throw KivoscriptException(TOO_LARGE);
    return triple(type, *offset);
  };
  auto function_triple = [&](const std::string& name) {
    auto it = function_offsets.find(name);
    if (it == function_offsets.end()) throw InternalError("function " + name + "() has no code");
    return triple(TC_FUNC, it->second);
  };

  // Raw functions are resolved through the loader's reference lookup first, and by their __name__
  // otherwise.
  if (constant.is_object() && PyFunction_Check(constant.object().get())) {
    auto known = comp.function_reference_lookup.find(constant.object().get());
    if (known != comp.function_reference_lookup.end()) return function_triple(known->second->name);
    return function_triple(py::str(py::attr(constant.object(), "__name__")));
  }
  ValuePtr v = as_value(constant);
  if (std::dynamic_pointer_cast<KivoNone>(v)) return triple(TC_NONE, 0);
  // Integers keep their low 16 bits: -1 is stored as 0xFFFF and 70000 as 4464.
  if (auto i = std::dynamic_pointer_cast<KivoInt>(v)) return triple(TC_INT, i->number() & 0xFFFF);
  if (std::dynamic_pointer_cast<CString>(v) || std::dynamic_pointer_cast<KivoString>(v))
    return blob_triple(TC_STRING | TCM_BLOBOFS, AnyValue(v));
  if (std::dynamic_pointer_cast<KivoByteList>(v))
    return blob_triple(TC_BYTE_LIST | TCM_BLOBOFS, AnyValue(v));
  if (auto f = std::dynamic_pointer_cast<KivoFunc>(v)) {
    if (function_offsets.count(f->name)) return function_triple(f->name);
    // Bound under another name only (an alias): find it by identity.
    for (const auto& name : function_names)
      if (script_function(name) == f) return function_triple(name);
    return function_triple(f->name);
  }
  if (auto c = std::dynamic_pointer_cast<KivoCFunc>(v)) return triple(TC_CFUNC, c->func_num());
  if (auto b = std::dynamic_pointer_cast<KivoBool>(v)) return triple(TC_BOOL, b->truth() ? 1 : 0);
  if (std::dynamic_pointer_cast<KivoTuple>(v)) return blob_triple(TC_TUPLE | TCM_BLOBOFS, AnyValue(v));
  if (std::dynamic_pointer_cast<KivoUndefined>(v)) return triple(0, 0);
  throw KivoscriptException("value " + v->describe() + " cannot be stored in the image");
}

std::pair<long, std::vector<std::pair<Bytes, bool>>> KviGenerator::_calc_data_blob(
    std::vector<ReplacePair>& replace) {
  std::vector<std::pair<Bytes, bool>> chunks;
  long length = 0;
  clear_blob_values();
  replaced_offsets_.clear();

  // Native code goes first, compiled for its final flash address. Each wrapper is recorded one
  // byte below its address, relative to the blob start, so a wrapper 9 bytes into the blob gets
  // offset 8.
  for (const auto& c_import : c_compilers_) {
    auto [addresses, code] = c_import->compile(BASE_IMAGE_ADDR + blob_addr, length);
    for (const auto& [name, address] : addresses) {
      const long offset = static_cast<long>(address) - blob_addr - BASE_IMAGE_ADDR - 1;
      // A wrapper at the blob's first byte would need offset -1, which cannot be stored.
      if (offset < 0)
        throw KivoscriptException("native wrapper _wrapped_" + name +
                                  " starts at the first byte of the data blob");
      blob_values.push_back({{}, "_wrapped_" + name, offset});
    }
    length += static_cast<long>(code.size());
    chunks.emplace_back(Bytes(code.begin(), code.end()), true);
  }

  std::vector<std::string> keys, long_bytes;
  // Long bytes values are moved to the end of the blob; all other keys keep the map's order.
  for (const auto& [key, value] : constants) (is_long_bytes(value) ? long_bytes : keys).push_back(key);
  keys.insert(keys.end(), long_bytes.begin(), long_bytes.end());

  for (const auto& key : keys) {
    ValuePtr value = constants.at(key);
    // A constant still undefined at this point is an unknown name. The message comes from
    // describe_unknown_name over every known name and is placed at the name's first use.
    if (auto undefined = std::dynamic_pointer_cast<KivoUndefined>(value)) {
      const image::UnknownName unknown = image::describe_unknown_name(printable_name(key), known_names(comp));
      auto f = std::dynamic_pointer_cast<KivoFunc>(undefined->function());
      KivoscriptException e = f ? KivoscriptException::in_function(unknown.message, f->text(), f->name)
                                : KivoscriptException(unknown.message);
      if (unknown.note) e.note(*unknown.note);
      place_at_first_use(e, key, f);
      throw e;
    }
    bool replaced = false;
    // Blob values are matched by their plain value, and integers, booleans and None by
    // replaceable_value; no other constant can be replaced.
    if (py::Ref plain = blob_key(value) ? blob_key(value) : replaceable_value(value)) {
      const int pair = match_replacement(replace, plain);
      if (pair >= 0) {
        value = as_value(AnyValue(replace[static_cast<size_t>(pair)].new_value));
        replaced = true;
      }
    }
    Bytes chunk;
    try {
      chunk = _add_to_blob(AnyValue(value), length, replaced);
    } catch (KivoscriptException& e) {
      place_at_first_use(e, key);  // a value the node cannot store: where it is used
      throw;
    }
    // The replaced entry's offset is kept by key, so _create_constants and _create_globals can
    // point at this entry and not at a shared one.
    if (replaced && blob_key(value)) replaced_offsets_[key] = blob_values.back().offset;
    length += static_cast<long>(chunk.size());
    // Values with no blob entry, or ones already present, give an empty chunk and are skipped;
    // replaced chunks are kept out of the CRC.
    if (!chunk.empty()) chunks.emplace_back(std::move(chunk), !replaced);
  }
  check_all_replaced(replace);
  return {length, chunks};
}

py::Ref KviGenerator::replaceable_value(const ValuePtr& value) const {
  if (std::dynamic_pointer_cast<KivoInt>(value) || std::dynamic_pointer_cast<KivoBool>(value) ||
      std::dynamic_pointer_cast<KivoNone>(value))
    return value->value();
  return {};
}

std::pair<long, std::vector<std::pair<Bytes, bool>>> KviGenerator::_create_constants(
    std::vector<ReplacePair>& replace) {
  std::vector<std::pair<Bytes, bool>> chunks;
  Bytes count;
  // The table is a 16-bit count followed by one triple per constant in constant_order, which the
  // returned length mirrors.
  put16(count, static_cast<long>(constant_order.size()));
  chunks.emplace_back(count, true);
  for (const auto& key : constant_order) {
    ValuePtr value = constants.at(key);
    py::Ref plain = blob_key(value) ? blob_key(value) : replaceable_value(value);
    const int pair = plain ? find_replacement(replace, plain) : -1;
    if (pair < 0) {
      try {
        chunks.emplace_back(_const_to_kivo_type(AnyValue(value)), true);
      } catch (KivoscriptException& e) {
        place_at_first_use(e, key);
        throw;
      }
      continue;
    }
    ValuePtr replacement = as_value(AnyValue(replace[static_cast<size_t>(pair)].new_value));
    auto own = replaced_offsets_.find(key);
    // A replaced blob value points at its own entry from _calc_data_blob, and any other
    // replacement is encoded inline; both kinds of triple are kept out of the CRC.
    if (own != replaced_offsets_.end() && blob_key(replacement)) {
      chunks.emplace_back(triple(blob_type(replacement), own->second), false);
    } else {
      chunks.emplace_back(_const_to_kivo_type(AnyValue(replacement)), false);
    }
  }
  // The length is 2 + 3n: 4 constants give 14 bytes.
  return {2 + 3 * static_cast<long>(constant_order.size()), chunks};
}

Bytes KviGenerator::_calc_names_table() const {
  // api is a sorted set, so names are written in sorted order.
  std::vector<std::string> names(api.begin(), api.end());
  Bytes table;
  if (names.size() == 2) {
    table = {2, 2, 0};
  } else {
    table.push_back(count_byte(names.size(), "the exported names table"));
  }
  // Offsets are counted from the first 16-bit entry, so the strings start 2n bytes in, and each
  // string adds its length byte plus its characters: names a, bc and d give offsets 6, 8 and 11.
  long offset = 2 * static_cast<long>(names.size());
  Bytes strings;
  for (const auto& name : names) {
    for (unsigned char c : name)
      if (c > 127) throw KivoscriptException("exported name " + name + " is not ASCII");
    if (name.size() > 255)
      throw KivoscriptException("exported name " + name + " is longer than 255 characters");
    put16(table, offset);
    strings.push_back(static_cast<std::uint8_t>(name.size()));
    strings.insert(strings.end(), name.begin(), name.end());
    offset += 1 + static_cast<long>(name.size());
  }
  table.insert(table.end(), strings.begin(), strings.end());
  return table;
}

Bytes KviGenerator::_create_globals() const {
  // Globals are written in OrderedMap order, one triple each, after a one-byte count.
  Bytes table{count_byte(globals.size(), "the globals table")};
  for (const auto& [name, value] : globals) {
    ValuePtr v = value.value();
    Bytes t;
    if (std::dynamic_pointer_cast<KivoUndefined>(v)) {
      t = triple(0, 0);
    } else if (blob_key(v) && !_get_blob_offset(value)) {
      // Its initial value was replaced: the global follows the replacement.
      auto own = replaced_offsets_.find(py::repr(v->value()));
      if (own == replaced_offsets_.end())
        throw InternalError("global " + name + " has no data blob entry");
      t = triple(blob_type(v), own->second);
    } else {
      t = _const_to_kivo_type(value);
    }
    table.insert(table.end(), t.begin(), t.end());
  }
  return table;
}

}  // namespace kivo
