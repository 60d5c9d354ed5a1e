// String literals: adjacent ones joined, f-strings into JoinedStr.
#include "kivo_compiler/listing/own_parser_impl.hpp"

#include "kivo_compiler/listing/line_dating.hpp"
#include "kivo_compiler/listing/literals.hpp"

namespace kivo::listing::own {

namespace {

// True when c appears anywhere in set; used for conversion letters and for the character just
// before an '='.
bool one_of(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

}  // namespace

// Prefix letters come before the first quote, so the scan stops there: "rf'x'" gives true, while
// "'f'" gives false because the quote is met before the 'f'.
bool Parser::is_fstring(std::string_view token) {
  for (char c : token) {
    if (c == '"' || c == '\'') return false;
    if (c == 'f' || c == 'F') return true;
  }
  return false;
}

X Parser::strings() {
  const size_t first = i_;
  bool formatted = false;
  while (cur().type == Type::String) formatted |= is_fstring(token_text(take()));
  if (formatted) return joined_string(first);
  const Pos start = k_[first].start;
  const Pos end = last_end();
  py::Ref value;
  bool bytes_kind = false;
  for (size_t k = first; k < i_; ++k) {
    bool bytes = false;
    py::Ref part = literals::string(token_text(k_[k]), bytes);
    if (!part) throw Decline{"a string literal it cannot read"};
    if (!value) {
      value = std::move(part);
      bytes_kind = bytes;
    } else {
      // A run must be all bytes or all text; the kind is fixed by the first literal.
      if (bytes != bytes_kind) throw Decline{"bytes joined with text"};
      PyObject* joined = nullptr;
      if (bytes) {
        // PyBytes_Concat consumes the reference held in joined and replaces it with the result, or
        // with null. For that reason value hands its reference over first.
        joined = value.release();
        PyBytes_Concat(&joined, part.get());
      } else {
        joined = PyUnicode_Concat(value.get(), part.get());
      }
      // Both concatenations leave null with an error set when they fail. The error is cleared
      // before declining, so the host parse starts clean.
      if (!joined) {
        PyErr_Clear();
        throw Decline{"strings it cannot join"};
      }
      value = py::Ref::steal(joined);
    }
  }
  X x = constant(std::move(value), start, end);
  date_string(t_, x.n);
  return x;
}

std::string_view Parser::token_text(const Token& t) const {
  // Tokens carry byte offsets into the tree's text. The returned view points into t_.text and
  // lasts only as long as that string is unchanged.
  return std::string_view(t_.text).substr(t.begin, t.end - t.begin);
}

X Parser::joined_string(size_t first) {
  const Pos start = k_[first].start;
  const Pos end = last_end();
  Node* joined = make(Kind::JoinedStr, start);
  std::string pending;  // literal text not yet in a part (UTF-8)
  // Literal text accumulates across plain strings, escaped braces and f-string text, so each
  // stretch between fields becomes one Constant. An empty pending adds no part.
  auto flush = [&]() {
    if (pending.empty()) return;
    py::Ref v = py::Ref::steal(
        PyUnicode_DecodeUTF8(pending.data(), static_cast<Py_ssize_t>(pending.size()), nullptr));
    if (!v) {
      PyErr_Clear();
      throw Decline{"f-string text it cannot decode"};
    }
    // Every literal part takes the whole run's start and end, not its own position.
    joined->values().push_back(constant(std::move(v), start, end).n);
    pending.clear();
  };
  for (size_t k = first; k < i_; ++k) {
    const Token& t = k_[k];
    std::string_view tok = token_text(t);
    if (!is_fstring(tok)) {
      bool bytes = false;
      py::Ref part = literals::string(tok, bytes);
      // A plain string beside an f-string adds its decoded text to pending. A bytes literal cannot
      // join an f-string.
      if (!part || bytes) throw Decline{"bytes or an unreadable string joined with an f-string"};
      pending += py::utf8(part);
      continue;
    }
    if (t.start.line != t.stop.line) throw Decline{"a multi-line f-string"};
    if (tok.find('\\') != std::string_view::npos) throw Decline{"a backslash in an f-string"};
    const size_t q = tok.find_first_of("'\"");
    // Triple quotes count only when at least six characters remain from the first quote and the
    // next two repeat it. For f"""a""": q=1, size 9, 9-1=8 ≥ 6, so quote=3 and the body is [4,5).
    const size_t quote = tok.size() - q >= 6 && tok[q + 1] == tok[q] && tok[q + 2] == tok[q] ? 3 : 1;
    const size_t body_begin = q + quote, body_end = tok.size() - quote;
    for (size_t c = body_begin; c < body_end; ++c) {
      char ch = tok[c];
      if (ch == '}') {
        // "}}" outside a field becomes one literal '}'.
        if (c + 1 < body_end && tok[c + 1] == '}') {
          pending += '}';
          ++c;
          continue;
        }
        throw Decline{"a single '}' in an f-string"};
      }
      if (ch != '{') {
        pending += ch;
        continue;
      }
      if (c + 1 < body_end && tok[c + 1] == '{') {
        pending += '{';
        ++c;
        continue;
      }
      // A field: the expression, then "!r", "!s" or "!a", then '}'.
      size_t e = c + 1;
      // Scans to the field's closing '}' or its '!' conversion. depth skips ':', '}' and '!'
      // inside (...) or [...]. '!=' and '==' are stepped over as pairs, and '<=' or '>=' pass
      // because the character before '=' is in "<>=!".
      for (int depth = 0; e < body_end; ++e) {
        const char x = tok[e];
        const char next = e + 1 < body_end ? tok[e + 1] : '\0';
        if (x == '{' || x == '\'' || x == '"' || x == '#')
          throw Decline{"a nested brace, quote or comment in an f-string field"};
        if (x == '(' || x == '[') ++depth;
        else if (x == ')' || x == ']') --depth;
        else if (depth > 0) continue;
        else if (x == '}') break;
        else if (x == ':') throw Decline{"an f-string with a format spec"};
        else if (x == '!' && next != '=') break;
        else if (x == '=' && next != '=' && !one_of("<>=!", tok[e - 1]))
          throw Decline{"a self-documenting f-string field"};  // "{x=}"
        else if ((x == '!' || x == '=') && next == '=') ++e;
      }
      // The scan ran off the body without meeting '}' or a conversion.
      if (e >= body_end) throw Decline{"an unclosed f-string field"};
      int conversion = -1;
      size_t close = e;
      if (tok[e] == '!') {
        // A conversion is exactly '!', one of r, s or a, then '}'. For "{x!r}", e sits on '!', the
        // conversion is 'r' and close is the '}'.
        if (e + 2 >= body_end || tok[e + 2] != '}' || !one_of("rsa", tok[e + 1]))
          throw Decline{"an f-string conversion it does not know"};
        // The letter's character code is stored; -1 means no conversion.
        conversion = tok[e + 1];
        close = e + 2;
      }
      if (tok[close] != '}') throw Decline{"text after an f-string conversion"};
      // Pending text goes in before the field, so parts stay in source order.
      flush();
      Node* value = field_expression(t, c + 1, e);
      Node* fv = make(Kind::FormattedValue, start);
      fv->value_node() = value;
      fv->conversion = conversion;
      joined->values().push_back(fv);
      // c lands on the closing '}', and the loop's ++c moves past it.
      c = close;
    }
  }
  // Text after the last field becomes the final part.
  flush();
  X x = finish(joined, start, end);
  date_string(t_, joined);
  return x;
}

Node* Parser::field_expression(const Token& t, size_t from, size_t to) {
  // from and to are byte offsets within the token, not within the whole text.
  std::string_view text = token_text(t).substr(from, to - from);
  std::vector<Token> sub;
  const char* reason = nullptr;
  if (!tokens::tokenize(text, sub, &reason)) throw Decline{reason};
  for (Token& s : sub) {
    if (s.start.line != 1 || s.stop.line != 1) throw Decline{"a multi-line f-string field"};
    // Shifts each sub-token from field-local to whole-text positions: offsets by the token's begin
    // plus from, columns by the token's start column plus from. This holds only because multi-line
    // f-strings were declined earlier.
    s.begin += t.begin + static_cast<uint32_t>(from);
    s.end += t.begin + static_cast<uint32_t>(from);
    s.start = {t.start.line, s.start.col + t.start.col + static_cast<int>(from)};
    s.stop = {t.start.line, s.stop.col + t.start.col + static_cast<int>(from)};
  }
  // The inner parser shares the tree, so the field's nodes belong to the same tree as the
  // JoinedStr.
  Parser inner(t_, sub);
  X x = inner.expression();
  // One expression leaves only Newline then End behind. Anything else means extra tokens after it.
  if (inner.cur().type != Type::Newline || inner.ahead().type != Type::End)
    throw Decline{"an f-string field that is not one expression"};
  return x.n;
}

}  // namespace kivo::listing::own
