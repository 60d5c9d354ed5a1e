/*
 * Parses a little-endian ELF32 file held wholly in memory. Reader passes each read through check,
 * so any offset reaching past the file throws runtime_error instead of reading out of bounds.
 * read_elf32 validates the header, copies each section header, and names sections from the
 * section-name string table. It then walks every symbol table, naming symbols from the string
 * table its link field points at.
 */
#include "elf32.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kivo::avr {

namespace {

class Reader {
 public:
  explicit Reader(std::vector<unsigned char> bytes) : b_(std::move(bytes)) {}
  uint32_t u8(size_t at) const { check(at, 1); return b_[at]; }
  uint32_t u16(size_t at) const { check(at, 2); return b_[at] | (b_[at + 1] << 8); }
  uint32_t u32(size_t at) const {
    check(at, 4);
    // The top byte is widened before shifting, since a byte of 0x80 or more shifted 24 places as
    // int would overflow.
    return b_[at] | (b_[at + 1] << 8) | (b_[at + 2] << 16) | (uint32_t(b_[at + 3]) << 24);
  }
  // A NUL-terminated name inside the table [table, table + size).
  std::string name(size_t table, size_t size, size_t offset) const {
    if (offset >= size) throw std::runtime_error("name outside its string table");
    check(table, size);
    std::string s;
    // Stops at the end of the table, so a name without a NUL is cut there.
    for (size_t i = table + offset; i < table + size && b_[i]; ++i) s += char(b_[i]);
    return s;
  }
  void check(size_t at, size_t n) const {
    // Written as a subtraction so that at + n cannot wrap around.
    if (at > b_.size() || n > b_.size() - at) throw std::runtime_error("truncated ELF file");
  }

 private:
  std::vector<unsigned char> b_;
};

}  // namespace

int ElfFile::section_index(const std::string& name) const {
  for (size_t i = 0; i < sections.size(); ++i)
    if (sections[i].name == name) return int(i);
  return -1;
}

ElfFile read_elf32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  Reader r(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
  // Checks the ELF identification bytes, then class 1 (32-bit) and data encoding 1
  // (little-endian).
  if (r.u32(0) != 0x464c457f || r.u8(4) != 1 || r.u8(5) != 1)
    throw std::runtime_error(path.string() + " is not a little-endian ELF32 file");

  uint32_t shoff = r.u32(0x20);
  uint32_t shentsize = r.u16(0x2e), shnum = r.u16(0x30), shstrndx = r.u16(0x32);
  // Each header must span the 40 bytes of an ELF32 section header, and the name-table index must
  // exist; with no sections, every index fails.
  if (shentsize < 40 || shstrndx >= shnum) throw std::runtime_error("bad ELF section table");
  struct Raw { uint32_t name, type, flags, addr, offset, size, link; };
  std::vector<Raw> raw;
  for (uint32_t i = 0; i < shnum; ++i) {
    size_t h = size_t(shoff) + size_t(i) * shentsize;
    raw.push_back({r.u32(h), r.u32(h + 4), r.u32(h + 8), r.u32(h + 12), r.u32(h + 16), r.u32(h + 20),
                   r.u32(h + 24)});
  }
  ElfFile elf;
  const Raw& names = raw[shstrndx];
  for (const auto& s : raw)
    elf.sections.push_back({r.name(names.offset, names.size, s.name), s.type, s.flags, s.addr, s.size});

  for (const auto& s : raw) {
    if (s.type != 2 /* SHT_SYMTAB */) continue;
    if (s.link >= raw.size()) throw std::runtime_error("bad ELF symbol table");
    const Raw& strtab = raw[s.link];
    // Entries are taken as 16 bytes each, the ELF32 symbol size, and only whole ones are read.
    for (uint32_t at = 16; at + 16 <= s.size; at += 16) {  // entry 0 is the null symbol
      size_t e = size_t(s.offset) + at;
      ElfSymbol sym;
      sym.name = r.name(strtab.offset, strtab.size, r.u32(e));
      sym.value = r.u32(e + 4);
      uint32_t info = r.u8(e + 12);
      sym.type = uint8_t(info & 0xf);
      // The binding sits in the high nibble, so weak symbols count as global too.
      sym.global = (info >> 4) != 0;
      sym.section = uint16_t(r.u16(e + 14));
      elf.symbols.push_back(std::move(sym));
    }
  }
  return elf;
}

}  // namespace kivo::avr
