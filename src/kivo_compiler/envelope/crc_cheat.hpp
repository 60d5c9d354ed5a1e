// CrcCheat: collects the image content chunk by chunk and closes it with a
// 6-byte trailer so that the plain CRC of the finished image equals the CRC
// of the included chunks alone. Chunks left out (replaced constants) may then
// take any value of the same size without changing the image CRC.
#pragma once
#include <cstddef>
#include <filesystem>

#include "kivo_compiler/envelope/bytes.hpp"
#include "kivo_compiler/envelope/crc_table.hpp"

namespace kivo::envelope {

inline constexpr std::size_t CRC_TRAILER_LEN = 6;

class CrcCheat {
 public:
  explicit CrcCheat(std::filesystem::path table = crc_table_path());

  void append_chunk(ByteView chunk, bool include_in_crc = true);
  // Adds at the front; the builder uses it once, for the length field.
  void insert_chunk(ByteView chunk, bool include_in_crc = true);

  // Content length plus 4: what the layout's minimum-size rule and length
  // field count with.
  std::size_t length() const { return all_content_.size() + 4; }

  // Appends included zero bytes while length() is below `min_length`.
  void pad_to(std::size_t min_length);

  const Bytes& all_content() const { return all_content_; }
  const Bytes& crc_content() const { return crc_content_; }

  // all_content, its own CRC (LE), the two table bytes for the target, the
  // target (LE); target = CRC of crc_content. Reads the table file once.
  Bytes get_content_and_crc() const;

 private:
  std::filesystem::path table_;
  Bytes all_content_;
  Bytes crc_content_;
};

}  // namespace kivo::envelope
