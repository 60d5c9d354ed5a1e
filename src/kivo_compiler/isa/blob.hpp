// The image's data blob as the node reads it: strings, byte lists and tuples
// of value triples, each a count byte at its blob offset followed by its
// items. The analyser and the simulator both read it through here, so an
// image the analyser accepts never meets a blob fault when run.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>

namespace kivo::isa {

// Tuples (a script's lists and tuples, the image's tuples pointing at each
// other) nest at most this deep in a value the node reads: a tuple holding
// only non-tuples is one deep.
inline constexpr int MAX_VALUE_NESTING = 64;

// A value as tables and tuples hold it: a type code (type_codes.hpp,
// modifier bits included) and a 16-bit value whose meaning the type gives:
// the integer itself, 0/1 for a bool, a data blob offset (TCM_BLOBOFS), a
// function's address in the function segment (TC_FUNC) or a built-in's
// function number (TC_CFUNC).
struct Triple {
  std::uint8_t type = 0;
  std::uint16_t value = 0;

  // The value read as a signed 16-bit number (integers, blob offsets).
  std::int16_t as_signed() const { return static_cast<std::int16_t>(value); }
  friend bool operator==(const Triple&, const Triple&) = default;
};

enum class BlobKind { string, byte_list, tuple };

// The kind of blob record a triple's value points at, or nothing when the
// triple holds its value itself.
std::optional<BlobKind> blob_kind(int type);

// A blob record the node could not read; what() is the message users see.
class BlobError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Blob {
 public:
  // The blob is image[d_off, c_off).
  Blob(std::span<const std::uint8_t> image, std::size_t d_off, std::size_t c_off)
      : image_(image), d_off_(d_off), size_(std::min(c_off, image.size()) > d_off ? std::min(c_off, image.size()) - d_off : 0) {}

  std::size_t size() const { return size_; }
  bool contains(long s) const { return s >= 0 && static_cast<std::size_t>(s) < size_; }

  // The items of the record at blob offset s: its count byte lies in the
  // blob; its items (bytes, or triples for a tuple) stay inside the image (a
  // native wrapper's string may run past the blob). BlobError otherwise.
  std::span<const std::uint8_t> record(long s, BlobKind kind) const;

  // Item k of a tuple record.
  static Triple item(std::span<const std::uint8_t> tuple_record, std::size_t k);

 private:
  std::span<const std::uint8_t> image_;
  std::size_t d_off_;
  std::size_t size_;
};

// Checks every blob record a value reaches: its items stay inside the image,
// no tuple contains itself, tuples nest at most MAX_VALUE_NESTING deep. An
// offset outside the blob leads to no record and is passed over: the
// analyser lists such a reference as unknown, and record() refuses it when
// a value is made from it.
// The walk keeps its own stack, and remembers each tuple it walked with its
// height, so a tuple reached again (from any value) is not walked twice and
// the verdict does not depend on the order values are checked in.
class BlobCheck {
 public:
  explicit BlobCheck(Blob blob) : blob_(blob) {}
  const Blob& blob() const { return blob_; }
  // BlobError on the first fault found.
  void check(const Triple& value);

 private:
  Blob blob_;
  std::unordered_map<long, int> height_;  // tuples checked: how many tuples deep each nests
};

}  // namespace kivo::isa
