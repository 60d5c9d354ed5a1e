/*
 * Reads an image by offset, checking bounds; the byte and 16-bit reads go through bytes, which
 * throws on any range past the end.
 */
#include "kivo_compiler/analysis/image_reader.hpp"

#include <string>

#include "kivo_compiler/core/errors.hpp"

namespace kivo::analysis {

envelope::ByteView ImageReader::bytes(std::size_t at, std::size_t n, std::string_view what) const {
  // Testing n against the room left keeps at + n from overflowing: in a 10-byte image, at 9 with n
  // 2 fails.
  if (at > image_.size() || n > image_.size() - at)
    throw KivoscriptException("malformed image: " + std::string(what) + " at offset " + std::to_string(at) +
                              " runs past the end of the image (" + std::to_string(image_.size()) +
                              " bytes)");
  return image_.subspan(at, n);
}

std::uint8_t ImageReader::u8(std::size_t at, std::string_view what) const { return bytes(at, 1, what)[0]; }

std::uint16_t ImageReader::u16(std::size_t at, std::string_view what) const {
  const auto b = bytes(at, 2, what);
  // Low byte first: bytes 0x34 then 0x12 give 0x1234.
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

}  // namespace kivo::analysis
