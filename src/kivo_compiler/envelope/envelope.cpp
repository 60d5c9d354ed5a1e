/*
 * Seals an image by bzip2-compressing and then RC4-enciphering it with the image key, and opens
 * one in the reverse order under a size limit; the one-argument overloads use encrypt_key().
 * complete_build closes the CRC accumulator, logs the image's CRC and size, and seals the image.
 */
#include "kivo_compiler/envelope/envelope.hpp"

#include <cstdio>

#include "kivo_compiler/envelope/arc4.hpp"
#include "kivo_compiler/envelope/bzip.hpp"
#include "kivo_compiler/envelope/settings.hpp"

namespace kivo::envelope {

Bytes seal_image(ByteView image, std::string_view key) {
  const ARC4 cipher(key);
  return cipher.encrypt(bzip2_compress(image));
}

Bytes seal_image(ByteView image) { return seal_image(image, encrypt_key()); }

Bytes open_image(ByteView sealed, std::string_view key, std::size_t max_size) {
  const ARC4 cipher(key);
  return bzip2_decompress(cipher.decrypt(sealed), max_size);
}

Bytes open_image(ByteView sealed) { return open_image(sealed, encrypt_key()); }

CompletedImage complete_build(const CrcCheat& cheat, const log::Logger& logger) {
  CompletedImage done;
  done.image = cheat.get_content_and_crc();
  const std::size_t n = done.image.size();
  // The CRC is the trailer's last two bytes, low byte first: an image ending 0x34, 0x12 gives
  // 0x1234. The image must hold at least those two bytes.
  done.crc = static_cast<std::uint16_t>(done.image[n - 2] | (done.image[n - 1] << 8));
  char line[32];
  std::snprintf(line, sizeof line, "CRC=0x%04x", done.crc);
  logger.info(line);
  logger.info("Size=" + std::to_string(n));
  done.sealed = seal_image(done.image);
  return done;
}

}  // namespace kivo::envelope
