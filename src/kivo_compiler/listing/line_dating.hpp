// The few places where the 3.7 parser dated a node differently from the
// host's: shared by both ways of building a tree.
#pragma once
#include <string_view>

#include "kivo_compiler/listing/syntax.hpp"

namespace kivo::listing {

// The text of a 1-based line, without its line end ("" past the end).
std::string_view line_text(const Tree& t, int line);
// The byte at a line and UTF-8 column, 0 when there is none.
char char_at(const Tree& t, int line, int col);

// 3.7 dates a decorated definition from its first decorator.
void date_decorated(Node* n);
// In "a + b + c" the 3.7 parser dates every operation after the first from
// its operator token. Needs the positions of n and of its left operand.
void date_chained_operator(const Tree& t, Node* n);
// 3.7 dates a string that starts with a multi-line triple-quoted literal
// from the literal's last line.
void date_string(const Tree& t, Node* n);

}  // namespace kivo::listing
