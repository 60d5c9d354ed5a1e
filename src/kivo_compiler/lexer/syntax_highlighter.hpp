// Renders source text as HTML lines, one per source line, using the lexer.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kivo_compiler/lexer/lexer.hpp"

namespace kivo::lexer {

class SyntaxHighlighter {
 public:
  // The 21 words shown as reserved words.
  static bool is_reserved_word(std::string_view word);

  // Opens the file with open_source (current directory, then the
  // interpreter's module search path); fails with "not found: <name>".
  explicit SyntaxHighlighter(const std::string& filename);
  static SyntaxHighlighter from_text(std::string_view source_text);

  // HTML chunks of the tokens; a line feed is a chunk of its own.
  static std::vector<std::string> med_level_parser(const std::vector<Token>& tokens);
  // Chunks joined into lines, each without trailing white space.
  static std::vector<std::string> line_parser(const std::vector<std::string>& chunks);

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  SyntaxHighlighter() = default;
  std::vector<std::string> lines_;
};

}  // namespace kivo::lexer
