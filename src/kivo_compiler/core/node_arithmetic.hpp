// The node's integer arithmetic and sequence limits: what the simulator runs
// and what the compiler checks its constant folding against.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kivo::node {

// A fault stops the node's script: the reason, in the words docs/node-vm.md
// uses.
class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& reason) : std::runtime_error(reason) {}
};

[[noreturn]] inline void fault(const std::string& reason) { throw Fault(reason); }

// Sequences hold at most this many items: their counts are one byte.
inline constexpr std::size_t MAX_ITEMS = 255;

// Wraps a result to 16 bits the way the node's integers do.
constexpr std::int32_t wrap16(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

enum class BinOp : std::uint8_t { Power, Multiply, Divide, Modulo, Add, Subtract, LShift, RShift, And, Xor, Or };

// &, | and ^ of two bools give a bool; every other result is an int.
constexpr bool keeps_bool(BinOp op) { return op == BinOp::And || op == BinOp::Or || op == BinOp::Xor; }

// Integer arithmetic on two 16-bit values, exact then wrapped; faults on a
// zero divisor, a negative exponent or a negative shift count.
std::int32_t int_binary(BinOp op, std::int32_t a, std::int32_t b);

// Faults when a sequence of n items cannot exist on the node.
inline void check_length(std::size_t n) {
  if (n > MAX_ITEMS) fault("sequence too long");
}

// How many copies `s * n` makes.
constexpr std::size_t repeat_count(std::int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Index i into `len` items: a negative i counts from the end; faults outside.
std::size_t item_index(std::int32_t i, std::size_t len);

}  // namespace kivo::node
