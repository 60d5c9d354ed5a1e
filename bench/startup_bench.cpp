// Start-up cost of kvi_generator against the bare interpreter it embeds:
// `--version` (must not start the interpreter), loading an example script
// (interpreter start, script run, namespace walk, and the image when built),
// and `python3 -S -c pass` on the same Python. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = KIVO_SOURCE_DIR;
const fs::path BINARY_DIR = KIVO_BINARY_DIR;
// The interpreter the programs embed (pkg-config python3-embed), not
// whichever python3 comes first on PATH.
const char* const SYSTEM_PYTHON = "/usr/bin/python3.11";

// Runs a program with stdout and stderr discarded; returns its exit status.
int run_quiet(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void time_program(benchmark::State& state, const std::vector<std::string>& argv,
                  bool must_succeed, const fs::path& cwd = {}) {
  if (!fs::exists(argv[0])) {
    state.SkipWithError((argv[0] + " is missing").c_str());
    return;
  }
  for (auto _ : state) {
    int status = run_quiet(argv, cwd);
    // A load that stops with a report (status 1) still measured the load;
    // a crash did not.
    if (status < 0 || status >= 128 || (must_succeed && status != 0)) {
      state.SkipWithError(("exit status " + std::to_string(status)).c_str());
      break;
    }
  }
}

void BM_PythonBare(benchmark::State& state) {
  time_program(state, {SYSTEM_PYTHON, "-S", "-c", "pass"}, true);
}

void BM_GeneratorVersion(benchmark::State& state) {
  time_program(state, {(BINARY_DIR / "bin" / "kvi_generator").string(), "--version"}, true);
}

void BM_GeneratorLoadExample(benchmark::State& state) {
  const fs::path out = fs::temp_directory_path() / ("kivo-bench-" + std::to_string(getpid()));
  fs::create_directories(out);
  time_program(state,
               {(BINARY_DIR / "bin" / "kvi_generator").string(),
                (SOURCE_DIR / "examples" / "thermostat" / "thermostat.py").string(),
                (out / "thermostat.kvi").string()},
               false, SOURCE_DIR / "examples" / "thermostat");
  std::error_code ec;
  fs::remove_all(out, ec);
}

// The work happens in child processes, so iterations are counted in real time.
BENCHMARK(BM_PythonBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GeneratorVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GeneratorLoadExample)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's mean real time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred && r.iterations > 0)
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  const double bare = t.count("BM_PythonBare") ? t["BM_PythonBare"] : 0;
  if (bare > 0) {
    for (const char* name : {"BM_GeneratorVersion", "BM_GeneratorLoadExample"})
      if (t.count(name))
        std::printf("ratio %s / python3 -S -c pass: %.2f\n", name, t[name] / bare);
  }
  benchmark::Shutdown();
  return 0;
}
