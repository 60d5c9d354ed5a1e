// Images laid out by hand, byte by byte, for the analyser's tests and the
// fuzz seeds.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo_compiler/envelope/crc_cheat.hpp"
#include "kivo_compiler/isa/format.hpp"
#include "kivo_compiler/isa/hooks.hpp"

namespace kivo::test {

using envelope::Bytes;
using Triple = std::array<std::uint8_t, 3>;

inline Triple triple(int type, int value) {
  return {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(value & 0xFF),
          static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}

inline void put16(Bytes& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The parts of an image; build_image lays them out with the header's offsets,
// pads to the minimum size and closes with the CRC trailer.
struct ImageParts {
  std::string name = "t";
  Bytes hooks = Bytes(HOOKS.size(), isa::format::EMPTY_HOOK);
  Bytes blob;
  std::vector<Triple> constants;
  std::vector<std::string> names;
  std::vector<Triple> globals;
  Bytes functions;
  std::size_t min_size = isa::format::MIN_SCRIPT_SIZE;
};

inline Bytes names_table(const std::vector<std::string>& names) {
  Bytes t;
  if (names.size() == 2)
    t = {2, 2, 0};  // the 16-bit count form
  else
    t.push_back(static_cast<std::uint8_t>(names.size()));
  std::size_t at = 2 * names.size();
  for (const auto& n : names) {
    put16(t, at);
    at += 1 + n.size();
  }
  for (const auto& n : names) {
    t.push_back(static_cast<std::uint8_t>(n.size()));
    t.insert(t.end(), n.begin(), n.end());
  }
  return t;
}

inline Bytes build_image(const ImageParts& p) {
  Bytes head{static_cast<std::uint8_t>(p.name.size())};
  head.insert(head.end(), p.name.begin(), p.name.end());
  head.push_back(static_cast<std::uint8_t>(p.hooks.size()));
  head.insert(head.end(), p.hooks.begin(), p.hooks.end());
  const std::size_t d = isa::format::blob_at(p.name.size(), p.hooks.size());
  const std::size_t c = d + p.blob.size();
  const std::size_t m = c + 2 + 3 * p.constants.size();
  const Bytes names = names_table(p.names);
  const std::size_t g = m + names.size();
  put16(head, c);
  put16(head, m);
  put16(head, g);

  envelope::CrcCheat cheat;
  cheat.append_chunk(head);
  cheat.append_chunk(p.blob);
  Bytes consts;
  put16(consts, p.constants.size());
  for (const auto& t : p.constants) consts.insert(consts.end(), t.begin(), t.end());
  cheat.append_chunk(consts);
  cheat.append_chunk(names);
  Bytes globals{static_cast<std::uint8_t>(p.globals.size())};
  for (const auto& t : p.globals) globals.insert(globals.end(), t.begin(), t.end());
  cheat.append_chunk(globals);
  cheat.append_chunk(p.functions);
  cheat.pad_to(p.min_size);
  Bytes length;
  put16(length, cheat.length() + 2);
  cheat.insert_chunk(length);
  return cheat.get_content_and_crc();
}

// The image of t.py with API('foo') and foo() returning 'hello', written
// out field by field.
inline Bytes illustration_image() {
  Bytes content = {
      0x01, 't',                                                   // name
      0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // hooks
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                                //
      0x1F, 0x00, 0x27, 0x00, 0x2E, 0x00,                          // C=31 M=39 G=46
      0x05, 'h',  'e',  'l',  'l',  'o',                           // blob @25
      0x02, 0x00, 0x03, 0x00, 0x00, 0x42, 0x00, 0x00,              // constants @31
      0x01, 0x02, 0x00, 0x03, 'f',  'o',  'o',                     // names @39
      0x00,                                                        // globals @46
      0x00, 0x7C, 0x00, 0x01, 0x53,                                // foo @47
  };
  content.resize(content.size() + 924, 0);
  envelope::CrcCheat cheat;
  cheat.append_chunk(content);
  cheat.insert_chunk(Bytes{0xD4, 0x03});  // 980 bytes follow
  return cheat.get_content_and_crc();
}

}  // namespace kivo::test
