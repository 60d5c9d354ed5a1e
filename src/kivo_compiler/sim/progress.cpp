/*
 * Draws a progress line on a terminal during a long run. The constructor reads the clock once to
 * set the start time and the first showing, 2 s later. at() looks at the clock only on every 64th
 * call and rewrites the line in place with a carriage return and an erase-to-end escape. finish()
 * erases the line.
 */
#include "kivo_compiler/sim/progress.hpp"

namespace kivo::sim {

namespace {

constexpr auto FIRST = std::chrono::seconds(2);
constexpr auto EVERY = std::chrono::seconds(1);
// The clock is read every so many steps: a step may be a single short hook run.
constexpr unsigned STEPS_PER_LOOK = 64;

}  // namespace

Progress::Progress(std::FILE* out, std::uint64_t total_ms, Now now)
    : out_(out), total_ms_(total_ms), now_(std::move(now)) {
  if (out_) {
    start_ = now_();
    next_ = start_ + FIRST;
  }
}

void Progress::at(std::uint64_t ms) {
  if (!out_ || ++calls_ % STEPS_PER_LOOK != 0) return;
  const auto t = now_();
  if (t < next_) return;
  next_ = t + EVERY;
  // A total of 0 shows 100%; otherwise, e.g., 2500 of 10000 ms gives 25.
  const int percent = total_ms_ ? static_cast<int>(100.0 * static_cast<double>(ms) / static_cast<double>(total_ms_)) : 100;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t - start_).count();
  char line[160];
  std::snprintf(line, sizeof line, "\rkvi_sim: %llu of %llu virtual ms (%d%%) in %llds\x1b[K",
                static_cast<unsigned long long>(ms), static_cast<unsigned long long>(total_ms_), percent,
                static_cast<long long>(seconds));
  std::fputs(line, out_);
  std::fflush(out_);
  shown_ = true;
}

void Progress::finish() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace kivo::sim
