#include "kivo_compiler/translator/messages.hpp"

#include <array>
#include <utility>

namespace kivo::translator {

namespace {
constexpr const char* DICTS = "dictionaries are not supported in node functions";
constexpr const char* FUNCTIONS =
    "list comprehensions and lambdas create functions, which node code cannot";
constexpr const char* EXCEPTIONS = "exceptions (try, raise, with, assert) are not supported in node functions";

constexpr std::array<std::pair<std::string_view, const char*>, 24> NOTES{{
    {"BUILD_MAP", DICTS},
    {"BUILD_CONST_KEY_MAP", DICTS},
    {"BUILD_MAP_UNPACK", DICTS},
    {"BUILD_MAP_UNPACK_WITH_CALL", DICTS},
    {"MAP_ADD", DICTS},
    {"BUILD_SET", "sets are not supported in node functions"},
    {"SET_ADD", "sets are not supported in node functions"},
    {"MAKE_FUNCTION", FUNCTIONS},
    {"LOAD_CLOSURE", FUNCTIONS},
    {"LOAD_DEREF", "functions made inside other functions cannot run on the node"},
    {"LOAD_ATTR", "attributes are not supported on the node; only module.function(...) calls are"},
    {"STORE_ATTR", "attributes are not supported on the node; only module.function(...) calls are"},
    {"LOAD_METHOD", "values have no methods on the node; only module.function(...) calls are"},
    {"BUILD_TUPLE", "a tuple can only be a constant (all items literal) or a module-level value"},
    {"UNPACK_SEQUENCE", "unpacking (a, b = ...) is not supported in node functions"},
    {"UNPACK_EX", "unpacking (a, *b = ...) is not supported in node functions"},
    {"BINARY_FLOOR_DIVIDE", "use / : the node divides integers"},
    {"INPLACE_FLOOR_DIVIDE", "use /= : the node divides integers"},
    {"SETUP_EXCEPT", EXCEPTIONS},
    {"SETUP_FINALLY", EXCEPTIONS},
    {"SETUP_WITH", EXCEPTIONS},
    {"RAISE_VARARGS", EXCEPTIONS},
    {"CALL_FUNCTION_EX", "calls with *args or **kwargs are not supported in node functions"},
    {"FORMAT_VALUE", "f-strings are not supported in node functions"},
}};
}  // namespace

const char* plain_note(std::string_view op_code) {
  for (const auto& [op, note] : NOTES)
    if (op == op_code) return note;
  return nullptr;
}

}  // namespace kivo::translator
