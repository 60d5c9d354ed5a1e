// Constant folding on the syntax tree, with the limits of the 3.7 compiler.
#pragma once
#include "kivo_compiler/listing/syntax.hpp"

namespace kivo::listing {

void fold_constants(Node* module);

// Whether a subscript's index is a tuple holding a slice (compiled item by
// item, never folded).
bool is_extended_slice(const Node* index);

}  // namespace kivo::listing
