// What happens when on the virtual clock: the scenario's inputs at their
// times and the timer hooks at their periods, in the order docs/node-vm.md
// gives (inputs of one ms before its timers; pins and ADC, then rpc, gpin
// and stdin, each in file order; then HOOK_1MS, HOOK_10MS, HOOK_100MS,
// HOOK_1S).
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "kivo_compiler/sim/scenario.hpp"

namespace kivo::sim {

// One thing that happens at a moment; rpc and text point into the scenario.
struct Happening {
  enum class What { Pin, Adc, Rpc, Gpin, Stdin, Timer } what;
  int number = 0;  // pin, channel or hook id
  int value = 0;   // level or reading
  const Scenario::Rpc* rpc = nullptr;
  const std::string* text = nullptr;
};

struct Timer {
  int hook;
  std::uint64_t period_ms;
};
// The timer hooks by id with their periods, in the order they run in one ms.
const std::vector<Timer>& timer_hooks();

class Scheduler {
 public:
  // `timers`: the hook ids of the timer hooks the image registers.
  Scheduler(const Scenario& scenario, std::set<int> timers);

  // The first ms after `now` at which something happens, if it is at most `end`.
  std::optional<std::uint64_t> next(std::uint64_t now, std::uint64_t end) const;
  // Everything that happens at `ms`, in order.
  std::vector<Happening> at(std::uint64_t ms) const;
  // The same into `out` (emptied first), which keeps its room for the next ms.
  void at(std::uint64_t ms, std::vector<Happening>& out) const;

 private:
  const Scenario& s_;
  std::vector<Timer> timers_;  // the registered ones, in timer_hooks() order
};

}  // namespace kivo::sim
