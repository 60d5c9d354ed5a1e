// A value in the analyser's notation, for the `=> RESULT` line: ints,
// True/False/None, a str as a text literal when all its bytes read as
// text and as a bytes literal otherwise, tuples and byte lists as literals,
// functions and built-ins as the analyser names their triples.
#pragma once
#include <string>

#include "kivo_compiler/sim/program.hpp"
#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

std::string notation(const Value& v, const Program& program);

}  // namespace kivo::sim
