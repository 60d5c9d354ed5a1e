// The layout of an image as the node reads it (deciphered and decompressed),
// shared by the builder, the analyser and the tests. Header-only and free of
// the interpreter. All multi-byte fields are little-endian.
//
//   0                 length field: u16, the number of bytes after it
//   2                 name length N, then N bytes of ASCII name
//   3 + N             hook count H, then H hook entries, one per hook id
//   4 + N + H         table offsets: constants C, names M, globals G (u16 each)
//   10 + N + H        data blob, up to C
//   C                 constants: u16 count, then one value triple each
//   M                 exported names
//   G                 globals: u8 count, then one value triple each
//   G + 1 + 3g        function segment: per function its fast-space byte,
//                     then its node code; zero padding
//   end - 6           trailer; its last two bytes are the image's CRC
#pragma once
#include <cstddef>
#include <cstdint>

#include "kivo_compiler/envelope/crc_cheat.hpp"

namespace kivo::isa::format {

// Node flash address of the image's first byte: image offset k lies at
// BASE_IMAGE_ADDR + k.
inline constexpr long BASE_IMAGE_ADDR = 3840;

inline constexpr std::size_t LENGTH_AT = 0;
inline constexpr std::size_t LENGTH_FIELD_LEN = 2;
inline constexpr std::size_t NAME_AT = LENGTH_AT + LENGTH_FIELD_LEN;
inline constexpr std::size_t MAX_NAME_LEN = 255;

// A hook entry: the index of the hook's function among the constants (the
// exported names come first there), or this value for a hook not taken.
inline constexpr std::uint8_t EMPTY_HOOK = 255;

// The three table offsets, each from the start of the image.
inline constexpr std::size_t TABLE_OFFSETS_LEN = 6;

// Constant and global entries: type byte, then a 16-bit value.
inline constexpr std::size_t TRIPLE_LEN = 3;

inline constexpr std::size_t TRAILER_LEN = envelope::CRC_TRAILER_LEN;
// The CRC word at the very end of the trailer.
inline constexpr std::size_t CRC_LEN = 2;

// The builder pads the function segment with zero bytes until the image
// size less 4 reaches this (the layout rule's own count).
inline constexpr std::size_t MIN_SCRIPT_SIZE = 978;
// The smallest image the builder writes, length field and trailer included.
inline constexpr std::size_t MIN_IMAGE_SIZE = MIN_SCRIPT_SIZE + 4;

constexpr std::size_t hooks_at(std::size_t name_len) { return NAME_AT + 1 + name_len; }
constexpr std::size_t table_offsets_at(std::size_t name_len, std::size_t hook_count) {
  return hooks_at(name_len) + 1 + hook_count;
}
constexpr std::size_t blob_at(std::size_t name_len, std::size_t hook_count) {
  return table_offsets_at(name_len, hook_count) + TABLE_OFFSETS_LEN;
}

}  // namespace kivo::isa::format
