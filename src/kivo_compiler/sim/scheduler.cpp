/*
 * Finds when scenario inputs and timer hooks fall due, and what happens at a given ms. Each
 * scenario list is sorted by time. next() binary-searches every list for its first entry after now
 * and takes the earliest of those and of the timers' next multiples. at() collects the entries at
 * exactly that ms in the documented order, with timers last.
 */
#include "kivo_compiler/sim/scheduler.hpp"

#include <algorithm>

#include "kivo_compiler/isa/hooks.hpp"

namespace kivo::sim {

namespace {

int id_of(std::string_view name) {
  for (const auto& h : HOOKS)
    if (h.name == name) return h.id;
  return -1;
}

template <class T>
void first_after(const std::vector<Scenario::At<T>>& list, std::uint64_t now, std::optional<std::uint64_t>& best) {
  // upper_bound finds the first entry strictly after now, so inputs at now itself are not found
  // again.
  const auto it = std::upper_bound(list.begin(), list.end(), now, [](std::uint64_t t, const auto& e) { return t < e.ms; });
  if (it != list.end() && (!best || it->ms < *best)) best = it->ms;
}

template <class T, class F>
void each_at(const std::vector<Scenario::At<T>>& list, std::uint64_t ms, F f) {
  // lower_bound finds the first entry at ms, and every entry at that ms follows it.
  auto it = std::lower_bound(list.begin(), list.end(), ms, [](const auto& e, std::uint64_t t) { return e.ms < t; });
  for (; it != list.end() && it->ms == ms; ++it) f(it->value);
}

}  // namespace

const std::vector<Timer>& timer_hooks() {
  static const std::vector<Timer> timers = {
      {id_of("HOOK_1MS"), 1}, {id_of("HOOK_10MS"), 10}, {id_of("HOOK_100MS"), 100}, {id_of("HOOK_1S"), 1000}};
  return timers;
}

Scheduler::Scheduler(const Scenario& scenario, std::set<int> timers) : s_(scenario) {
  for (const auto& t : timer_hooks())
    if (timers.count(t.hook)) timers_.push_back(t);
}

std::optional<std::uint64_t> Scheduler::next(std::uint64_t now, std::uint64_t end) const {
  std::optional<std::uint64_t> best;
  for (const auto& [pin, list] : s_.pins) first_after(list, now, best);
  for (const auto& [ch, list] : s_.adc) first_after(list, now, best);
  first_after(s_.rpc, now, best);
  first_after(s_.gpin, now, best);
  first_after(s_.stdin_text, now, best);
  for (const auto& t : timers_) {
    // This is the next multiple of the period after now: now 25 with period 10 gives 30, and now
    // 30 gives 40.
    const std::uint64_t due = (now / t.period_ms + 1) * t.period_ms;
    if (!best || due < *best) best = due;
  }
  // A time past end means nothing more happens in this run.
  if (best && *best > end) return std::nullopt;
  return best;
}

std::vector<Happening> Scheduler::at(std::uint64_t ms) const {
  std::vector<Happening> out;
  at(ms, out);
  return out;
}

void Scheduler::at(std::uint64_t ms, std::vector<Happening>& out) const {
  out.clear();
  using W = Happening::What;
  for (const auto& [pin, list] : s_.pins)
    each_at(list, ms, [&, p = pin](const bool& level) { out.push_back({W::Pin, p, level}); });
  for (const auto& [ch, list] : s_.adc)
    each_at(list, ms, [&, c = ch](const int& r) { out.push_back({W::Adc, c, r}); });
  each_at(s_.rpc, ms, [&](const Scenario::Rpc& r) { out.push_back({W::Rpc, 0, 0, &r}); });
  each_at(s_.gpin, ms, [&](const Scenario::Edge& e) { out.push_back({W::Gpin, e.pin, e.level}); });
  each_at(s_.stdin_text, ms, [&](const std::string& t) { out.push_back({W::Stdin, 0, 0, nullptr, &t}); });
  // Timers do not fire at ms 0, even though 0 is a multiple of every period.
  if (ms > 0)
    for (const auto& t : timers_)
      if (ms % t.period_ms == 0) out.push_back({W::Timer, t.hook});
}

}  // namespace kivo::sim
