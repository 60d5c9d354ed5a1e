// Names from scripts and images in messages: control bytes would garble a
// terminal or split one message over lines.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// A name with its control bytes (and backslashes next to them) written as
// \xNN; a plain name comes back unchanged.
std::string printable_name(std::string_view name);

// Appends a text (or, with is_bytes, a bytes) literal as the script language
// quotes it: single quotes unless the text holds a single quote and no
// double quote; \t, \n, \r and \xNN for other bytes outside printable ASCII.
void append_quoted_literal(std::string& out, std::string_view s, bool is_bytes = false);

// The quote of that literal when it holds the text as it is (no byte needs
// an escape), as most texts do; nothing when some byte needs one.
std::optional<char> plain_literal_quote(std::string_view s);

}  // namespace kivo
