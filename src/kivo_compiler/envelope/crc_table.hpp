// The CRC reversal table "crc_rainbow.dat": 65536 two-byte entries; the entry
// at byte offset 2t holds the two bytes whose CRC from a zero register is t.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>

namespace kivo::envelope {

inline constexpr const char* CRC_TABLE_NAME = "crc_rainbow.dat";
inline constexpr std::uintmax_t CRC_TABLE_SIZE = 65536 * 2;

// <package root>/kivo_compiler/crc_rainbow.dat
std::filesystem::path crc_table_path();

// Writes the table file (built with the compiler, never during a compile).
// The file appears complete or not at all.
void create_table(const std::filesystem::path& file = crc_table_path());

// The two table bytes for `target`: one seek and one two-byte read; the
// table is never loaded whole. A missing or short file throws
// std::system_error / std::runtime_error naming the file.
std::array<std::uint8_t, 2> reverse_crc(std::uint16_t target,
                                        const std::filesystem::path& file = crc_table_path());

}  // namespace kivo::envelope
