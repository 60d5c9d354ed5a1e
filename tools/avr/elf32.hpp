// Just enough of a little-endian ELF32 reader for the linker's map: the
// sections of the linked program and the symbols that lie in them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kivo::avr {

struct ElfSection {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t addr = 0;
  uint32_t size = 0;
};

struct ElfSymbol {
  std::string name;
  uint32_t value = 0;
  uint8_t type = 0;  // STT_*
  bool global = false;
  uint16_t section = 0;
};

inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint32_t SHF_ALLOC = 2;
inline constexpr uint8_t STT_OBJECT = 1;
inline constexpr uint8_t STT_FUNC = 2;

struct ElfFile {
  std::vector<ElfSection> sections;
  std::vector<ElfSymbol> symbols;
  // Index of the named section, or -1.
  int section_index(const std::string& name) const;
};

// Throws std::runtime_error when the file is not a well-formed ELF32 file.
ElfFile read_elf32(const std::filesystem::path& path);

}  // namespace kivo::avr
