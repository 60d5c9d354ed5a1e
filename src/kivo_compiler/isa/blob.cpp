/*
 * Checks the blob records a value reaches before anything reads them. blob_kind decides from a
 * type code whether the value is a blob offset and of which record kind, and Blob::record
 * bounds-checks one record and returns its items. BlobCheck::check walks nested tuples depth-first
 * on its own stack, reporting a tuple that reaches itself or nests too deep, and keeps each
 * finished tuple's height in height_ for later calls to reuse. Every fault is thrown as BlobError
 * naming the blob offset.
 */
#include "kivo_compiler/isa/blob.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "kivo_compiler/isa/format.hpp"
#include "kivo_compiler/isa/type_codes.hpp"

namespace kivo::isa {

namespace {

// The return after the switch covers a BlobKind value outside the three enumerators.
const char* kind_name(BlobKind kind) {
  switch (kind) {
    case BlobKind::string: return "blob string";
    case BlobKind::byte_list: return "blob byte list";
    case BlobKind::tuple: return "blob tuple";
  }
  return "blob record";
}

[[noreturn]] void contains_itself(long s) {
  throw BlobError("malformed image: the tuple at blob offset " + std::to_string(s) + " contains itself");
}

[[noreturn]] void too_deep(long s) {
  throw BlobError("malformed image: the tuple at blob offset " + std::to_string(s) + " nests tuples more than " +
                  std::to_string(MAX_VALUE_NESTING) + " deep");
}

}  // namespace

std::optional<BlobKind> blob_kind(int type) {
  switch (type) {
    // Only type codes carrying TCM_BLOBOFS point into the blob; any other type holds its value in
    // the triple.
    case TC_STRING | TCM_BLOBOFS: return BlobKind::string;
    case TC_BYTE_LIST | TCM_BLOBOFS: return BlobKind::byte_list;
    case TC_TUPLE | TCM_BLOBOFS: return BlobKind::tuple;
    default: return std::nullopt;
  }
}

std::span<const std::uint8_t> Blob::record(long s, BlobKind kind) const {
  if (!contains(s))
    throw BlobError("malformed image: " + std::string(kind_name(kind)) + " at blob offset " + std::to_string(s) +
                    " lies outside the blob (" + std::to_string(size_) + " bytes)");
  // The count byte sits at blob offset s, and the items begin right after it.
  const std::size_t at = d_off_ + static_cast<std::size_t>(s) + 1;
  // A tuple counts triples, so a count of 3 spans 9 bytes; a string or byte list of count 3 spans
  // 3 bytes.
  const std::size_t n = image_[at - 1] * (kind == BlobKind::tuple ? format::TRIPLE_LEN : 1);
  if (at + n > image_.size())
    throw BlobError("malformed image: " + std::string(kind_name(kind)) + " at offset " + std::to_string(at) +
                    " runs past the end of the image (" + std::to_string(image_.size()) + " bytes)");
  return image_.subspan(at, n);
}

Triple Blob::item(std::span<const std::uint8_t> tuple_record, std::size_t k) {
  const auto* t = tuple_record.data() + format::TRIPLE_LEN * k;
  // The value is little-endian: bytes 0x34 then 0x12 give 0x1234.
  return {t[0], static_cast<std::uint16_t>(t[1] | (t[2] << 8))};
}

void BlobCheck::check(const Triple& value) {
  const auto kind = blob_kind(value.type);
  if (!kind) return;
  // Read as signed, an offset of 0x8000 or above is negative, fails contains() and is passed over.
  const long root = value.as_signed();
  if (!blob_.contains(root)) return;
  if (*kind != BlobKind::tuple) {
    blob_.record(root, *kind);
    return;
  }
  if (height_.count(root)) return;

  struct Frame {
    long s;
    std::span<const std::uint8_t> record;
    std::size_t next;
    int height;  // 1 + the tallest tuple item walked so far
  };
  std::vector<Frame> path;
  std::unordered_set<long> on_path;
  auto enter = [&](long s) {
    // With 64 frames already on the path, entering one more throws; the message names the root,
    // not the inner tuple.
    if (path.size() >= static_cast<std::size_t>(MAX_VALUE_NESTING)) too_deep(root);
    path.push_back({s, blob_.record(s, BlobKind::tuple), 0, 1});
    on_path.insert(s);
  };
  enter(root);
  while (!path.empty()) {
    Frame& f = path.back();
    // Once every item is read, the tuple's height is final: it is stored, the tuple leaves the
    // path, and its parent's height grows to at least this height plus one.
    if (f.next * format::TRIPLE_LEN >= f.record.size()) {
      const int height = f.height;
      height_[f.s] = height;
      on_path.erase(f.s);
      path.pop_back();
      if (!path.empty()) path.back().height = std::max(path.back().height, height + 1);
      continue;
    }
    const Triple item = Blob::item(f.record, f.next++);
    const auto item_kind = blob_kind(item.type);
    if (!item_kind) continue;
    const long s = item.as_signed();
    if (!blob_.contains(s)) continue;
    if (*item_kind != BlobKind::tuple) {
      blob_.record(s, *item_kind);
      continue;
    }
    // A tuple still on the path is an ancestor of itself here, so this is a cycle.
    if (on_path.count(s)) contains_itself(s);
    if (const auto known = height_.find(s); known != height_.end()) {
      // A tuple already measured is not walked again; its height is added to the current depth
      // instead, so a path of 63 plus a height of 2 gives 65, which is over the limit.
      if (path.size() + static_cast<std::size_t>(known->second) > static_cast<std::size_t>(MAX_VALUE_NESTING))
        too_deep(root);
      f.height = std::max(f.height, known->second + 1);
      continue;
    }
    enter(s);  // f is not used past this point: enter may move the frames
  }
}

}  // namespace kivo::isa
