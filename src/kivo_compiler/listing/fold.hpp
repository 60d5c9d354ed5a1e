// Constant folding on the syntax tree, with the limits of the 3.7 compiler.
// A folded constant whose value the node's rules would not have given gets
// a note in the tree (Node::note).
#pragma once
#include "kivo_compiler/listing/syntax.hpp"

namespace kivo::listing {

void fold_constants(Tree& tree);

// Whether a subscript's index is a tuple holding a slice (compiled item by
// item, never folded).
bool is_extended_slice(const Node* index);

}  // namespace kivo::listing
