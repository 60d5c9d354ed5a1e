// Printing values the way the script language's own pretty-printer does:
// literals, dictionaries with sorted keys (numbers before texts), and a value
// broken over lines when it does not fit the width. Output is byte-for-byte
// what the host language prints, so images can be compared with its tools.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "kivo_compiler/analysis/value.hpp"

namespace kivo::analysis {

// Appends a text (or, with is_bytes, a bytes) literal as the language
// quotes it: single quotes unless the text holds a single quote and no
// double quote; \t, \n, \r and \xNN for other bytes outside printable ASCII.
void append_literal(std::string& out, std::string_view s, bool is_bytes = false);

// The one-line literal (dictionaries sorted).
std::string repr(const Value& v);
// The same, appended to `out`.
void append_repr(std::string& out, const Value& v);

// The pretty-printed form, without a final line feed.
std::string pformat(const Value& v, int width = 80);

// pformat's text and a line feed, written to `stream` as it is produced.
void pprint(std::FILE* stream, const Value& v, int width = 80);

}  // namespace kivo::analysis
