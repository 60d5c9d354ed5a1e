// Bounds-checked reads from a decoded image: every access outside it fails
// with a KivoscriptException that names what was being read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kivo_compiler/envelope/bytes.hpp"

namespace kivo::analysis {

class ImageReader {
 public:
  explicit ImageReader(envelope::ByteView image) : image_(image) {}

  std::size_t size() const { return image_.size(); }
  std::uint8_t u8(std::size_t at, std::string_view what) const;
  std::uint16_t u16(std::size_t at, std::string_view what) const;  // little-endian
  envelope::ByteView bytes(std::size_t at, std::size_t n, std::string_view what) const;

 private:
  envelope::ByteView image_;
};

}  // namespace kivo::analysis
