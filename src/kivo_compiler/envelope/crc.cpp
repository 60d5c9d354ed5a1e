#include "kivo_compiler/envelope/crc.hpp"

#include <array>

namespace kivo::envelope {

namespace {

// Input and output are reflected, so the register shifts right and uses the
// polynomial's bit-reversed form.
constexpr std::uint16_t REFLECTED_POLY = 0xA001;
static_assert((CRC_KEY & 0xFFFF) == 0x8005);

// Eight bytes a step: TABLES[k][b] is the register contribution of byte b
// followed by k zero bytes. A byte at a time, each byte waits for the
// previous one's table lookup; eight independent lookups do not.
constexpr std::size_t SLICE = 8;

constexpr auto TABLES = [] {
  std::array<std::array<std::uint16_t, 256>, SLICE> t{};
  for (unsigned n = 0; n < 256; ++n) {
    auto r = static_cast<std::uint16_t>(n);
    for (int bit = 0; bit < 8; ++bit) r = static_cast<std::uint16_t>((r & 1) ? (r >> 1) ^ REFLECTED_POLY : r >> 1);
    t[0][n] = r;
  }
  for (std::size_t k = 1; k < SLICE; ++k)
    for (unsigned n = 0; n < 256; ++n)
      t[k][n] = static_cast<std::uint16_t>((t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF]);
  return t;
}();

}  // namespace

std::uint16_t calc_crc(ByteView data, std::uint16_t crc) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  const auto& T = TABLES;
  for (; n >= SLICE; n -= SLICE, p += SLICE) {
    // The register's two bytes meet the first two input bytes.
    const unsigned lo = (crc ^ p[0]) & 0xFF;
    const unsigned hi = ((crc >> 8) ^ p[1]) & 0xFF;
    crc = static_cast<std::uint16_t>(T[7][lo] ^ T[6][hi] ^ T[5][p[2]] ^ T[4][p[3]] ^ T[3][p[4]] ^ T[2][p[5]] ^
                                     T[1][p[6]] ^ T[0][p[7]]);
  }
  for (; n > 0; --n, ++p) crc = static_cast<std::uint16_t>((crc >> 8) ^ T[0][(crc ^ *p) & 0xFF]);
  return crc;
}

}  // namespace kivo::envelope
