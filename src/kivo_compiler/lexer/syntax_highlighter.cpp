/*
 * Turns source text into HTML lines for display. The lexer's low_level_parser yields tokens, and
 * med_level_parser maps each token to an HTML chunk: a span whose class names the token kind, a
 * bare line feed, or a non-breaking space. line_parser then joins the chunks into lines. Both
 * constructors run the same three stages and keep only the finished lines. Every line feed becomes
 * a chunk of its own, even one inside a string, so line_parser only has to split after chunks that
 * end in a line feed.
 */
#include "kivo_compiler/lexer/syntax_highlighter.hpp"

#include <algorithm>
#include <array>

#include "kivo_compiler/source/file_search.hpp"

namespace kivo::lexer {

namespace {
// Searched linearly by is_reserved_word; the size in the type must equal the number of entries
// listed.
constexpr std::array<std::string_view, 21> RESERVED_WORDS = {
    "and", "del",  "from",   "not",   "while", "as",     "elif",     "global", "or",  "else",  "if",
    "pass", "break", "import", "print", "in",    "continue", "is",     "return", "def", "for"};

// Comments and strings keep their spacing in HTML; only "<" needs escaping
// to stay out of the markup.
std::string escape_text(std::string_view text) {
  // Each space becomes &nbsp; so runs of spaces keep their width, and each "<" becomes &lt;; e.g.
  // "a <b" gives "a&nbsp;&lt;b".
  std::string out;
  for (char c : text) {
    if (c == ' ')
      out += "&nbsp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

std::string span(std::string_view cls, std::string_view body) {
  std::string out = "<span class=\"";
  out += cls;
  out += "\">";
  out += body;
  out += "</span>";
  return out;
}

// Drops trailing ASCII white space, meaning space and tab through carriage return. This removes
// the line feed that ended a line, but not &nbsp; entities, which end in ";".
std::string rstrip(std::string s) {
  auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}
}  // namespace

bool SyntaxHighlighter::is_reserved_word(std::string_view word) {
  return std::find(RESERVED_WORDS.begin(), RESERVED_WORDS.end(), word) != RESERVED_WORDS.end();
}

SyntaxHighlighter::SyntaxHighlighter(const std::string& filename)
    : lines_(line_parser(med_level_parser(low_level_parser(open_source({filename}).text)))) {}

SyntaxHighlighter SyntaxHighlighter::from_text(std::string_view source_text) {
  SyntaxHighlighter h;
  // Uses the private default constructor, so no file is opened; the text goes through the same
  // three stages as in the file constructor.
  h.lines_ = line_parser(med_level_parser(low_level_parser(source_text)));
  return h;
}

std::vector<std::string> SyntaxHighlighter::med_level_parser(const std::vector<Token>& tokens) {
  std::vector<std::string> chunks;
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Kind::PUNCTUATION:
        // Only a punctuation token that is exactly "<" is escaped; other punctuation text is
        // copied as is.
        chunks.push_back(span("punctuation", t.text == "<" ? "&lt;" : t.text));
        break;
      case Kind::WHITE:
        chunks.push_back("&nbsp;");
        break;
      case Kind::NEWLINE:
        chunks.push_back("\n");
        break;
      case Kind::COMMENT:
        chunks.push_back(span("comment", escape_text(t.text)));
        break;
      case Kind::NUMBER:
        chunks.push_back(span("number", t.text));
        break;
      case Kind::WORD:
        chunks.push_back(span(is_reserved_word(t.text) ? "reserved_word" : "word", t.text));
        break;
      case Kind::STRING: {
        // A string spanning lines is closed and reopened around each line feed
        // so every HTML line stays balanced.
        std::string_view rest = t.text;
        // For a string token "'a\nb'" this pushes span("'a"), then "\n", then span("b'"). A substr
        // with npos takes the rest, which ends the loop.
        for (;;) {
          size_t nl = rest.find('\n');
          chunks.push_back(span("string", escape_text(rest.substr(0, nl))));
          if (nl == std::string_view::npos) break;
          chunks.push_back("\n");
          rest = rest.substr(nl + 1);
        }
        break;
      }
    }
  }
  return chunks;
}

std::vector<std::string> SyntaxHighlighter::line_parser(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  std::string line;
  // open records whether line holds chunks since the last line feed. A final line with no line
  // feed is still emitted, and input ending in a line feed adds no empty trailing line.
  bool open = false;
  for (const std::string& chunk : chunks) {
    line += chunk;
    open = true;
    if (!chunk.empty() && chunk.back() == '\n') {
      lines.push_back(rstrip(std::move(line)));
      line.clear();
      open = false;
    }
  }
  if (open) lines.push_back(rstrip(std::move(line)));
  return lines;
}

}  // namespace kivo::lexer
