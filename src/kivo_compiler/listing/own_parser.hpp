// Our own parser for the common part of the language: builds the same tree
// the host tree import gives (host_tree.hpp), without making a host object
// per node.
#pragma once
#include <string>

#include "kivo_compiler/listing/syntax.hpp"

namespace kivo::listing {

// Parses tree.text into tree.module and returns true; returns false, with
// the tree's nodes unused and what it declined in `reason`, for text it
// does not take: constructs it leaves to the host (f-strings with format
// specs, async, assignment expressions, match, positional-only parameters,
// parenthesized with-items, tabs in indentation, non-ASCII names, ...) and
// anything that is not valid, so that the host gives the error. Needs the
// interpreter (constants are host objects). With `first_statement_only` it
// stops after the first statement.
bool parse_with_own_parser(Tree& tree, bool first_statement_only = false,
                           std::string* reason = nullptr);

}  // namespace kivo::listing
