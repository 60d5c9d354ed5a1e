/*
 * Makes the simulator's values from an image's triples. A constant is made on first use and kept
 * in constants_, with ready_ marking it as made; a global is made anew on each read. Every triple
 * goes through checked_value, where BlobCheck checks the blob records the triple reaches before
 * from_triple builds anything. Blob strings, byte lists and tuples are cached in blob_values_ by
 * offset and kind, so a later load of the same entry returns the value made the first time. A blob
 * error becomes a fault.
 */
#include "kivo_compiler/sim/program.hpp"

#include "kivo_compiler/isa/format.hpp"
#include "kivo_compiler/sim/builtins.hpp"
#include "kivo_compiler/sim/fault.hpp"
#include "kivo_compiler/isa/type_codes.hpp"

namespace kivo::sim {

namespace {

constexpr int BLOB_STRING = TC_STRING | TCM_BLOBOFS;
constexpr int BLOB_TUPLE = TC_TUPLE | TCM_BLOBOFS;
constexpr int BLOB_BYTE_LIST = TC_BYTE_LIST | TCM_BLOBOFS;

// Blob entries of different kinds at one offset stay apart.
long blob_key(int type, long s) { return s * 4 + (type == BLOB_STRING ? 0 : type == BLOB_TUPLE ? 1 : 2); }

}  // namespace

Program::Program(ImageTables tables)
    : t_(std::move(tables)), blob_check_(isa::Blob(t_.image, t_.d_off, t_.c_off)) {
  constants_.resize(t_.constants.size());
  ready_.resize(t_.constants.size(), false);
  // The map holds pointers into t_.functions, which stay valid only while that vector is not
  // resized.
  for (const auto& f : t_.functions) functions_.emplace(f.offset, &f);
}

std::span<const std::uint8_t> Program::blob_record(long s, isa::BlobKind kind) const {
  try {
    return blob_check_.blob().record(s, kind);
  } catch (const isa::BlobError& e) {
    fault(e.what());
  }
}

Value Program::blob_string(long s) {
  // The map slot is made first and erased again if the read throws, so a failed entry is read
  // again next time rather than cached empty.
  auto [it, fresh] = blob_values_.try_emplace(blob_key(BLOB_STRING, s));
  if (fresh) {
    try {
      const auto bytes = blob_record(s, isa::BlobKind::string);
      it->second = Value::str(std::string(bytes.begin(), bytes.end()), static_cast<int>(s));
    } catch (...) {
      blob_values_.erase(it);
      throw;
    }
  }
  return it->second;
}

Value Program::blob_byte_list(long s) {
  auto [it, fresh] = blob_values_.try_emplace(blob_key(BLOB_BYTE_LIST, s));
  if (fresh) {
    try {
      const auto bytes = blob_record(s, isa::BlobKind::byte_list);
      it->second = Value::constant_byte_list(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    } catch (...) {
      blob_values_.erase(it);
      throw;
    }
  }
  return it->second;
}

// Reached only through checked_value, so the recursion through from_triple
// stays within isa::MAX_VALUE_NESTING.
Value Program::blob_tuple(long s) {
  const long key = blob_key(BLOB_TUPLE, s);
  if (auto it = blob_values_.find(key); it != blob_values_.end()) return it->second;
  const auto record = blob_record(s, isa::BlobKind::tuple);
  std::vector<Value> items;
  // The record length over TRIPLE_LEN gives the item count: a record of 3 * TRIPLE_LEN bytes gives
  // items 0, 1 and 2.
  items.reserve(record.size() / isa::format::TRIPLE_LEN);
  for (std::size_t k = 0; k < record.size() / isa::format::TRIPLE_LEN; ++k)
    items.push_back(from_triple(isa::Blob::item(record, k)));
  // The tuple is cached only once every item is built, so a throw from an item leaves no entry for
  // it.
  return blob_values_.emplace(key, Value::tuple(std::move(items))).first->second;
}

// Every blob record the value reaches is checked (once per tuple) before
// any of it is made.
Value Program::checked_value(const Triple& t) {
  try {
    blob_check_.check(t);
  } catch (const isa::BlobError& e) {
    fault(e.what());
  }
  return from_triple(t);
}

Value Program::from_triple(const Triple& t) {
  switch (t.type) {
    case TC_NONE: return Value::none();
    case TC_INT: return Value::integer(t.as_signed());
    case TC_BOOL: return Value::boolean(t.value != 0);
    case TC_FUNC: return Value::function(t.value);
    case TC_CFUNC: return Value::builtin(t.value);
    case BLOB_STRING: return blob_string(t.as_signed());
    case BLOB_TUPLE: return blob_tuple(t.as_signed());
    case BLOB_BYTE_LIST: return blob_byte_list(t.as_signed());
    default: fault("malformed image: a value of type " + std::to_string(t.type));
  }
}

const Value& Program::load_constant(std::size_t i) {
  // This check also covers out-of-range indexes passed to constant(), because ready_ has the same
  // size as constants_.
  if (i >= constants_.size()) fault("constant index out of range");
  constants_[i] = checked_value(t_.constants[i]);
  ready_[i] = true;
  return constants_[i];
}

Value Program::global(std::size_t i) {
  if (i >= t_.globals.size()) fault("global index out of range");
  return checked_value(t_.globals[i]);
}

const Function& Program::function(std::uint16_t offset) {
  const auto it = functions_.find(offset);
  if (it == functions_.end()) fault("no function at segment offset " + std::to_string(offset));
  return *it->second;
}

std::optional<Value> Program::hook(int id) {
  // A negative id, an id past the hook table and an EMPTY_HOOK slot all mean no hook is
  // registered.
  if (id < 0 || static_cast<std::size_t>(id) >= t_.hooks.size() || t_.hooks[id] == isa::format::EMPTY_HOOK)
    return std::nullopt;
  return constant(t_.hooks[id]);
}

std::optional<Value> Program::exported(const std::string& name) {
  // Constant i carries exported name i, so a name's place in names is its constant's index; the
  // first match wins.
  for (std::size_t i = 0; i < t_.names.size(); ++i)
    if (t_.names[i] == name) return constant(i);
  return std::nullopt;
}

std::uint32_t Program::flash_address(int blob_offset) const {
  // Blob offsets count from d_off, so the flash address is the image's base address plus d_off
  // plus the offset.
  return static_cast<std::uint32_t>(isa::format::BASE_IMAGE_ADDR + t_.d_off + blob_offset);
}

std::string Program::function_name(std::uint16_t offset) const {
  if (auto it = functions_.find(offset); it != functions_.end()) return it->second->name;
  return "ANONYMOUS @ " + std::to_string(offset);
}

std::string Program::builtin_name(int number) const {
  const auto* b = builtin_info(number);
  return b ? std::string(b->name) : "#" + std::to_string(number);
}

}  // namespace kivo::sim
