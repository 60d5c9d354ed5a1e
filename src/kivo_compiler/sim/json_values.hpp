// Node values in JSON, for the scenario file and the event log: None as
// null, bools, ints as numbers, a str as a text whose characters are its
// bytes (U+0000..U+00FF), tuples and byte lists as arrays, references as
// their print form.
#pragma once
#include <nlohmann/json.hpp>

#include "kivo_compiler/sim/print_form.hpp"
#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

// std::invalid_argument, in plain words, for JSON no node value matches.
Value json_to_value(const nlohmann::json& j);
nlohmann::json value_to_json(const Value& v, const Naming& names);

}  // namespace kivo::sim
