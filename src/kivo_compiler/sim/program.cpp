#include "kivo_compiler/sim/program.hpp"

#include "kivo_compiler/sim/builtins.hpp"
#include "kivo_compiler/sim/fault.hpp"
#include "kivo_compiler/values/type_codes.hpp"

namespace kivo::sim {

namespace {

constexpr int BLOB_STRING = TC_STRING | TCM_BLOBOFS;
constexpr int BLOB_TUPLE = TC_TUPLE | TCM_BLOBOFS;
constexpr int BLOB_BYTE_LIST = TC_BYTE_LIST | TCM_BLOBOFS;
// Image tuples point at each other; no script nests them this deep.
constexpr int MAX_TUPLE_DEPTH = 64;

std::uint16_t value_of(const Triple& t) { return static_cast<std::uint16_t>(t[1] | (t[2] << 8)); }
long signed_value(const Triple& t) {
  const long v = value_of(t);
  return v >= 32768 ? v - 65536 : v;
}

// Blob entries of different kinds at one offset stay apart.
long blob_key(int type, long s) { return s * 4 + (type == BLOB_STRING ? 0 : type == BLOB_TUPLE ? 1 : 2); }

}  // namespace

Program::Program(ImageTables tables) : t_(std::move(tables)) {
  if (t_.code_start <= t_.code_end && t_.code_end <= t_.image.size())
    segment_ = t_.image.subspan(t_.code_start, t_.code_end - t_.code_start);
  constants_.resize(t_.constants.size());
  std::set<long> seen;
  for (const auto& c : t_.constants) collect_starts(c, seen, 0);
  for (const auto& g : t_.globals) collect_starts(g, seen, 0);
}

void Program::collect_starts(const Triple& t, std::set<long>& seen_tuples, int depth) {
  if (t[0] == TC_FUNC) {
    const std::uint16_t v = value_of(t);
    starts_.insert(v);
    if (!start_names_.count(v)) {
      std::size_t i = 0;
      while (i < t_.constants.size() && t_.constants[i] != t) ++i;
      start_names_[v] = i < t_.names.size() ? t_.names[i] : "ANONYMOUS @ " + std::to_string(v);
    }
  } else if (t[0] == BLOB_TUPLE && depth < MAX_TUPLE_DEPTH) {
    const long s = signed_value(t);
    if (!seen_tuples.insert(s).second) return;
    const auto record = blob_entry(s, 3, nullptr);
    for (std::size_t k = 0; k + 2 < record.size(); k += 3)
      collect_starts({record[k], record[k + 1], record[k + 2]}, seen_tuples, depth + 1);
  }
}

std::span<const std::uint8_t> Program::blob_entry(long s, std::size_t item_size, const char* what) const {
  // The count byte lies in the blob; its items stay inside the image.
  const long blob_len = static_cast<long>(t_.c_off) - static_cast<long>(t_.d_off);
  if (s < 0 || s >= blob_len) {
    if (!what) return {};
    fault(std::string("malformed image: ") + what + " at blob offset " + std::to_string(s) + " lies outside the blob");
  }
  const std::size_t at = t_.d_off + static_cast<std::size_t>(s);
  const std::size_t n = t_.image[at] * item_size;
  if (at + 1 + n > t_.image.size()) {
    if (!what) return {};
    fault(std::string("malformed image: ") + what + " at blob offset " + std::to_string(s) + " runs past the image");
  }
  return t_.image.subspan(at + 1, n);
}

Value Program::blob_string(long s) {
  auto [it, fresh] = blob_values_.try_emplace(blob_key(BLOB_STRING, s));
  if (fresh) {
    try {
      const auto bytes = blob_entry(s, 1, "string");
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
      const auto bytes = blob_entry(s, 1, "byte list");
      it->second = Value::byte_list(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    } catch (...) {
      blob_values_.erase(it);
      throw;
    }
  }
  return it->second;
}

Value Program::blob_tuple(long s, int depth) {
  const long key = blob_key(BLOB_TUPLE, s);
  if (auto it = blob_values_.find(key); it != blob_values_.end()) return it->second;
  if (depth >= MAX_TUPLE_DEPTH || open_tuples_.count(s))
    fault("malformed image: the tuple at blob offset " + std::to_string(s) + " contains itself or nests too deep");
  const auto record = blob_entry(s, 3, "tuple");
  open_tuples_.insert(s);
  std::vector<Value> items;
  try {
    for (std::size_t k = 0; k < record.size(); k += 3)
      items.push_back(from_triple({record[k], record[k + 1], record[k + 2]}, depth + 1));
  } catch (...) {
    open_tuples_.erase(s);
    throw;
  }
  open_tuples_.erase(s);
  return blob_values_.emplace(key, Value::tuple(std::move(items))).first->second;
}

Value Program::from_triple(const Triple& t, int depth) {
  switch (t[0]) {
    case TC_NONE: return Value::none();
    case TC_INT: return Value::integer(static_cast<std::int32_t>(signed_value(t)));
    case TC_BOOL: return Value::boolean(value_of(t) != 0);
    case TC_FUNC: return Value::function(value_of(t));
    case TC_CFUNC: return Value::builtin(value_of(t));
    case BLOB_STRING: return blob_string(signed_value(t));
    case BLOB_TUPLE: return blob_tuple(signed_value(t), depth);
    case BLOB_BYTE_LIST: return blob_byte_list(signed_value(t));
    default: fault("malformed image: a value of type " + std::to_string(t[0]));
  }
}

const Value& Program::constant(std::size_t i) {
  if (i >= constants_.size()) fault("constant index out of range");
  if (!constants_[i]) constants_[i] = from_triple(t_.constants[i], 0);
  return *constants_[i];
}

Value Program::global(std::size_t i) {
  if (i >= t_.globals.size()) fault("global index out of range");
  return from_triple(t_.globals[i], 0);
}

const Function& Program::function(std::uint16_t offset) {
  if (auto it = functions_.find(offset); it != functions_.end()) return it->second;
  if (offset >= segment_.size())
    fault("function at segment offset " + std::to_string(offset) + " lies outside the code");
  auto next = starts_.upper_bound(offset);
  const std::size_t end = next == starts_.end() ? segment_.size() : std::min<std::size_t>(*next, segment_.size());
  Function f{offset, segment_[offset], segment_.subspan(offset + 1u, end - offset - 1u), function_name(offset)};
  return functions_.emplace(offset, std::move(f)).first->second;
}

std::optional<Value> Program::hook(int id) {
  if (id < 0 || static_cast<std::size_t>(id) >= t_.hooks.size() || t_.hooks[id] == NO_HOOK) return std::nullopt;
  return constant(t_.hooks[id]);
}

std::optional<Value> Program::exported(const std::string& name) {
  for (std::size_t i = 0; i < t_.names.size(); ++i)
    if (t_.names[i] == name) return constant(i);
  return std::nullopt;
}

std::uint32_t Program::flash_address(int blob_offset) const {
  return static_cast<std::uint32_t>(BASE_IMAGE_ADDRESS + t_.d_off + blob_offset);
}

std::string Program::function_name(std::uint16_t offset) const {
  if (auto it = start_names_.find(offset); it != start_names_.end()) return it->second;
  return "ANONYMOUS @ " + std::to_string(offset);
}

std::string Program::builtin_name(int number) const {
  const auto* b = builtin_info(number);
  return b ? std::string(b->name) : "#" + std::to_string(number);
}

}  // namespace kivo::sim
