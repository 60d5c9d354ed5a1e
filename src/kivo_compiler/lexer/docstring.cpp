/*
 * Finds API declarations in a docstring by scanning lexer tokens with two pieces of state: the
 * current keyword and a pending name. A keyword directly followed by ":" opens a list. A name is
 * recorded when punctuation or a newline follows it, and _add_api turns it into one declaration.
 * Lines are counted from the newlines in the tokens already passed, including those inside
 * strings.
 */
#include "kivo_compiler/lexer/docstring.hpp"

#include <algorithm>

#include "kivo_compiler/lexer/lexer.hpp"

namespace kivo::lexer {

namespace {
bool is_keyword(const std::string& word) {
  return word == "API" || word == "DEBUG_API" || word == "builtins" || word == "debugging";
}
}  // namespace

void _add_api(std::vector<ApiDeclaration>& api, const std::optional<std::string>& kind,
              const std::optional<std::string>& symbol) {
  // Both the keyword and the name are needed.
  if (!symbol || !kind) return;
  ApiDeclaration d;
  if (*kind == "API" || *kind == "DEBUG_API") {
    d.names = {*symbol};
    d.options.debug = *kind == "DEBUG_API";
  } else if (*kind == "builtins" || *kind == "debugging") {
    d.options.builtins = std::vector<std::string>{*symbol};
    d.options.debug = *kind == "debugging";
  } else {
    return;
  }
  api.push_back(std::move(d));
}

void _parse_docstring(std::string_view docstring, std::vector<ApiDeclaration>& api) {
  const std::vector<Token> tokens = low_level_parser(docstring);
  std::optional<std::string> kind;
  std::optional<std::string> symbol;
  int line = 1, symbol_line = 0;
  size_t counted = 0;  // tokens whose line ends are in `line`
  auto add = [&] {
    const size_t before = api.size();
    _add_api(api, kind, symbol);
    if (api.size() > before) api.back().line = symbol_line;
  };
  size_t i = 0;
  const size_t n = tokens.size();
  // Before each token, the newlines of the earlier tokens are added once, so line is the line the
  // token starts on.
  while (i < n) {
    for (; counted < i; ++counted)
      line += static_cast<int>(std::count(tokens[counted].text.begin(), tokens[counted].text.end(), '\n'));
    const Token& t = tokens[i];
    if (t.text == "def") {
      ++i;
    } else if (t.text == "(") {
      // An argument list after a name is skipped; its ")" then ends the name.
      while (i < n && tokens[i].text != ")") ++i;
    } else if (t.kind == Kind::WORD && is_keyword(t.text)) {
      kind = t.text;
      symbol.reset();
      ++i;
      // A keyword not followed at once by ":" is read as prose; in "API calls" a space follows, so
      // no list opens.
      if (i < n && tokens[i].text != ":") kind.reset();
    } else if (t.kind == Kind::WORD) {
      if (symbol) {
        // Two words in a row: this is prose, not a list of names.
        kind.reset();
        symbol.reset();
      } else if (kind) {
        symbol = t.text;
        symbol_line = line;
      }
      ++i;
    } else if (t.kind == Kind::PUNCTUATION || t.kind == Kind::NEWLINE) {
      // Punctuation or a line end closes the pending name while the keyword stays, so "API: start,
      // stop" gives two declarations.
      add();
      symbol.reset();
      ++i;
    } else {
      ++i;
    }
  }
  // A name at the very end has no closing token and is added here.
  add();
}

}  // namespace kivo::lexer
