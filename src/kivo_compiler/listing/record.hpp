// One instruction of a listing as a record: what the disassembler prints on
// a line, typed. The listing generator produces records; the listing text is
// written from them, and the text reader turns a recorded listing back into
// them.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/listing/opcodes.hpp"

namespace kivo::listing {

struct Record {
  Op op = NOP;
  int offset = 0;
  int line_start = 0;             // the source line this instruction starts; 0 for none
  bool jump_target = false;       // a jump lands here (">>")
  std::optional<long long> arg;   // the argument number, for opcodes that take one
  std::string arg_text;           // what the parentheses hold; empty when there are none
  bool operator==(const Record&) const = default;
};

// Exactly what the disassembler prints for the records, line ends included.
// The line-number column is as wide as the larger of max_line and the
// largest line start needs (the line table may end on a line no instruction
// starts).
std::string listing_text(const std::vector<Record>& records, int max_line = 0);

}  // namespace kivo::listing
