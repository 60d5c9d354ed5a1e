#include "kivo_compiler/translator/listing_reader.hpp"

#include <regex>

namespace kivo::translator {

std::vector<ListingLine> read_listing(const std::string& text) {
  static const std::regex pattern(DISASSEMBLE_SEARCH, std::regex::ECMAScript | std::regex::optimize);
  std::vector<ListingLine> out;
  // No match can span a line end ('.', '\S' and ' ' never take one), so
  // matching each line on its own is the multi-line search.
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_search(line, m, pattern, std::regex_constants::match_continuous)) {
      out.push_back({m[1].str(), m[2].str(), m[3].str(), m[4].str(), m[5].str()});
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace kivo::translator
