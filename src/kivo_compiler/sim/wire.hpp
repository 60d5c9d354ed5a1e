// A node value as it travels in a packet: its size on the air, and a copy
// that owns everything (no reference into the sender's image or heap).
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kivo_compiler/sim/value.hpp"

namespace kivo::sim {

// The most bytes a call's name and arguments may take in one packet.
inline constexpr std::size_t MAX_PAYLOAD = 100;

// Bytes of a call on the air: the name (1 length byte + its bytes), then per
// argument 1 type byte and None 0, bool 1, int 2, built-in 1, str and byte
// list 1 length byte + the bytes, tuple 1 count byte + its items. Nothing
// for a value no packet can carry (a function or an iterator).
std::optional<std::size_t> payload_size(std::string_view name, std::span<const Value> args);
Value detached(const Value& v);

}  // namespace kivo::sim
