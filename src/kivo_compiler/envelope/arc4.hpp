// ARC4: the RC4 stream cipher of the image envelope.
#pragma once
#include <string_view>

#include "kivo_compiler/envelope/bytes.hpp"

namespace kivo::envelope {

class ARC4 {
 public:
  // Keys of 1 to 256 bytes; anything else throws std::invalid_argument.
  explicit ARC4(ByteView key);
  explicit ARC4(std::string_view key);

  // Each call starts from a fresh key schedule, so one object enciphers
  // independent messages. Deciphering is the same operation.
  Bytes encrypt(ByteView data) const;
  Bytes decrypt(ByteView data) const { return encrypt(data); }

 private:
  Bytes key_;
};

}  // namespace kivo::envelope
