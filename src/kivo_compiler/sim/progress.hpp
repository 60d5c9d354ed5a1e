// A line on a terminal telling how far a long run has come: a large --for
// with timer hooks may take minutes of wall time.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace kivo::sim {

class Progress {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // Writes to `out` (none: nothing) for a run of `total_ms` virtual ms.
  Progress(std::FILE* out, std::uint64_t total_ms, Now now = std::chrono::steady_clock::now);
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The run has reached `ms`. Cheap: looks at the clock now and then, and
  // shows the line only once the run has taken 2 s, then about once a second.
  void at(std::uint64_t ms);
  // Erases the line, if one is shown.
  void finish();

 private:
  std::FILE* out_;
  std::uint64_t total_ms_;
  Now now_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
  unsigned calls_ = 0;
  bool shown_ = false;
};

}  // namespace kivo::sim
