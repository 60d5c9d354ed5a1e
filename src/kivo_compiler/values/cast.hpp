// Turning interpreter values into compile-time values.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kivo_compiler/py/python.hpp"
#include "kivo_compiler/values/kivo_value.hpp"

namespace kivo {

// Low 16 bits as a signed number: 40000 gives -25536, 65536 gives 0.
int16_t wrap16(long long v);
// The same for an interpreter integer of any size.
int16_t wrap16(const py::Ref& integer);

// Converts an interpreter value; the first rule that holds decides: None,
// bool, int (wrapped), list (byte list), text or bytes (string, keeping the
// file of origin), tuple. Catalogue entries give their compile-time value;
// anything else comes back unchanged as a foreign object.
AnyValue cast(const py::Ref& value, const std::optional<std::string>& filename = std::nullopt);

// Reads the printable form of a literal (number, text, bytes, True, False,
// None, tuples and lists of these) and casts the result. Anything else fails
// with a KivoscriptException naming the text.
AnyValue eval(std::string_view literal);
// The same for a value the compiler already holds, without its text: what
// reading `text` (its printable form) would give, as a value of its own.
// Only exact None, bool, int, finite float, text, bytes and tuples and lists
// of these are literals; anything else fails as eval does.
AnyValue literal_value(const py::Ref& value, std::string_view text);
// A value that already is one comes back unchanged.
inline AnyValue eval(const AnyValue& value) { return value; }

}  // namespace kivo
