// What every operation of the node VM does with its operands' kinds: the
// slow paths of the interpreter loop, which handles two ints inline.
#pragma once
#include <cstdint>
#include <optional>

#include "kivo_compiler/core/node_arithmetic.hpp"
#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

using node::BinOp;
using node::int_binary;

// The operator as a script writes it ("+", "<<"), for fault messages.
const char* op_symbol(BinOp op);

bool truth(const Value& v);

Value binary(BinOp op, const Value& a, const Value& b);
Value negative(const Value& a);
Value invert(const Value& a);

Value subscript(const Value& seq, const Value& index);
// SLICE+n: a missing bound is nullptr (None counts as missing).
Value slice(const Value& seq, const Value* start, const Value* stop);
void store_subscript(const Value& target, const Value& index, const Value& v);
void delete_subscript(const Value& target, const Value& index);
void store_slice(const Value& target, const Value* start, const Value* stop, const Value& v);
void delete_slice(const Value& target, const Value* start, const Value* stop);

// COMPARE_OP with operations 0..9.
bool compare(int op, const Value& a, const Value& b);
bool equal(const Value& a, const Value& b);

Value get_iter(const Value& v);
// The iterator's next item, or nothing when it is exhausted.
std::optional<Value> iter_next(const Value& it);

std::size_t length(const Value& v);

}  // namespace kivo::sim
