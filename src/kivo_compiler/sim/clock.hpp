// Virtual time in ms. It moves only between hook runs: a hook runs in no time.
#pragma once
#include <cstdint>

namespace kivo::sim {

class Clock {
 public:
  std::uint64_t now() const { return ms_; }
  void set(std::uint64_t ms) { ms_ = ms; }
  // getMs() and the timer hooks' argument: the time wrapped to 16 bits.
  std::int32_t now16() const { return static_cast<std::int16_t>(static_cast<std::uint16_t>(ms_)); }

 private:
  std::uint64_t ms_ = 0;
};

}  // namespace kivo::sim
