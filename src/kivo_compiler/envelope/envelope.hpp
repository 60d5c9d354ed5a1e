// The image envelope: a finished image travels bzip2-compressed (block size
// 9) and RC4-enciphered with the image key; nothing else frames it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/envelope/bytes.hpp"
#include "kivo_compiler/envelope/crc_cheat.hpp"

namespace kivo::envelope {

// The length field is 16 bits and counts the bytes after itself.
inline constexpr std::size_t MAX_IMAGE_SIZE = 65535 + 2;

Bytes seal_image(ByteView image, std::string_view key);
Bytes seal_image(ByteView image);  // with encrypt_key()

// Deciphers and decompresses. EnvelopeError when the result is no bzip2
// stream (a wrong key or a file that is no image) or exceeds max_size.
Bytes open_image(ByteView sealed, std::string_view key, std::size_t max_size = MAX_IMAGE_SIZE);
Bytes open_image(ByteView sealed);  // with encrypt_key()

struct CompletedImage {
  Bytes image;   // before compression, trailer included
  Bytes sealed;  // what the image file holds
  std::uint16_t crc = 0;
};

// Closes the accumulator with its trailer, logs "CRC=0x%04x" and "Size=%d"
// at INFO through the builder's logger, then seals with encrypt_key().
CompletedImage complete_build(const CrcCheat& cheat, const log::Logger& logger);

}  // namespace kivo::envelope
