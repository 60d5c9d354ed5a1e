// Names from scripts and images in messages: control bytes would garble a
// terminal or split one message over lines.
#pragma once
#include <string>
#include <string_view>

namespace kivo {

// A name with its control bytes (and backslashes next to them) written as
// \xNN; a plain name comes back unchanged.
std::string printable_name(std::string_view name);

}  // namespace kivo
