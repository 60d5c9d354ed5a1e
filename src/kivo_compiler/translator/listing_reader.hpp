// Reading the 3.7 disassembler's listing text line by line.
#pragma once
#include <string>
#include <vector>

namespace kivo::translator {

// One instruction line of a listing; an absent field is empty text.
struct ListingLine {
  std::string line_number;  // set only where the instruction starts a source line
  std::string offset;
  std::string op_code;
  std::string number;
  std::string details;      // text between the parentheses, to the last ')'
};

// Every instruction line: [line number] spaces or ">>", the offset, one
// space, the opcode name, [spaces, the argument number], [" (details)"].
// Header and blank lines are passed over. One scan per line, however long
// its details are.
std::vector<ListingLine> read_listing(const std::string& text);

}  // namespace kivo::translator
