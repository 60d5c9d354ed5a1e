/*
 * RC4 with a key copied at construction; each encrypt call runs the key schedule afresh and XORs
 * the data with the keystream it generates.
 */
#include "kivo_compiler/envelope/arc4.hpp"

#include <array>
#include <stdexcept>
#include <utility>

namespace kivo::envelope {

ARC4::ARC4(ByteView key) : key_(key.begin(), key.end()) {
  if (key_.empty() || key_.size() > 256)
    throw std::invalid_argument(
        "The key must be between at least 1 character in length and no more than 256");
}

ARC4::ARC4(std::string_view key)
    : ARC4(ByteView(reinterpret_cast<const std::uint8_t*>(key.data()), key.size())) {}

Bytes ARC4::encrypt(ByteView data) const {
  std::array<std::uint8_t, 256> state;
  for (unsigned i = 0; i < 256; ++i) state[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  // The key repeats cyclically over the 256 slots, e.g. a 3-byte key supplies bytes 0,1,2,0,1,...;
  // the uint8 casts keep indices modulo 256.
  for (unsigned i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + key_[i % key_.size()] + state[i]);
    std::swap(state[i], state[j]);
  }
  Bytes out(data.size());
  std::uint8_t a = 0;
  j = 0;
  for (std::size_t n = 0; n < data.size(); ++n) {
    a = static_cast<std::uint8_t>(a + 1);
    j = static_cast<std::uint8_t>(j + state[a]);
    std::swap(state[a], state[j]);
    // The output has exactly the input length, and empty data gives empty output.
    out[n] = data[n] ^ state[static_cast<std::uint8_t>(state[a] + state[j])];
  }
  return out;
}

}  // namespace kivo::envelope
