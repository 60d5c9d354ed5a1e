/*
 * Tests the 16-bit CRC, the table of two-byte inputs that lead from register 0 to each CRC value,
 * and CrcCheat, which joins chunks and appends a six-byte trailer. calc_crc is checked against
 * known values and a bitwise reference, and the built table file against calc_crc. The CrcCheat
 * tests show the trailer's layout: the CRC of all content, the table pair for the target CRC, then
 * the target CRC itself. Chunks appended with false stay in the image but out of the target CRC.
 */
#include "kivo_compiler/envelope/crc.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "kivo_compiler/envelope/crc_cheat.hpp"
#include "kivo_compiler/envelope/crc_table.hpp"
#include "support/support.hpp"

using namespace kivo::envelope;

namespace {

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads a little-endian 16-bit field at offset at; at + 1 must lie inside b.
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The plain check a reader makes: CRC of all but the last two bytes.
std::uint16_t image_crc(const Bytes& image) { return calc_crc(ByteView(image.data(), image.size() - 2)); }

}  // namespace

// "123456789" giving 0xBB3D is the standard check value for this CRC; continuing from a saved
// register must match a single pass.
TEST(Crc, KnownValuesAndRegisterProperties) {
  EXPECT_EQ(calc_crc(bytes_of("123456789")), 0xBB3D);
  EXPECT_EQ(calc_crc(Bytes{}), 0);
  EXPECT_EQ(calc_crc(Bytes{0x00}), 0);  // seed 0 and no final XOR
  // Continuing from a register equals one run over the joined bytes.
  EXPECT_EQ(calc_crc(bytes_of("56789"), calc_crc(bytes_of("1234"))), 0xBB3D);
  // Bytes followed by their own CRC in little-endian order leave 0.
  Bytes b = bytes_of("hello, node");
  // Low byte first, then high byte: little-endian order is what returns the register to 0.
  const auto c = calc_crc(b);
  b.push_back(c & 0xFF);
  b.push_back(c >> 8);
  EXPECT_EQ(calc_crc(b), 0);
}

// Long inputs are taken several bytes a step: every length, split point
// and start register must give what one bit at a time gives.
TEST(Crc, AgreesWithTheBitwiseDefinition) {
  // Reference CRC, one bit at a time: reflected, polynomial 0xA001, no final XOR.
  const auto bitwise = [](const Bytes& data, std::uint16_t crc) {
    for (std::uint8_t b : data) {
      crc ^= b;
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
  };
  Bytes data;
  // Fixed-seed linear congruential sequence so the data is the same on every run; bits 16 to 23 of
  // each state become one byte.
  std::uint32_t x = 12345;
  for (int i = 0; i < 300; ++i) {
    x = x * 1103515245 + 12345;
    data.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  // Every length up to 40, then steps of 37 (40, 77, ... 299), so the several-bytes-a-step path is
  // covered without testing all 301 lengths.
  for (std::size_t len = 0; len <= data.size(); len += len < 40 ? 1 : 37) {
    const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len));
    for (std::uint16_t seed : {0x0000, 0x1234, 0xFFFF})
      ASSERT_EQ(calc_crc(part, seed), bitwise(part, seed)) << "length " << len << ", register " << seed;
    // From an odd start within the buffer, and continued from a split.
    if (len > 3) {
      const Bytes tail(part.begin() + 3, part.end());
      // subspan(3) starts three bytes into the buffer, away from the buffer's start.
      EXPECT_EQ(calc_crc(ByteView(part).subspan(3)), bitwise(tail, 0)) << "length " << len;
      // The first half's CRC, passed as the start register for the second half, must give the CRC
      // of the whole.
      EXPECT_EQ(calc_crc(ByteView(part).subspan(len / 2), calc_crc(ByteView(part).first(len / 2))), bitwise(part, 0))
          << "length " << len;
    }
  }
}

// Entry t is two bytes at offset 2t, and calc_crc of that pair from register 0 must be t; the loop
// reads 131072 bytes.
TEST(CrcTable, BuiltFileHoldsTheReversalOfEveryCrc) {
  const auto file = crc_table_path();
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(std::filesystem::file_size(file), CRC_TABLE_SIZE);
  const std::string table = kivo::test::read_file(file);
  for (std::uint32_t t = 0; t < 65536; ++t) {
    // The table is held in a std::string, so each char is cast to uint8_t before the pair is
    // built.
    const Bytes pair = {static_cast<std::uint8_t>(table[2 * t]), static_cast<std::uint8_t>(table[2 * t + 1])};
    ASSERT_EQ(calc_crc(pair), t) << "entry " << t;
  }
  using Pair = std::array<std::uint8_t, 2>;
  // reverse_crc answers from the same table, so these spot values must match its entries.
  EXPECT_EQ(reverse_crc(0), (Pair{0x00, 0x00}));
  EXPECT_EQ(reverse_crc(1), (Pair{0x03, 0x40}));
  EXPECT_EQ(reverse_crc(2), (Pair{0x06, 0x80}));
  EXPECT_EQ(reverse_crc(0xFFFF), (Pair{0x57, 0x15}));
}

// create_table must reproduce the built file byte for byte and leave no .tmp file behind.
TEST(CrcTable, CreateTableWritesTheSameFile) {
  kivo::test::TempDir dir;
  create_table(dir / "t.dat");
  EXPECT_EQ(kivo::test::read_file(dir / "t.dat"), kivo::test::read_file(crc_table_path()));
  EXPECT_FALSE(std::filesystem::exists(dir / "t.dat.tmp"));
}

// A missing file throws system_error naming it. A 10-byte file holds entries 0 to 4, bytes 0 to 9,
// so entry 5, which needs bytes 10 and 11, throws runtime_error. A CrcCheat on a missing table
// fails only when the trailer is computed.
TEST(CrcTable, MissingOrShortTableNamesTheFile) {
  kivo::test::TempDir dir;
  try {
    reverse_crc(7, dir / "absent.dat");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("absent.dat"), std::string::npos) << e.what();
  }
  kivo::test::write_file(dir / "short.dat", std::string(10, '\0'));
  EXPECT_NO_THROW(reverse_crc(4, dir / "short.dat"));
  EXPECT_THROW(reverse_crc(5, dir / "short.dat"), std::runtime_error);

  CrcCheat cheat(dir / "absent.dat");
  cheat.append_chunk(bytes_of("abc"));
  EXPECT_THROW(cheat.get_content_and_crc(), std::system_error);
}

TEST(CrcCheat, TrailerWithoutLeftOutChunks) {
  // length() counts content plus four trailer bytes, so an empty cheat reports 4 while its image
  // has six bytes.
  CrcCheat empty;
  EXPECT_EQ(empty.length(), 4u);
  EXPECT_EQ(empty.get_content_and_crc(), Bytes(6, 0));  // CRC 0 gives six zeros

  CrcCheat cheat;
  cheat.append_chunk(bytes_of("body"));
  // insert_chunk puts its bytes ahead of every chunk appended so far.
  cheat.insert_chunk(Bytes{0x0A, 0x00});
  EXPECT_EQ(cheat.all_content(), (Bytes{0x0A, 0x00, 'b', 'o', 'd', 'y'}));
  EXPECT_EQ(cheat.length(), 10u);
  // With 6 content bytes, the image is content at 0-5, the content's CRC at 6-7, the table pair at
  // 8-9 and the CRC again at 10-11. The first field returns the register to 0 and the pair then
  // drives it to crc, so a reader's CRC over bytes 0-9 matches the stored value.
  const Bytes image = cheat.get_content_and_crc();
  ASSERT_EQ(image.size(), 12u);
  const auto crc = calc_crc(cheat.all_content());
  const auto pair = reverse_crc(crc);
  EXPECT_EQ(le16(image, 6), crc);
  EXPECT_EQ(image[8], pair[0]);
  EXPECT_EQ(image[9], pair[1]);
  EXPECT_EQ(le16(image, 10), crc);
  EXPECT_EQ(image_crc(image), crc);
}

TEST(CrcCheat, LeftOutChunksChangeNeitherTheImageCrcNorTheCompensation) {
  // The middle chunk, appended with false, is in all_content but not crc_content; two builds that
  // differ only in it must give images that differ only in that chunk and the first trailer field.
  auto build = [](const std::string& replaced) {
    CrcCheat cheat;
    cheat.append_chunk(bytes_of("head"));
    cheat.append_chunk(bytes_of(replaced), false);
    cheat.append_chunk(bytes_of("tail"));
    cheat.insert_chunk(Bytes{0x10, 0x00});
    return cheat;
  };
  const CrcCheat a = build("serial01"), b = build(std::string("xy\0\0\0\0\0\0", 8));
  EXPECT_EQ(a.crc_content(), (Bytes{0x10, 0x00, 'h', 'e', 'a', 'd', 't', 'a', 'i', 'l'}));
  const Bytes ia = a.get_content_and_crc(), ib = b.get_content_and_crc();
  ASSERT_EQ(ia.size(), ib.size());
  const std::size_t n = ia.size();
  EXPECT_EQ(le16(ia, n - 2), calc_crc(a.crc_content()));
  EXPECT_EQ(image_crc(ia), le16(ia, n - 2));
  EXPECT_EQ(image_crc(ib), le16(ib, n - 2));
  // Only the replaced bytes and the first CRC field differ.
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes 6 to 13 are the 8-byte left-out chunk, after the 2-byte inserted chunk and "head"; n-6
    // and n-5 are the first trailer field, which covers all content.
    const bool may_differ = (i >= 6 && i < 14) || i == n - 6 || i == n - 5;
    if (!may_differ) {
      EXPECT_EQ(ia[i], ib[i]) << "byte " << i;
    }
  }
  // The first field must track the left-out bytes, since it is what cancels them from the image
  // CRC.
  EXPECT_NE(le16(ia, n - 6), le16(ib, n - 6));
}

// pad_to(n) zero-pads content until length(), content plus 4, reaches n: 978 - 4 = 974 content
// bytes. A smaller n changes nothing.
TEST(CrcCheat, PadToCountsTheTrailerSlack) {
  CrcCheat cheat;
  cheat.append_chunk(Bytes(10, 1));
  cheat.pad_to(978);
  EXPECT_EQ(cheat.all_content().size(), 974u);
  EXPECT_EQ(cheat.crc_content().size(), 974u);  // padding is included
  EXPECT_EQ(cheat.all_content().back(), 0);
  cheat.pad_to(100);  // already longer: unchanged
  EXPECT_EQ(cheat.length(), 978u);
}
