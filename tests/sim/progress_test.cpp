/*
 * Drives a Progress with a hand-moved clock and a memory stream: it stays silent on a short run,
 * then rewrites one line of virtual ms, percent and whole seconds, and erases that line when
 * destroyed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "kivo_compiler/sim/progress.hpp"

namespace kivo::test {
namespace {

using std::chrono::milliseconds;

// What a Progress writes, with a clock that moves only when told.
struct Watched {
  std::chrono::steady_clock::time_point now{};
  char* text = nullptr;
  std::size_t size = 0;
  // The text and size are current only after a flush, which written() does first.
  std::FILE* out = open_memstream(&text, &size);
  ~Watched() {
    std::fclose(out);
    std::free(text);
  }
  std::string written() {
    std::fflush(out);
    return std::string(text, size);
  }
  std::unique_ptr<sim::Progress> progress(std::uint64_t total_ms) {
    // The clock lambda holds this, so the Progress must be destroyed before the Watched.
    return std::make_unique<sim::Progress>(out, total_ms, [this] { return now; });
  }
};

TEST(Progress, ALongRunShowsOneUpdatingLineThatIsErasedAtTheEnd) {
  Watched w;
  auto p = w.progress(3600000);
  std::uint64_t ms = 0;
  for (; ms < 5000; ++ms) p->at(ms);
  w.now += milliseconds(1900);
  for (; ms < 10000; ++ms) p->at(ms);
  EXPECT_EQ(w.written(), "") << "a short run stays quiet";

  w.now += milliseconds(200);
  for (; ms < 1800000; ++ms) p->at(ms);
  const std::string line = w.written();
  // 2.1 s of clock shows as whole seconds, 2s.
  EXPECT_THAT(line, testing::MatchesRegex("\rkvi_sim: [0-9]+ of 3600000 virtual ms \\(0%\\) in 2s\x1b\\[K"));

  w.now += milliseconds(1000);
  for (; ms < 1800100; ++ms) p->at(ms);
  // The stream keeps every earlier write, so only what follows the first line is matched.
  EXPECT_THAT(w.written().substr(line.size()),
              testing::MatchesRegex("\rkvi_sim: 18000[0-9]+ of 3600000 virtual ms \\(50%\\) in 3s\x1b\\[K"));

  const std::size_t before_end = w.written().size();
  p.reset();
  EXPECT_EQ(w.written().substr(before_end), "\r\x1b[K");
}

}  // namespace
}  // namespace kivo::test
