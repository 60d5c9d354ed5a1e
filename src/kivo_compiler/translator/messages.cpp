/*
 * Holds the plain-language notes shown for interpreter opcodes the node cannot run, and finds one
 * by opcode. Several opcodes share one text, such as every opcode that builds or fills a
 * dictionary, or every exception setup.
 */
#include "kivo_compiler/translator/messages.hpp"

#include <utility>

namespace kivo::translator {

namespace {
// One text for all five dictionary opcodes, so they all fail the same way.
constexpr const char* DICTS = "dictionaries are not supported in node functions";
// Shared by MAKE_FUNCTION and LOAD_CLOSURE.
constexpr const char* FUNCTIONS =
    "list comprehensions and lambdas create functions, which node code cannot";
// Shared by the three exception setups and RAISE_VARARGS.
constexpr const char* EXCEPTIONS = "exceptions (try, raise, with, assert) are not supported in node functions";

// Searched linearly in this order; each opcode appears once, so the order does not change any
// answer.
constexpr std::pair<listing::Op, const char*> NOTES[] = {
    {listing::BUILD_MAP, DICTS},
    {listing::BUILD_CONST_KEY_MAP, DICTS},
    {listing::BUILD_MAP_UNPACK, DICTS},
    {listing::BUILD_MAP_UNPACK_WITH_CALL, DICTS},
    {listing::MAP_ADD, DICTS},
    {listing::BUILD_SET, "sets are not supported in node functions"},
    {listing::SET_ADD, "sets are not supported in node functions"},
    {listing::MAKE_FUNCTION, FUNCTIONS},
    {listing::LOAD_CLOSURE, FUNCTIONS},
    {listing::LOAD_DEREF, "functions made inside other functions cannot run on the node"},
    {listing::LOAD_ATTR, "attributes are not supported on the node; only module.function(...) calls are"},
    {listing::STORE_ATTR, "attributes are not supported on the node; only module.function(...) calls are"},
    {listing::LOAD_METHOD, "values have no methods on the node; only module.function(...) calls are"},
    {listing::BUILD_TUPLE, "a tuple can only be a constant (all items literal) or a module-level value"},
    {listing::UNPACK_SEQUENCE,
     "unpacking (a, b = ...) is only supported from constants (a, b = 0, 1) in node functions"},
    {listing::UNPACK_EX, "unpacking (a, *b = ...) is not supported in node functions"},
    {listing::BINARY_FLOOR_DIVIDE, "use / : the node divides integers"},
    {listing::INPLACE_FLOOR_DIVIDE, "use /= : the node divides integers"},
    {listing::SETUP_EXCEPT, EXCEPTIONS},
    {listing::SETUP_FINALLY, EXCEPTIONS},
    {listing::SETUP_WITH, EXCEPTIONS},
    {listing::RAISE_VARARGS, EXCEPTIONS},
    {listing::CALL_FUNCTION_EX, "calls with *args or **kwargs are not supported in node functions"},
    {listing::BUILD_SLICE, "slices with a step are not supported"},
    {listing::FORMAT_VALUE, "f-strings are not supported in node functions"},
};
}  // namespace

// Returns static text that stays valid for the whole program, or nullptr for an opcode without a
// note, so callers must test for null.
const char* plain_note(listing::Op op_code) {
  for (const auto& [op, note] : NOTES)
    if (op == op_code) return note;
  return nullptr;
}

}  // namespace kivo::translator
