/*
 * Recomputes a node's line where the 3.7 parser dated it differently from the host, by scanning
 * the source text kept in the Tree. line_text slices one line out of text using line_starts, and
 * char_at and next_token_line read through it. The date functions only move lineno, reading
 * host_line, columns and ends that the caller must already have set.
 */
#include "kivo_compiler/listing/line_dating.hpp"

#include <cctype>
#include <string>

namespace kivo::listing {

namespace {

// Binary operators that one 3.7 grammar rule chains left to right.
int operator_group(int op) {
  // Groups follow the grammar's precedence levels; two operations chain only when both fall in the
  // same nonzero group.
  switch (op) {
    case BitOr: return 1;
    case BitXor: return 2;
    case BitAnd: return 3;
    case LShift: case RShift: return 4;
    case Add: case Sub: return 5;
    case Mult: case MatMult: case Div: case Mod: case FloorDiv: return 6;
    default: return 0;  // ** does not chain
  }
}

// Line of the first token at or after a position (skips blanks, comments and
// line joins).
int next_token_line(const Tree& t, int line, int col) {
  size_t c = static_cast<size_t>(col);
  for (; line <= static_cast<int>(t.line_starts.size()); ++line, c = 0) {
    std::string_view s = line_text(t, line);
    while (c < s.size()) {
      char ch = s[c];
      // A backslash counts as blank, taken as a line join; a # ends the search on that line.
      if (ch == ' ' || ch == '\t' || ch == '\f' || ch == '\r' || ch == '\\') {
        ++c;
        continue;
      }
      if (ch == '#') break;
      return line;
    }
  }
  // With no token left, the result is one past the last line.
  return line;
}

}  // namespace

std::string_view line_text(const Tree& t, int line) {
  if (line < 1 || static_cast<size_t>(line) > t.line_starts.size()) return {};
  size_t start = t.line_starts[static_cast<size_t>(line - 1)];
  size_t end = t.text.find('\n', start);
  if (end == std::string::npos) end = t.text.size();
  return std::string_view(t.text).substr(start, end - start);
}

char char_at(const Tree& t, int line, int col) {
  std::string_view s = line_text(t, line);
  if (col < 0 || static_cast<size_t>(col) >= s.size()) return 0;
  return s[static_cast<size_t>(col)];
}

void date_decorated(Node* n) {
  if (!n->decorators().empty()) n->lineno = n->decorators().front()->host_line;
}

void date_chained_operator(const Tree& t, Node* n) {
  Node* left = n->left();
  if (!left || left->kind != Kind::BinOp) return;
  int group = operator_group(n->op);
  if (group == 0 || operator_group(left->op) != group) return;
  // In "(a + b) + c" the outer node starts at the parenthesis and the left operand at a, so the
  // columns differ and the line stays.
  if (left->host_line != n->host_line || left->col != n->col) return;  // parenthesized
  n->lineno = next_token_line(t, left->end_lineno, left->end_col);
}

void date_string(const Tree& t, Node* n) {
  if (n->end_lineno <= n->host_line) return;
  int line = n->host_line;
  size_t col = static_cast<size_t>(n->col);
  std::string_view s = line_text(t, line);
  while (col < s.size() && std::isalpha(static_cast<unsigned char>(s[col]))) ++col;
  // Needs room for three quote characters after any prefix letters such as r or b.
  if (col + 3 > s.size()) return;
  char q = s[col];
  if ((q != '"' && q != '\'') || s[col + 1] != q || s[col + 2] != q) return;
  col += 3;
  for (; line <= static_cast<int>(t.line_starts.size()); s = line_text(t, ++line), col = 0) {
    while (col < s.size()) {
      if (s[col] == '\\') {
        // Skips the escaped character, so an escaped quote never closes the literal; an unclosed
        // literal leaves lineno unchanged.
        col += 2;
        continue;
      }
      if (s[col] == q && col + 2 < s.size() && s[col + 1] == q && s[col + 2] == q) {
        n->lineno = line;
        return;
      }
      ++col;
    }
  }
}

}  // namespace kivo::listing
