#include "kivo_compiler/envelope/crc_cheat.hpp"

#include "kivo_compiler/envelope/crc.hpp"

namespace kivo::envelope {

CrcCheat::CrcCheat(std::filesystem::path table) : table_(std::move(table)) {}

void CrcCheat::append_chunk(ByteView chunk, bool include_in_crc) {
  all_content_.insert(all_content_.end(), chunk.begin(), chunk.end());
  if (include_in_crc) crc_content_.insert(crc_content_.end(), chunk.begin(), chunk.end());
}

void CrcCheat::insert_chunk(ByteView chunk, bool include_in_crc) {
  all_content_.insert(all_content_.begin(), chunk.begin(), chunk.end());
  if (include_in_crc) crc_content_.insert(crc_content_.begin(), chunk.begin(), chunk.end());
}

void CrcCheat::pad_to(std::size_t min_length) {
  if (length() >= min_length) return;
  const Bytes zeros(min_length - length(), 0);
  append_chunk(zeros);
}

Bytes CrcCheat::get_content_and_crc() const {
  const std::uint16_t target = calc_crc(crc_content_);
  // The CRC of any bytes followed by their own CRC (LE) leaves the register
  // at 0; the table bytes then move it from 0 to exactly the target.
  const std::uint16_t own = calc_crc(all_content_);
  const auto pair = reverse_crc(target, table_);
  Bytes out(all_content_);
  out.push_back(static_cast<std::uint8_t>(own & 0xFF));
  out.push_back(static_cast<std::uint8_t>(own >> 8));
  out.push_back(pair[0]);
  out.push_back(pair[1]);
  out.push_back(static_cast<std::uint8_t>(target & 0xFF));
  out.push_back(static_cast<std::uint8_t>(target >> 8));
  return out;
}

}  // namespace kivo::envelope
