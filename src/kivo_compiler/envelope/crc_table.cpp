/*
 * Builds and reads a file that maps each 16-bit CRC value to a two-byte sequence with that CRC
 * from seed 0, so reverse_crc can fetch, with one seek, the two bytes that move a zero register to
 * a chosen value.
 */
#include "kivo_compiler/envelope/crc_table.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "kivo_compiler/core/paths.hpp"
#include "kivo_compiler/envelope/crc.hpp"

namespace kivo::envelope {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The errno of the failed call becomes the system_error, named by the file.
[[noreturn]] void file_error(const std::filesystem::path& file) {
  throw std::system_error(errno, std::generic_category(), file.string());
}

}  // namespace

std::filesystem::path crc_table_path() { return paths::package_root() / "kivo_compiler" / CRC_TABLE_NAME; }

void create_table(const std::filesystem::path& file) {
  std::vector<std::uint8_t> table(CRC_TABLE_SIZE);
  // This covers every pair of bytes, low byte first; the entry at offset 2*t holds the pair whose
  // CRC is t.
  for (std::uint32_t v = 0; v < 65536; ++v) {
    const std::uint8_t pair[2] = {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
    const std::uint16_t t = calc_crc(pair);
    table[2 * t] = pair[0];
    table[2 * t + 1] = pair[1];
  }
  // Written beside the target and renamed, so an interrupted build never
  // leaves a short table behind.
  auto tmp = file;
  tmp += ".tmp";
  {
    File f(std::fopen(tmp.c_str(), "wb"));
    if (!f) file_error(tmp);
    if (std::fwrite(table.data(), 1, table.size(), f.get()) != table.size()) file_error(tmp);
    if (std::fclose(f.release()) != 0) file_error(tmp);
  }
  std::filesystem::rename(tmp, file);
}

std::array<std::uint8_t, 2> reverse_crc(std::uint16_t target, const std::filesystem::path& file) {
  File f(std::fopen(file.c_str(), "rb"));
  if (!f) file_error(file);
  // The offset is 2*target, e.g. target 0x0102 reads bytes 516 and 517; a file too short for it
  // fails at the read below.
  if (std::fseek(f.get(), 2L * target, SEEK_SET) != 0) file_error(file);
  std::array<std::uint8_t, 2> pair{};
  if (std::fread(pair.data(), 1, 2, f.get()) != 2)
    throw std::runtime_error("CRC reversal table " + file.string() + " is truncated");
  return pair;
}

}  // namespace kivo::envelope
