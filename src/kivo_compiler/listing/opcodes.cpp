#include "kivo_compiler/listing/opcodes.hpp"

#include <array>

namespace kivo::listing {

namespace {

struct Table {
  std::array<OpInfo, 256> ops{};
  Table() {
    auto def = [&](int op, const char* name, ArgKind kind) { ops[op] = {name, kind}; };
    using K = ArgKind;
    def(POP_TOP, "POP_TOP", K::none);
    def(ROT_TWO, "ROT_TWO", K::none);
    def(ROT_THREE, "ROT_THREE", K::none);
    def(DUP_TOP, "DUP_TOP", K::none);
    def(DUP_TOP_TWO, "DUP_TOP_TWO", K::none);
    def(NOP, "NOP", K::none);
    def(UNARY_POSITIVE, "UNARY_POSITIVE", K::none);
    def(UNARY_NEGATIVE, "UNARY_NEGATIVE", K::none);
    def(UNARY_NOT, "UNARY_NOT", K::none);
    def(UNARY_INVERT, "UNARY_INVERT", K::none);
    def(BINARY_MATRIX_MULTIPLY, "BINARY_MATRIX_MULTIPLY", K::none);
    def(INPLACE_MATRIX_MULTIPLY, "INPLACE_MATRIX_MULTIPLY", K::none);
    def(BINARY_POWER, "BINARY_POWER", K::none);
    def(BINARY_MULTIPLY, "BINARY_MULTIPLY", K::none);
    def(BINARY_MODULO, "BINARY_MODULO", K::none);
    def(BINARY_ADD, "BINARY_ADD", K::none);
    def(BINARY_SUBTRACT, "BINARY_SUBTRACT", K::none);
    def(BINARY_SUBSCR, "BINARY_SUBSCR", K::none);
    def(BINARY_FLOOR_DIVIDE, "BINARY_FLOOR_DIVIDE", K::none);
    def(BINARY_TRUE_DIVIDE, "BINARY_TRUE_DIVIDE", K::none);
    def(INPLACE_FLOOR_DIVIDE, "INPLACE_FLOOR_DIVIDE", K::none);
    def(INPLACE_TRUE_DIVIDE, "INPLACE_TRUE_DIVIDE", K::none);
    def(GET_AITER, "GET_AITER", K::none);
    def(GET_ANEXT, "GET_ANEXT", K::none);
    def(BEFORE_ASYNC_WITH, "BEFORE_ASYNC_WITH", K::none);
    def(INPLACE_ADD, "INPLACE_ADD", K::none);
    def(INPLACE_SUBTRACT, "INPLACE_SUBTRACT", K::none);
    def(INPLACE_MULTIPLY, "INPLACE_MULTIPLY", K::none);
    def(INPLACE_MODULO, "INPLACE_MODULO", K::none);
    def(STORE_SUBSCR, "STORE_SUBSCR", K::none);
    def(DELETE_SUBSCR, "DELETE_SUBSCR", K::none);
    def(BINARY_LSHIFT, "BINARY_LSHIFT", K::none);
    def(BINARY_RSHIFT, "BINARY_RSHIFT", K::none);
    def(BINARY_AND, "BINARY_AND", K::none);
    def(BINARY_XOR, "BINARY_XOR", K::none);
    def(BINARY_OR, "BINARY_OR", K::none);
    def(INPLACE_POWER, "INPLACE_POWER", K::none);
    def(GET_ITER, "GET_ITER", K::none);
    def(GET_YIELD_FROM_ITER, "GET_YIELD_FROM_ITER", K::none);
    def(PRINT_EXPR, "PRINT_EXPR", K::none);
    def(LOAD_BUILD_CLASS, "LOAD_BUILD_CLASS", K::none);
    def(YIELD_FROM, "YIELD_FROM", K::none);
    def(GET_AWAITABLE, "GET_AWAITABLE", K::none);
    def(INPLACE_LSHIFT, "INPLACE_LSHIFT", K::none);
    def(INPLACE_RSHIFT, "INPLACE_RSHIFT", K::none);
    def(INPLACE_AND, "INPLACE_AND", K::none);
    def(INPLACE_XOR, "INPLACE_XOR", K::none);
    def(INPLACE_OR, "INPLACE_OR", K::none);
    def(BREAK_LOOP, "BREAK_LOOP", K::none);
    def(WITH_CLEANUP_START, "WITH_CLEANUP_START", K::none);
    def(WITH_CLEANUP_FINISH, "WITH_CLEANUP_FINISH", K::none);
    def(RETURN_VALUE, "RETURN_VALUE", K::none);
    def(IMPORT_STAR, "IMPORT_STAR", K::none);
    def(SETUP_ANNOTATIONS, "SETUP_ANNOTATIONS", K::none);
    def(YIELD_VALUE, "YIELD_VALUE", K::none);
    def(POP_BLOCK, "POP_BLOCK", K::none);
    def(END_FINALLY, "END_FINALLY", K::none);
    def(POP_EXCEPT, "POP_EXCEPT", K::none);
    def(STORE_NAME, "STORE_NAME", K::name);
    def(DELETE_NAME, "DELETE_NAME", K::name);
    def(UNPACK_SEQUENCE, "UNPACK_SEQUENCE", K::plain);
    def(FOR_ITER, "FOR_ITER", K::jrel);
    def(UNPACK_EX, "UNPACK_EX", K::plain);
    def(STORE_ATTR, "STORE_ATTR", K::name);
    def(DELETE_ATTR, "DELETE_ATTR", K::name);
    def(STORE_GLOBAL, "STORE_GLOBAL", K::name);
    def(DELETE_GLOBAL, "DELETE_GLOBAL", K::name);
    def(LOAD_CONST, "LOAD_CONST", K::constant);
    def(LOAD_NAME, "LOAD_NAME", K::name);
    def(BUILD_TUPLE, "BUILD_TUPLE", K::plain);
    def(BUILD_LIST, "BUILD_LIST", K::plain);
    def(BUILD_SET, "BUILD_SET", K::plain);
    def(BUILD_MAP, "BUILD_MAP", K::plain);
    def(LOAD_ATTR, "LOAD_ATTR", K::name);
    def(COMPARE_OP, "COMPARE_OP", K::compare);
    def(IMPORT_NAME, "IMPORT_NAME", K::name);
    def(IMPORT_FROM, "IMPORT_FROM", K::name);
    def(JUMP_FORWARD, "JUMP_FORWARD", K::jrel);
    def(JUMP_IF_FALSE_OR_POP, "JUMP_IF_FALSE_OR_POP", K::jabs);
    def(JUMP_IF_TRUE_OR_POP, "JUMP_IF_TRUE_OR_POP", K::jabs);
    def(JUMP_ABSOLUTE, "JUMP_ABSOLUTE", K::jabs);
    def(POP_JUMP_IF_FALSE, "POP_JUMP_IF_FALSE", K::jabs);
    def(POP_JUMP_IF_TRUE, "POP_JUMP_IF_TRUE", K::jabs);
    def(LOAD_GLOBAL, "LOAD_GLOBAL", K::name);
    def(CONTINUE_LOOP, "CONTINUE_LOOP", K::jabs);
    def(SETUP_LOOP, "SETUP_LOOP", K::jrel);
    def(SETUP_EXCEPT, "SETUP_EXCEPT", K::jrel);
    def(SETUP_FINALLY, "SETUP_FINALLY", K::jrel);
    def(LOAD_FAST, "LOAD_FAST", K::local);
    def(STORE_FAST, "STORE_FAST", K::local);
    def(DELETE_FAST, "DELETE_FAST", K::local);
    def(RAISE_VARARGS, "RAISE_VARARGS", K::plain);
    def(CALL_FUNCTION, "CALL_FUNCTION", K::plain);
    def(MAKE_FUNCTION, "MAKE_FUNCTION", K::plain);
    def(BUILD_SLICE, "BUILD_SLICE", K::plain);
    def(LOAD_CLOSURE, "LOAD_CLOSURE", K::free);
    def(LOAD_DEREF, "LOAD_DEREF", K::free);
    def(STORE_DEREF, "STORE_DEREF", K::free);
    def(DELETE_DEREF, "DELETE_DEREF", K::free);
    def(CALL_FUNCTION_KW, "CALL_FUNCTION_KW", K::plain);
    def(CALL_FUNCTION_EX, "CALL_FUNCTION_EX", K::plain);
    def(SETUP_WITH, "SETUP_WITH", K::jrel);
    def(EXTENDED_ARG, "EXTENDED_ARG", K::plain);
    def(LIST_APPEND, "LIST_APPEND", K::plain);
    def(SET_ADD, "SET_ADD", K::plain);
    def(MAP_ADD, "MAP_ADD", K::plain);
    def(LOAD_CLASSDEREF, "LOAD_CLASSDEREF", K::free);
    def(BUILD_LIST_UNPACK, "BUILD_LIST_UNPACK", K::plain);
    def(BUILD_MAP_UNPACK, "BUILD_MAP_UNPACK", K::plain);
    def(BUILD_MAP_UNPACK_WITH_CALL, "BUILD_MAP_UNPACK_WITH_CALL", K::plain);
    def(BUILD_TUPLE_UNPACK, "BUILD_TUPLE_UNPACK", K::plain);
    def(BUILD_SET_UNPACK, "BUILD_SET_UNPACK", K::plain);
    def(SETUP_ASYNC_WITH, "SETUP_ASYNC_WITH", K::jrel);
    def(FORMAT_VALUE, "FORMAT_VALUE", K::format);
    def(BUILD_CONST_KEY_MAP, "BUILD_CONST_KEY_MAP", K::plain);
    def(BUILD_STRING, "BUILD_STRING", K::plain);
    def(BUILD_TUPLE_UNPACK_WITH_CALL, "BUILD_TUPLE_UNPACK_WITH_CALL", K::plain);
    def(LOAD_METHOD, "LOAD_METHOD", K::name);
    def(CALL_METHOD, "CALL_METHOD", K::plain);
  }
};

}  // namespace

const OpInfo& op_info(int op) {
  static const Table table;
  return table.ops[static_cast<uint8_t>(op)];
}

}  // namespace kivo::listing
