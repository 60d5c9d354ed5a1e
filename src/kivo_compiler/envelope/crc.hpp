// The image CRC: CRC-16/ARC (polynomial 0x8005, reflected, seed 0, no final XOR).
#pragma once
#include <cstdint>

#include "kivo_compiler/envelope/bytes.hpp"

namespace kivo::envelope {

inline constexpr std::uint32_t CRC_KEY = 98309;  // 0x18005, x^16 term included
inline constexpr std::uint16_t CRC_SEED = 0;

// CRC of the bytes, continuing from the register value `crc`.
std::uint16_t calc_crc(ByteView data, std::uint16_t crc = CRC_SEED);

}  // namespace kivo::envelope
