#include "kivo_compiler/envelope/crc.hpp"

#include <array>

namespace kivo::envelope {

namespace {

// Input and output are reflected, so the register shifts right and uses the
// polynomial's bit-reversed form.
constexpr std::uint16_t REFLECTED_POLY = 0xA001;
static_assert((CRC_KEY & 0xFFFF) == 0x8005);

constexpr std::array<std::uint16_t, 256> make_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    std::uint16_t r = static_cast<std::uint16_t>(n);
    for (int bit = 0; bit < 8; ++bit)
      r = static_cast<std::uint16_t>((r & 1) ? (r >> 1) ^ REFLECTED_POLY : r >> 1);
    table[n] = r;
  }
  return table;
}

constexpr auto TABLE = make_table();

}  // namespace

std::uint16_t calc_crc(ByteView data, std::uint16_t crc) {
  for (std::uint8_t b : data) crc = static_cast<std::uint16_t>((crc >> 8) ^ TABLE[(crc ^ b) & 0xFF]);
  return crc;
}

}  // namespace kivo::envelope
