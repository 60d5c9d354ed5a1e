/*
 * Decodes an opened .kvi image into a DecodedImage, throwing a KivoscriptException at the first
 * check that fails. Decoder::run walks the layout in a fixed order: length field, name, hooks,
 * table offsets, names, constants, globals, code and CRC trailer. Decoding each constant and
 * global records function starts, adds an entry for each string, tuple and byte list it reaches in
 * the data blob, and marks the blob bytes those occupy as claimed; split_functions then cuts the
 * code at consecutive function starts. The free lookups search the finished image, and read_image
 * chains file reading, envelope opening and decoding, adding the file name to any error.
 */
#include "kivo_compiler/analysis/decoded_image.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "kivo_compiler/analysis/image_reader.hpp"
#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/printable.hpp"
#include "kivo_compiler/envelope/bzip.hpp"
#include "kivo_compiler/envelope/crc.hpp"
#include "kivo_compiler/envelope/envelope.hpp"
#include "kivo_compiler/isa/format.hpp"
#include "kivo_compiler/isa/builtin_table.hpp"
#include "kivo_compiler/isa/hooks.hpp"
#include "kivo_compiler/isa/type_codes.hpp"

namespace kivo::analysis {

namespace format = isa::format;

namespace {

using envelope::Bytes;
using envelope::ByteView;

// A sealed image of 64 KB is barely larger than that; anything far bigger
// is no image and is not read whole.
constexpr std::uintmax_t MAX_FILE_SIZE = 1 << 20;

// Every decoding failure is a KivoscriptException; read_image later rewraps it with the file name.
[[noreturn]] void fail(const std::string& message) { throw KivoscriptException(message); }

// Any byte of 128 or more fails; otherwise the bytes are copied unchanged.
std::string ascii_text(ByteView b, const std::string& what) {
  for (std::uint8_t c : b)
    if (c >= 128) fail("malformed image: " + what + " is not ASCII");
  return std::string(b.begin(), b.end());
}

Triple triple_at(ByteView table, std::size_t k) { return isa::Blob::item(table, k); }

// Used once per image: run fills out_ step by step and moves it out at the end.
class Decoder {
 public:
  explicit Decoder(ByteView image) : img_(image), r_(image) {}

  DecodedImage run();

 private:
  ByteView img_;
  ImageReader r_;
  DecodedImage out_;
  // The data blob's bytes not yet claimed by a decoded entry, by blob offset.
  std::vector<std::uint8_t> claimed_;  // 1 once claimed
  // Number of zero flags in claimed_, kept so run can tell whether any blob byte is left without
  // rescanning.
  std::size_t unclaimed_count_ = 0;
  struct Start {
    std::string name;
    bool exported;
  };
  // Keyed by code offset in ascending order, so split_functions can take each next key as the
  // previous function's end; a function reached twice keeps a single entry.
  std::map<long, Start> function_starts_;
  // Built in run only once the blob's start and end offsets are known.
  std::optional<isa::BlobCheck> blob_check_;

  // Offsets outside the blob count as not unclaimed, so the blob decoders skip them; an already
  // claimed offset also makes a record shared by two values be decoded only once.
  bool unclaimed(long s) const {
    return s >= 0 && static_cast<std::size_t>(s) < claimed_.size() && !claimed_[static_cast<std::size_t>(s)];
  }
  // A record the blob check has passed.
  ByteView blob_record(long s, isa::BlobKind kind) const { return blob_check_->blob().record(s, kind); }

  void read_names();
  void check_hooks() const;
  void decode_value(const Triple& t);
  void decode_triple(const Triple& t);
  void function_triple(const Triple& t);
  void blob_string(long s);
  void decode_tuple(long s);
  void blob_byte_list(long s);
  void claim(long from, long to_inclusive);
  void sort_blob();
  void split_functions(std::size_t code_end);
};

DecodedImage Decoder::run() {
  out_.length = r_.u16(format::LENGTH_AT, "length field");
  // The length field counts the bytes after it: a field of 100 needs an image of 100 +
  // LENGTH_FIELD_LEN bytes.
  if (img_.size() != std::size_t{out_.length} + format::LENGTH_FIELD_LEN)
    fail("length check failed: the length field says " + std::to_string(out_.length) +
         " bytes follow it, but " + std::to_string(img_.size() - format::LENGTH_FIELD_LEN) + " do");

  const std::uint8_t name_len = r_.u8(format::NAME_AT, "image name");
  out_.name = ascii_text(r_.bytes(format::NAME_AT + 1, name_len, "image name"), "the image name");

  const std::size_t hooks_at = format::hooks_at(name_len);
  const std::uint8_t hook_count = r_.u8(hooks_at, "hook count");
  const ByteView hooks = r_.bytes(hooks_at + 1, hook_count, "hooks table");
  out_.hooks.assign(hooks.begin(), hooks.end());

  const std::size_t pos = format::table_offsets_at(name_len, hook_count);
  out_.c_off = r_.u16(pos, "constants table offset");
  out_.n_off = r_.u16(pos + 2, "names table offset");
  out_.g_off = r_.u16(pos + 4, "globals table offset");
  out_.d_off = format::blob_at(name_len, hook_count);

  // Requiring c_off >= d_off keeps the blob size computed below from underflowing.
  if (out_.c_off < out_.d_off || out_.c_off > img_.size())
    fail("malformed image: constants table offset " + std::to_string(out_.c_off) +
         " lies outside the image body");
  claimed_.assign(out_.c_off - out_.d_off, 0);
  unclaimed_count_ = claimed_.size();
  blob_check_.emplace(isa::Blob(img_, out_.d_off, out_.c_off));

  read_names();
  check_hooks();

  const std::uint16_t const_count = r_.u16(out_.c_off, "constants count");
  const ByteView table = r_.bytes(out_.c_off + 2, format::TRIPLE_LEN * const_count, "constants table");
  out_.constants.reserve(const_count);
  // All constants are read before any is decoded, because function_triple searches the whole
  // constants list.
  for (std::size_t k = 0; k < const_count; ++k) out_.constants.push_back(triple_at(table, k));
  for (const Triple& t : out_.constants) decode_value(t);
  const std::size_t const_end = out_.c_off + 2 + format::TRIPLE_LEN * const_count;
  if (const_end != out_.n_off)
    fail("constants table check failed: the table ends at " + std::to_string(const_end) +
         ", but the names table starts at " + std::to_string(out_.n_off));
  // Taken before the globals are decoded: the unused list is built only if the constants leave
  // bytes unclaimed, and it then omits bytes the globals claim.
  const bool unused_after_constants = unclaimed_count_ != 0;

  const std::uint8_t global_count = r_.u8(out_.g_off, "globals count");
  const ByteView gtable = r_.bytes(out_.g_off + 1, format::TRIPLE_LEN * global_count, "globals table");
  for (std::size_t k = 0; k < global_count; ++k) {
    out_.globals.push_back(triple_at(gtable, k));
    decode_value(out_.globals.back());
  }

  // Leaves the entries ordered by offset, one per offset, which blob_index's binary search needs.
  sort_blob();

  if (unused_after_constants) {
    auto& rest = out_.unused_blob.emplace();
    rest.reserve(unclaimed_count_);
    for (std::size_t s = 0; s < claimed_.size(); ++s)
      if (!claimed_[s]) rest.emplace_back(static_cast<long>(s), img_[out_.d_off + s]);
  }

  // The code segment starts right after the globals table.
  out_.code_at = out_.g_off + 1 + format::TRIPLE_LEN * global_count;
  if (out_.code_at + format::TRAILER_LEN > img_.size())
    fail("malformed image: the globals table runs into the CRC trailer");
  std::size_t code_end = img_.size() - format::TRAILER_LEN;
  while (code_end > out_.code_at && img_[code_end - 1] == 0) --code_end;
  out_.padding = img_.size() - format::TRAILER_LEN - code_end;
  split_functions(code_end);

  const std::size_t crc_at = img_.size() - format::CRC_LEN;
  // The CRC covers every byte before it, length field included.
  out_.crc = r_.u16(crc_at, "image CRC");
  const std::uint16_t computed = envelope::calc_crc(img_.first(crc_at));
  if (computed != out_.crc) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "CRC check failed: the image holds 0x%04x, its bytes give 0x%04x", out_.crc,
                  computed);
    fail(msg);
  }
  return std::move(out_);
}

void Decoder::read_names() {
  std::size_t count = r_.u8(out_.n_off, "names count");
  std::size_t list_start = out_.n_off + 1;
  // A count byte of 2 means the real count follows in the next two bytes and the offset list
  // starts after them.
  if (count == 2) {  // the 16-bit count form
    count = r_.u16(list_start, "names count");
    list_start += 2;
  }
  const ByteView offsets = r_.bytes(list_start, 2 * count, "names offset list");
  out_.names.reserve(count);
  std::size_t end = list_start;
  for (std::size_t i = 0; i < count; ++i) {
    // Each two-byte offset, low byte first, is relative to the offset list's start and points at a
    // length byte followed by the name.
    const std::size_t at = list_start + (offsets[2 * i] | (offsets[2 * i + 1] << 8));
    const std::uint8_t len = r_.u8(at, "exported name");
    out_.names.push_back(
        ascii_text(r_.bytes(at + 1, len, "exported name"), "exported name " + std::to_string(i)));
    // Only the last name's end is compared with the globals table below.
    end = at + 1 + len;
  }
  if (end != out_.g_off)
    fail("names table check failed: the names end at " + std::to_string(end) +
         ", but the globals table starts at " + std::to_string(out_.g_off));
}

// Every hook position must have a hook id, and each entry must be EMPTY_HOOK or the index of an
// exported name.
void Decoder::check_hooks() const {
  for (std::size_t k = 0; k < out_.hooks.size(); ++k) {
    const auto hook = hook_name(static_cast<int>(k));
    if (!hook) fail("malformed image: hook position " + std::to_string(k) + " has no hook id");
    const int entry = out_.hooks[k];
    if (entry != format::EMPTY_HOOK && static_cast<std::size_t>(entry) >= out_.names.size())
      fail("malformed image: hook " + *hook + " refers to name " + std::to_string(entry) + ", but there are " +
           std::to_string(out_.names.size()) + " exported names");
  }
}

void Decoder::claim(long from, long to_inclusive) {
  const long begin = std::max(from, 0L);
  // The range is clipped to the blob; e.g. claiming 4..7 when byte 6 is already claimed lowers
  // unclaimed_count_ by 3.
  const long end = std::min(to_inclusive + 1, static_cast<long>(claimed_.size()));
  if (begin >= end) return;
  const auto first = claimed_.begin() + begin, last = claimed_.begin() + end;
  unclaimed_count_ -= static_cast<std::size_t>(std::count(first, last, 0));
  std::fill(first, last, 1);
}

void Decoder::function_triple(const Triple& t) {
  const auto& constants = out_.constants;
  // A function triple is named by the position of the first equal constant: constant i is exported
  // as names[i] when i is below the name count; a triple equal to no constant fails.
  const auto i = static_cast<std::size_t>(std::find(constants.begin(), constants.end(), t) - constants.begin());
  if (i == constants.size()) fail("Offset not found");
  const bool exported = i < out_.names.size();
  function_starts_[t.value] = {exported ? out_.names[i] : "ANONYMOUS @ " + std::to_string(t.value), exported};
}

// The blob check first: past it, every record the value reaches lies in the
// image and tuples nest at most isa::MAX_VALUE_NESTING deep, which bounds
// decode_tuple's recursion.
void Decoder::decode_value(const Triple& t) {
  try {
    // A BlobError is turned into a KivoscriptException, so callers see one exception type.
    blob_check_->check(t);
  } catch (const isa::BlobError& e) {
    fail(e.what());
  }
  decode_triple(t);
}

// Tuple items come here directly, without their own blob check, since the enclosing value's check
// covered them.
void Decoder::decode_triple(const Triple& t) {
  // The value read as a signed blob offset; a negative one is then refused by unclaimed.
  const long s = t.as_signed();
  if (t.type == TC_FUNC) return function_triple(t);
  if (t.type == TC_CFUNC) {
    // A built-in must name a row of the built-in table; nothing else is recorded for it.
    if (!builtin_row(t.value)) fail("malformed image: unknown built-in number " + std::to_string(t.value));
    return;
  }
  switch (t.type) {
    case TC_STRING | TCM_BLOBOFS: return blob_string(s);
    case TC_TUPLE | TCM_BLOBOFS: return decode_tuple(s);
    case TC_BYTE_LIST | TCM_BLOBOFS: return blob_byte_list(s);
    // Any other type has no blob record to decode.
    default: return;
  }
}

void Decoder::blob_string(long s) {
  if (!unclaimed(s)) return;
  // A native wrapper's string may run past the blob.
  const ByteView content = blob_record(s, isa::BlobKind::string);
  const auto n = static_cast<long>(content.size());
  std::string bytes(content.begin(), content.end());
  const bool text = reads_as_text(bytes);
  out_.blob.emplace_back(s, BlobString{std::move(bytes), text});
  // Claims n + 1 bytes from s, e.g. a 3-byte string at 10 claims 10 to 13; claim clips anything
  // past the blob's end.
  claim(s, s + n);
}

void Decoder::decode_tuple(long s) {
  if (!unclaimed(s)) return;
  const ByteView record = blob_record(s, isa::BlobKind::tuple);
  // Item count is the record's byte length divided by the triple length.
  const std::size_t n = record.size() / format::TRIPLE_LEN;
  BlobTuple tuple;
  tuple.items.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    tuple.items.push_back(triple_at(record, k));
    decode_triple(tuple.items.back());
  }
  claim(s, s + static_cast<long>(record.size()));
  // An item may have read the tuple's own offset as a text: the tuple
  // replaces that entry when the entries are sorted.
  out_.blob.emplace_back(s, std::move(tuple));
}

void Decoder::blob_byte_list(long s) {
  if (!unclaimed(s)) return;
  const ByteView content = blob_record(s, isa::BlobKind::byte_list);
  out_.blob.emplace_back(s, BlobByteList{std::vector<std::uint8_t>(content.begin(), content.end())});
  claim(s, s + static_cast<long>(content.size()));
}

// Entries come in the order they were reached; an offset holds two only
// when a tuple's item read the tuple's own offset, and then the tuple, put
// in last, is the one kept.
void Decoder::sort_blob() {
  auto& blob = out_.blob;
  // A stable sort keeps reach order within one offset, so the tuple added last stays last of its
  // run.
  std::stable_sort(blob.begin(), blob.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto kept = blob.begin();
  for (auto it = blob.begin(); it != blob.end(); ++it) {
    // An entry followed by one with the same offset is dropped, keeping the last of each run:
    // offsets 5 (string), 5 (tuple), 9 become 5 (tuple), 9.
    if (std::next(it) != blob.end() && std::next(it)->first == it->first) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  blob.erase(kept, blob.end());
}

void Decoder::split_functions(std::size_t code_end) {
  // Function offsets are relative to this segment, which stops before the padding.
  const ByteView code = img_.subspan(out_.code_at, code_end - out_.code_at);
  out_.functions.reserve(function_starts_.size());
  for (auto it = function_starts_.begin(); it != function_starts_.end(); ++it) {
    const auto next = std::next(it);
    const std::size_t start = static_cast<std::size_t>(it->first);
    // A function ends where the next starts, or at the code's end for the last one.
    const std::size_t stop = next == function_starts_.end() ? code.size() : static_cast<std::size_t>(next->first);
    if (start >= stop || stop > code.size())
      fail("malformed image: function " + printable_name(it->second.name) + " at segment offset " + std::to_string(start) +
           " lies outside the code (" + std::to_string(code.size()) + " bytes)");
    Function f;
    f.name = it->second.name;
    f.exported = it->second.exported;
    f.address = start;
    f.bytes.assign(code.begin() + static_cast<std::ptrdiff_t>(start),
                   code.begin() + static_cast<std::ptrdiff_t>(stop));
    // start < stop was checked above, so bytes is never empty here.
    f.fast_space = f.bytes.front();
    out_.functions.push_back(std::move(f));
  }
}

}  // namespace

// Accepts zero, tab, newline and printable ASCII; other control bytes and any byte of 127 or more
// make it binary, e.g. "a\tb" is text and "\x7f" is not. An empty string counts as text.
bool reads_as_text(std::string_view bytes) {
  for (const unsigned char b : bytes)
    if ((b >= 1 && b <= 8) || (b >= 11 && b <= 31) || b >= 127) return false;
  return true;
}

// Binary search over the entries sort_blob ordered; returns blob.size() when no entry starts at
// offset.
std::size_t DecodedImage::blob_index(long offset) const {
  const auto it = std::lower_bound(blob.begin(), blob.end(), offset,
                                   [](const auto& entry, long s) { return entry.first < s; });
  return it != blob.end() && it->first == offset ? static_cast<std::size_t>(it - blob.begin()) : blob.size();
}

const BlobEntry* DecodedImage::blob_entry(long offset) const {
  const std::size_t k = blob_index(offset);
  return k < blob.size() ? &blob[k].second : nullptr;
}

// functions is in address order because split_functions walks the ordered start map.
const Function* DecodedImage::function_at(std::size_t address) const {
  const auto it = std::lower_bound(functions.begin(), functions.end(), address,
                                   [](const Function& f, std::size_t a) { return f.address < a; });
  return it != functions.end() && it->address == address ? &*it : nullptr;
}

// A hook entry indexes the constants and must be a function triple there; otherwise, or for
// EMPTY_HOOK, the result is null.
const Function* DecodedImage::hook_function(int hook_id) const {
  if (hook_id < 0 || static_cast<std::size_t>(hook_id) >= hooks.size()) return nullptr;
  const std::size_t entry = hooks[static_cast<std::size_t>(hook_id)];
  if (entry == format::EMPTY_HOOK || entry >= constants.size() || constants[entry].type != TC_FUNC) return nullptr;
  return function_at(constants[entry].value);
}

// Names run parallel to the constants, so the first matching name whose constant is a function
// decides.
const Function* DecodedImage::exported_function(std::string_view name) const {
  for (std::size_t k = 0; k < names.size() && k < constants.size(); ++k)
    if (names[k] == name && constants[k].type == TC_FUNC) return function_at(constants[k].value);
  return nullptr;
}

DecodedImage decode_image(ByteView image) { return Decoder(image).run(); }

// The size is checked before reading, so a file over 1 MiB is never loaded whole.
Bytes open_image_file(const std::filesystem::path& source) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(source, ec);
  if (ec) throw KivoscriptException::in_file("cannot read the image file: " + ec.message(), source.string());
  if (size > MAX_FILE_SIZE)
    throw KivoscriptException::in_file("not a .kvi image: the file is too large", source.string());
  std::ifstream in(source, std::ios::binary);
  Bytes sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Any stream failure other than reaching end of file is reported with errno's text.
  if (!in.good() && !in.eof())
    throw KivoscriptException::in_file(std::string("cannot read the image file: ") + std::strerror(errno),
                                       source.string());
  try {
    return envelope::open_image(sealed);
  } catch (const envelope::EnvelopeError& e) {
    throw KivoscriptException::in_file(
        std::string("not a .kvi image, or one made with another key: ") + e.what(), source.string());
  } catch (const std::invalid_argument& e) {  // the key setting
    throw KivoscriptException::in_file(e.what(), source.string());
  }
}

// Decoding errors are rethrown with the source path attached; errors from opening already carry
// it.
DecodedImage read_image(const std::filesystem::path& source) {
  const Bytes image = open_image_file(source);
  try {
    return decode_image(image);
  } catch (const KivoscriptException& e) {
    throw KivoscriptException::in_file(e.message(), source.string());
  }
}

}  // namespace kivo::analysis
