#include "kivo_compiler/native/c_declarations.hpp"

#include <optional>

#include "kivo_compiler/lexer/lexer.hpp"

namespace kivo::native {

using lexer::Kind;
using lexer::Token;

const std::map<std::string, std::string>& SIMPLE_TYPES() {
  static const std::map<std::string, std::string> types{{"int", "int16_t"}, {"bool", "bool_t"}};
  return types;
}

const std::map<std::string, std::string>& KIVO_TYPES() {
  static const std::map<std::string, std::string> types{{"int", "TC_INT"}, {"bool", "TC_BOOL"}};
  return types;
}

bool is_supported_parameter_type(const std::string& type_word) {
  return SIMPLE_TYPES().count(type_word) || type_word == "str" || type_word == "byte_list";
}

namespace {

bool is_keyword(const std::string& text) {
  return text == "API" || text == "DEBUG_API" || text == "INTERNAL";
}

class CommentParser {
 public:
  explicit CommentParser(std::string_view text) : tokens_(lexer::low_level_parser(text)) {}

  void run(std::vector<CDeclaration>& api) {
    std::optional<Token> token = read();
    while (token) {
      if (is_keyword(token->text)) {
        auto next = read();
        if (!next) return;
        kind_ = next->text == ":" ? std::optional(token->text) : std::nullopt;
        token = std::move(next);
      }
      if (token->kind == Kind::WORD) {
        if (!read_pair(token->text)) return;
      } else if (token->text == ")") {
        if (kind_ && !signature_.empty()) api.push_back({*kind_, signature_});
        signature_.clear();
      }
      token = read();
    }
  }

 private:
  std::optional<Token> read() {
    if (at_ >= tokens_.size()) return std::nullopt;
    return tokens_[at_++];
  }

  // After a type word: one white token and a name make a pair. The token
  // that breaks the pattern is consumed. False when the tokens ran out.
  bool read_pair(const std::string& type_word) {
    auto white = read();
    if (!white) return false;
    if (white->kind != Kind::WHITE) return true;
    auto name = read();
    if (!name) return false;
    if (name->kind != Kind::WORD) return true;
    signature_.emplace_back(type_word, name->text);
    if (signature_.size() == 1) {
      // A function name must be followed by its parameter list.
      std::optional<Token> after;
      do {
        after = read();
        if (!after) return false;
      } while (after->kind == Kind::WHITE);
      if (after->text != "(") signature_.clear();
    }
    return true;
  }

  std::vector<Token> tokens_;
  size_t at_ = 0;
  std::optional<std::string> kind_;
  std::vector<std::pair<std::string, std::string>> signature_;
};

}  // namespace

void parse_comment(std::string_view comment, std::vector<CDeclaration>& api) {
  CommentParser(comment).run(api);
}

std::vector<CDeclaration> collect_declarations(std::string_view source) {
  std::vector<CDeclaration> api;

  for (size_t open = source.find("/*"); open != std::string_view::npos;) {
    size_t close = source.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view comment = source.substr(open, close + 2 - open);
    if (comment.find("API:") != std::string_view::npos) parse_comment(comment, api);
    open = source.find("/*", close + 2);
  }

  // A run of "//" lines counts once a line of another kind closes it; the
  // text after the last line feed is a line too (empty when the file ends
  // with one).
  std::string run;
  bool in_run = false;
  size_t start = 0;
  while (true) {
    size_t end = source.find('\n', start);
    std::string_view line = source.substr(start, end == std::string_view::npos ? source.npos : end - start);
    if (line.substr(0, 2) == "//") {
      if (in_run) run += '\n';
      run += line;
      in_run = true;
    } else if (in_run) {
      parse_comment(run, api);
      run.clear();
      in_run = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return api;
}

}  // namespace kivo::native
