// Reading the 3.7 disassembler's listing text line by line.
#pragma once
#include <string>
#include <vector>

namespace kivo::translator {

// One instruction line of a listing; an unmatched group is empty text.
struct ListingLine {
  std::string line_number;  // set only where the instruction starts a source line
  std::string offset;
  std::string op_code;
  std::string number;
  std::string details;      // text between the parentheses, to the last ')'
};

// Applied with "^" at every line start; header and blank lines do not match.
inline constexpr const char* DISASSEMBLE_SEARCH =
    R"(^ *(\d*)[ >]+(\d+) (\S+) *(\d*)(?: \((.+)\))?)";

std::vector<ListingLine> read_listing(const std::string& text);

}  // namespace kivo::translator
