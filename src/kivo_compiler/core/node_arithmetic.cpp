/*
 * Evaluates binary operators on integers with the node's 16-bit wraparound and with floor division
 * and modulo, throwing Fault wherever the node stops its script. item_index turns a possibly
 * negative index into a position or faults.
 */
#include "kivo_compiler/core/node_arithmetic.hpp"

namespace kivo::node {

std::int32_t int_binary(BinOp op, std::int32_t a, std::int32_t b) {
  switch (op) {
    case BinOp::Power: {
      if (b < 0) fault("negative exponent");
      // Squaring keeps only the low 16 bits at each step, which leaves the same low bits as the
      // exact power; e.g. 2 to the 16th gives 0.
      std::uint32_t base = static_cast<std::uint16_t>(a), result = 1;
      for (std::uint32_t e = static_cast<std::uint32_t>(b); e != 0; e >>= 1) {
        if (e & 1) result = (result * base) & 0xFFFF;
        base = (base * base) & 0xFFFF;
      }
      return wrap16(result);
    }
    case BinOp::Multiply: return wrap16(std::int64_t{a} * b);
    case BinOp::Divide: {
      if (b == 0) fault("division by zero");
      std::int32_t q = a / b;
      // C++ division truncates toward zero; stepping down once floors it, so -7 / 2 gives -4.
      // -32768 / -1 gives 32768, which wraps to -32768.
      if (a % b != 0 && ((a < 0) != (b < 0))) --q;
      return wrap16(q);
    }
    case BinOp::Modulo: {
      if (b == 0) fault("division by zero");
      std::int32_t r = a % b;
      // The remainder takes the divisor's sign: -7 % 2 is -1 in C++, plus 2 gives 1. It needs no
      // wrap, since its size is below the divisor's.
      if (r != 0 && ((r < 0) != (b < 0))) r += b;
      return r;
    }
    case BinOp::Add: return wrap16(a + b);
    case BinOp::Subtract: return wrap16(a - b);
    case BinOp::LShift:
      if (b < 0) fault("negative shift count");
      // A shift of 16 or more pushes every bit out of a 16-bit value; a right shift keeps only the
      // sign.
      return b >= 16 ? 0 : wrap16(std::int64_t{a} << b);
    case BinOp::RShift:
      if (b < 0) fault("negative shift count");
      return b >= 16 ? (a < 0 ? -1 : 0) : (a >> b);
    case BinOp::And: return a & b;
    case BinOp::Xor: return a ^ b;
    case BinOp::Or: return a | b;
  }
  return 0;
}

std::size_t item_index(std::int32_t i, std::size_t len) {
  // With 3 items, -1 becomes 2 while -4 stays negative and faults; with 0 items every index
  // faults.
  if (i < 0) i += static_cast<std::int32_t>(len);
  if (i < 0 || static_cast<std::size_t>(i) >= len) fault("index out of range");
  return static_cast<std::size_t>(i);
}

}  // namespace kivo::node
