// bzip2 (libbz2) compression of the image, block size 9.
#pragma once
#include <cstddef>
#include <stdexcept>

#include "kivo_compiler/envelope/bytes.hpp"

namespace kivo::envelope {

// Data that is not a complete bzip2 stream, or that decompresses to more
// than the caller allows.
class EnvelopeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Bytes bzip2_compress(ByteView data);

// Decompresses one stream (or several concatenated ones, as bzip2 -d does).
// Stops with EnvelopeError as soon as the output would exceed max_size.
Bytes bzip2_decompress(ByteView data, std::size_t max_size);

}  // namespace kivo::envelope
