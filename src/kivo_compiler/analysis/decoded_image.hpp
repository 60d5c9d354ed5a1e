// An image decoded into plain structures, with every check the analyser
// makes: what the analyser prints and what anything that runs an image
// reads. Needs neither the translator nor the interpreter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kivo_compiler/envelope/bytes.hpp"
#include "kivo_compiler/isa/blob.hpp"

namespace kivo::analysis {

// A value as tables and tuples hold it (isa/blob.hpp).
using Triple = isa::Triple;

// Data blob entries. A string is text when every byte is printable ASCII,
// tab, line feed or zero; otherwise it is bytes.
struct BlobString {
  std::string bytes;
  bool text = true;  // reads_as_text(bytes)
};

// Whether a string's bytes read as text (else the analyser shows them as
// bytes): 0, tab, line feed and printable ASCII do; 1-8, 11-31 and 127-255
// do not.
bool reads_as_text(std::string_view bytes);
struct BlobByteList {
  std::vector<std::uint8_t> bytes;
};
struct BlobTuple {
  std::vector<Triple> items;
};
using BlobEntry = std::variant<BlobString, BlobByteList, BlobTuple>;

// One script function of the function segment.
struct Function {
  // The exported name of the first constant that refers to the function, or
  // "ANONYMOUS @ <address>" when that constant is not an exported one.
  std::string name;
  bool exported = false;
  // Offset of the fast-space byte within the function segment: the value of
  // every function triple that refers to this function.
  std::size_t address = 0;
  // The image keeps no argument count: the fast space counts argument and
  // local slots together (arguments take the first slots).
  std::uint8_t fast_space = 0;
  // The fast-space byte, then the node code up to the next function (for the
  // last function, up to the zero padding before the trailer).
  std::vector<std::uint8_t> bytes;

  // The node instructions alone; jump targets count from their start.
  std::span<const std::uint8_t> code() const { return std::span(bytes).subspan(bytes.empty() ? 0 : 1); }
};

struct DecodedImage {
  std::uint16_t length = 0;  // the length field: bytes after it
  std::string name;          // ASCII
  // One entry per hook id, in id order: a constant index (which is also the
  // exported name's index) or isa::format::EMPTY_HOOK.
  std::vector<std::uint8_t> hooks;
  // Image offsets of the tables and of the data blob.
  std::size_t c_off = 0, n_off = 0, g_off = 0, d_off = 0;
  // Exported names; constant k for k < names.size() is the function
  // exported as names[k].
  std::vector<std::string> names;
  std::vector<Triple> constants;
  std::vector<Triple> globals;  // initial values, by global index
  // Every blob entry a constant or global reaches, as (blob offset, entry)
  // in offset order (tuple items included). Entries never overlap: a
  // reference into bytes an earlier entry already covers has no entry of
  // its own.
  std::vector<std::pair<long, BlobEntry>> blob;
  // Blob bytes no entry covers, as (blob offset, byte) in offset order,
  // when the constants alone left some uncovered (so a printed image shows
  // them); otherwise nothing.
  std::optional<std::vector<std::pair<long, std::uint8_t>>> unused_blob;
  // In ascending address order.
  std::vector<Function> functions;
  std::size_t code_at = 0;  // image offset of the function segment
  std::size_t padding = 0;  // zero bytes between the last function and the trailer
  std::uint16_t crc = 0;    // as held in the trailer (and checked)

  const BlobEntry* blob_entry(long offset) const;
  // The position in `blob` of the entry at `offset`, or blob.size().
  std::size_t blob_index(long offset) const;
  // The function at `address` in the function segment, or null.
  const Function* function_at(std::size_t address) const;
  // The function a hook id runs, or null when the hook is not taken.
  const Function* hook_function(int hook_id) const;
  // The function exported under `name`, or null.
  const Function* exported_function(std::string_view name) const;
};

// Decodes and checks an image already deciphered and decompressed. Every
// failure is a KivoscriptException saying what is wrong (no file named).
DecodedImage decode_image(envelope::ByteView image);

// The image file's bytes after deciphering and decompressing. Failures are
// KivoscriptExceptions naming the file.
envelope::Bytes open_image_file(const std::filesystem::path& source);

// open_image_file, then decode_image; failures name the file.
DecodedImage read_image(const std::filesystem::path& source);

}  // namespace kivo::analysis
