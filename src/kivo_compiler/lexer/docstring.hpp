// API declarations written in a script's module docstring, for example
//
//     API: start, stop
//     DEBUG_API: dump
//     builtins: common
//     debugging: random
//
// A keyword must be followed at once by ":"; the names after it run on
// across punctuation and lines until two words meet or another keyword comes.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo_compiler/values/api_declaration.hpp"

namespace kivo::lexer {

// Appends the declarations found in the docstring (as the interpreter stores
// it, indentation included) to `api`. Each one's `line` is the line of the
// docstring, counted from 1, that holds its name; the caller maps it into
// the file.
void _parse_docstring(std::string_view docstring, std::vector<ApiDeclaration>& api);

// Appends the one declaration that `symbol` makes under the keyword `kind`
// ("API", "DEBUG_API", "builtins" or "debugging"). Nothing is appended
// without a symbol or without a known keyword.
void _add_api(std::vector<ApiDeclaration>& api, const std::optional<std::string>& kind,
              const std::optional<std::string>& symbol);

}  // namespace kivo::lexer
