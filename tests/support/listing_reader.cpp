/*
 * Reads the 3.7 disassembler's text back into instruction records, one line at a time.
 * read_listing splits the text into lines and hands each line to read_fields, which finds the line
 * number, the jump-target mark and where the offset starts, leaving the rest to rest_of_line.
 * Lines that do not match the layout give nullopt and are dropped. Those that match go through
 * to_record, which looks up the opcode, turns the digit runs into numbers and, for LOAD_CONST,
 * evaluates the shown text back into a constant value and key.
 */
#include "support/listing_reader.hpp"

#include <charconv>
#include <optional>
#include <string>

#include "kivo_compiler/core/errors.hpp"

namespace kivo::test {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Moves pos past the run of ASCII digits starting at pos and returns that run, which is empty when
// s[pos] is not a digit or pos is at the end.
std::string_view digits_at(std::string_view s, std::size_t& pos) {
  std::size_t start = pos;
  while (pos < s.size() && is_digit(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

template <class T>
T number_of(std::string_view digits, std::string_view line) {
  T v{};
  // from_chars fails on an empty run and on a value that does not fit T. A partial parse is
  // rejected too, so the whole run must be the number.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size())
    throw InternalError("listing number '" + std::string(digits) + "' is out of range in: " +
                        std::string(line.substr(0, 120)));
  return v;
}

// The fields of one instruction line, still as text.
struct Fields {
  std::string_view line_number, offset, op_code, number, details;
  bool jump_target = false;
};

// From the offset on: "OFFSET OPCODE[ *NUMBER][ (DETAILS)]".
std::optional<Fields> rest_of_line(std::string_view s, std::size_t pos) {
  Fields out;
  out.offset = digits_at(s, pos);
  // Exactly one space must follow the offset. Without an offset the line is not an instruction.
  if (out.offset.empty() || pos >= s.size() || s[pos] != ' ') return std::nullopt;
  ++pos;
  std::size_t op_start = pos;
  while (pos < s.size() && !is_space(s[pos])) ++pos;
  if (pos == op_start) return std::nullopt;
  out.op_code = s.substr(op_start, pos - op_start);
  while (pos < s.size() && s[pos] == ' ') ++pos;
  out.number = digits_at(s, pos);
  // " (" then everything up to the line's last ')', which must come after it.
  if (pos + 1 < s.size() && s[pos] == ' ' && s[pos + 1] == '(') {
    // The search runs from the end of the whole line, so a ')' inside the details does not cut
    // them short. close > pos + 2 requires at least one character between the parentheses.
    std::size_t close = s.rfind(')');
    if (close != std::string_view::npos && close > pos + 2)
      out.details = s.substr(pos + 2, close - pos - 2);
  }
  return out;
}

// Example with a line number, "  2           0 LOAD_FAST   0 (x)": first is "2", the spaces after
// it are skipped, and the offset is 0. With no line number, "             2 LOAD_FAST ...": after
// one space rest_of_line finds no offset at 'L', so the fallback below reads "2" as the offset.
std::optional<Fields> read_fields(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size() && s[pos] == ' ') ++pos;
  const std::size_t spaces = pos;
  std::string_view first = digits_at(s, pos);
  // A line number, then spaces or the jump-target mark, then the offset.
  std::size_t after = pos;
  bool mark = false;
  // The loop steps over the mixed spaces and ">>" in front of a jump target's offset and records
  // whether a '>' was seen.
  for (; after < s.size() && (s[after] == ' ' || s[after] == '>'); ++after) mark |= s[after] == '>';
  if (after > pos) {
    if (auto fields = rest_of_line(s, after)) {
      fields->line_number = first;
      fields->jump_target = mark;
      return fields;
    }
  }
  // No line number: the first digits are the offset.
  if (!first.empty() && spaces > 0) return rest_of_line(s, spaces);
  return std::nullopt;
}

listing::Record to_record(const Fields& f, std::string_view line) {
  listing::Record r;
  auto op = listing::find_op(f.op_code);
  if (!op)
    throw InternalError("listing names an opcode the 3.7 set lacks: " + std::string(f.op_code));
  r.op = *op;
  r.offset = number_of<int>(f.offset, line);
  if (!f.line_number.empty()) r.line_start = number_of<int>(f.line_number, line);
  r.jump_target = f.jump_target;
  if (!f.number.empty()) r.arg = number_of<long long>(f.number, line);
  r.arg_text = f.details;
  // If literal_eval throws on text such as a code object's, the error is caught and the record
  // simply has no constant.
  if (r.op == listing::LOAD_CONST && !r.arg_text.empty()) {
    // What the listing shows is the constant's printable form; a code
    // object's has no value.
    try {
      py::Ref value = py::literal_eval(r.arg_text);
      r.constant = {value, listing::constant_key(value.get())};
    } catch (const py::PythonError&) {
    }
  }
  return r;
}

}  // namespace

std::vector<listing::Record> read_listing(std::string_view all) {
  // The interpreter has to be running before literal_eval is called in to_record.
  py::ensure_started();
  std::vector<listing::Record> out;
  std::size_t pos = 0;
  // Using <= also reads a final line with no trailing newline. When the text ends in '\n', the
  // last pass sees an empty line, and read_fields drops it.
  while (pos <= all.size()) {
    std::size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    // Removes the '\r' of CRLF text so it does not end up in the details.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto fields = read_fields(line)) out.push_back(to_record(*fields, line));
    pos = end + 1;
  }
  return out;
}

std::shared_ptr<KivoFunc> from_listing(const ListingInput& input) {
  return KivoFunc::from_listing(input, read_listing(input.text));
}

}  // namespace kivo::test
