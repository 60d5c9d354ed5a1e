// Shared by the benchmarks that time whole programs: spawning a program
// with its output discarded, and reporting ratios between benchmarks.
#pragma once
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace kivo_bench {

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = KIVO_SOURCE_DIR;
const fs::path BINARY_DIR = KIVO_BINARY_DIR;
// The interpreter the programs embed (pkg-config python3-embed), not
// whichever python3 comes first on PATH.
const char* const SYSTEM_PYTHON = KIVO_EMBEDDED_PYTHON;

// Runs a program with stdout and stderr discarded; returns its exit status
// and, when asked, its peak resident memory in bytes.
inline int run_quiet(const std::vector<std::string>& argv, const fs::path& cwd = {},
                     long* peak_bytes = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (peak_bytes) *peak_bytes = usage.ru_maxrss * 1024L;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline void time_program(benchmark::State& state, const std::vector<std::string>& argv,
                  bool must_succeed, const fs::path& cwd = {}) {
  if (argv[0].find('/') != std::string::npos && !fs::exists(argv[0])) {
    state.SkipWithError((argv[0] + " is missing").c_str());
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    long bytes = 0;
    int status = run_quiet(argv, cwd, &bytes);
    peak = std::max(peak, bytes);
    // A load that stops with a report (status 1) still measured the load;
    // a crash did not.
    if (status < 0 || status >= 128 || (must_succeed && status != 0)) {
      state.SkipWithError(("exit status " + std::to_string(status)).c_str());
      break;
    }
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

// Keeps each benchmark's mean real time (and peak memory, where measured)
// for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred && r.iterations > 0)
      {
        // "name" or, for a benchmark with an argument, "name/argument"
        std::string key = r.run_name.function_name;
        if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
        times[key] = r.GetAdjustedRealTime();
        auto peak = r.counters.find("peak_MB");
        if (peak != r.counters.end()) peak_mb[key] = peak->second.value;
      }
  }
  std::map<std::string, double> times;
  std::map<std::string, double> peak_mb;
};

// Prints "ratio <name> / <label>: x.xx" when both benchmarks ran.
inline void print_ratio(const std::map<std::string, double>& times, const std::string& name,
                        const std::string& base, const std::string& label) {
  auto n = times.find(name), b = times.find(base);
  if (n != times.end() && b != times.end() && b->second > 0)
    std::printf("ratio %s / %s: %.2f\n", name.c_str(), label.c_str(), n->second / b->second);
}

}  // namespace kivo_bench
