/*
 * Reads the text of a 3.7 disassembler listing line by line into ListingLine entries. read_listing
 * splits on '\n', drops a trailing '\r' and hands each line to read_line. read_line tries a layout
 * with a line number first and falls back to one starting at the offset. rest_of_line takes the
 * offset, opcode name, optional number and parenthesised details. Lines that fit neither layout
 * are dropped without error.
 */
#include "kivo_compiler/translator/listing_reader.hpp"

#include <optional>
#include <string_view>

namespace kivo::translator {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Moves pos past a run of ASCII digits and returns them; empty when pos is not on a digit.
std::string_view digits_at(std::string_view s, std::size_t& pos) {
  std::size_t start = pos;
  while (pos < s.size() && is_digit(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

// From the offset on: "OFFSET OPCODE[ *NUMBER][ (DETAILS)]".
std::optional<ListingLine> rest_of_line(std::string_view s, std::size_t pos, std::string_view line) {
  std::string_view offset = digits_at(s, pos);
  // Exactly one space must follow the offset; a second space leaves the opcode empty and the line
  // is refused.
  if (offset.empty() || pos >= s.size() || s[pos] != ' ') return std::nullopt;
  ++pos;
  std::size_t op_start = pos;
  while (pos < s.size() && !is_space(s[pos])) ++pos;
  if (pos == op_start) return std::nullopt;
  ListingLine out;
  out.line_number = line;
  out.offset = offset;
  out.op_code = s.substr(op_start, pos - op_start);
  while (pos < s.size() && s[pos] == ' ') ++pos;
  // May be empty, as for an opcode that takes no argument.
  out.number = digits_at(s, pos);
  // " (" then everything up to the line's last ')', which must come after it.
  if (pos + 1 < s.size() && s[pos] == ' ' && s[pos + 1] == '(') {
    // Details run to the line's last ')', so "(')')" keeps the inner one; "()" has close at pos +
    // 2 and gives no details.
    std::size_t close = s.rfind(')');
    if (close != std::string_view::npos && close > pos + 2)
      out.details = s.substr(pos + 2, close - pos - 2);
  }
  return out;
}

std::optional<ListingLine> read_line(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  const std::size_t spaces = pos;
  std::string_view first = digits_at(s, pos);
  // A line number, then spaces or the jump-target mark, then the offset.
  std::size_t after = pos;
  while (after < s.size() && (s[after] == ' ' || s[after] == '>')) ++after;
  // "  3     0 LOAD_GLOBAL" reads line "3" and offset "0". A ">>   12 ..." line has no digits
  // before the mark, so it reads offset "12" with an empty line number.
  if (after > pos)
    if (auto line = rest_of_line(s, after, first)) return line;
  // No line number: the first digits are the offset.
  if (!first.empty() && spaces > 0) return rest_of_line(s, spaces, {});
  return std::nullopt;
}

}  // namespace

std::vector<ListingLine> read_listing(const std::string& text) {
  std::vector<ListingLine> out;
  std::string_view all(text);
  std::size_t pos = 0;
  // Uses <= so a last line without '\n' is read; text ending in '\n' adds one empty line, which
  // read_line refuses.
  while (pos <= all.size()) {
    std::size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto read = read_line(line)) out.push_back(std::move(*read));
    pos = end + 1;
  }
  return out;
}

}  // namespace kivo::translator
