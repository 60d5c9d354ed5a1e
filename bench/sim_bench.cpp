// kvi_sim against the host interpreter on one loop-heavy exported function
// (arithmetic, slicing, calls; bench/data/sim_loop.py): `kvi_sim --call`
// and `python3 -S` running the same source each as a process, in one run.
// The in-process run gives the interpreter's instructions per second, and
// the cost of line coverage: the same call with debug information and
// --coverage's counting on, against it without, alternating in one run.
#include <chrono>
#include <cstdio>

#include "bench_support.hpp"
#include "kivo_compiler/sim/debug_source.hpp"
#include "kivo_compiler/sim/fault_report.hpp"
#include "kivo_compiler/sim/image_load.hpp"
#include "kivo_compiler/sim/simulation.hpp"

namespace {

using namespace kivo_bench;

constexpr int N = 30000;

// Compiles sim_loop.py twice in the script's own directory, once plainly and once with -g for
// debug information; the exit statuses are not checked here.
struct Files {
  fs::path dir, script, image, debug_image;
  Files()
      : dir(fs::temp_directory_path() / ("kivo_sim_bench_" + std::to_string(getpid()))),
        script(SOURCE_DIR / "bench" / "data" / "sim_loop.py") {
    fs::create_directories(dir);
    image = dir / "sim_loop.kvi";
    run_quiet({(BINARY_DIR / "bin" / "kvi_generator").string(), script.filename().string(), image.string()},
              script.parent_path());
    debug_image = dir / "sim_loop_g.kvi";
    run_quiet({(BINARY_DIR / "bin" / "kvi_generator").string(), "-g", script.filename().string(),
               debug_image.string()},
              script.parent_path());
  }
  ~Files() { fs::remove_all(dir); }
};

// Built on first use and removed at exit through ~Files.
Files& files() {
  static Files f;
  return f;
}

void BM_KviSimCall(benchmark::State& state) {
  // The step cap is raised so the loop of work(N) is not cut short.
  time_program(state,
               {(BINARY_DIR / "bin" / "kvi_sim").string(), files().image.string(), "--max-steps=1000000000",
                "--call=work", std::to_string(N)},
               true);
}
BENCHMARK(BM_KviSimCall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_HostPython(benchmark::State& state) {
  // API is bound to a do-nothing lambda so the script's API(...) calls run under plain Python; the
  // file is then exec'd and work(N) printed.
  const std::string code = "API = lambda *a, **k: None\nexec(open(" + std::string("'") + files().script.string() +
                           "').read())\nprint(work(" + std::to_string(N) + "))\n";
  time_program(state, {SYSTEM_PYTHON, "-S", "-c", code}, true);
}
BENCHMARK(BM_HostPython)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_InterpreterInProcess(benchmark::State& state) {
  std::uint64_t executed = 0;
  double seconds = 0;
  // Loading and construction happen inside the loop but outside the steady-clock stretch, so
  // instructions_per_s covers only the calls, while the framework's time covers everything.
  for (auto _ : state) {
    auto loaded = kivo::sim::load_image(files().image.string());
    kivo::sim::RunOptions options;
    options.out = nullptr;
    options.max_steps = 1000000000;
    kivo::sim::Simulation sim(std::move(loaded.tables), {}, options);
    const auto start = std::chrono::steady_clock::now();
    const auto result = sim.call("work", {kivo::sim::Value::integer(N)});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(result.num());
    executed += sim.interpreter().executed();
  }
  // Averaged over iterations, this is the instruction count of one call of work(N).
  state.counters["instructions_per_run"] = static_cast<double>(executed) / static_cast<double>(state.iterations());
  state.counters["instructions_per_s"] = static_cast<double>(executed) / seconds;
}
// Without UseRealTime, the reported time is this thread's processor time.
BENCHMARK(BM_InterpreterInProcess)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Seconds of one call of work(N) on the -g image: with its debug
// information and line counting (and the tracefile's lines made), or bare.
double coverage_call(bool coverage) {
  auto loaded = kivo::sim::load_image(files().debug_image.string());
  std::unique_ptr<kivo::sim::DebugSource> source;
  if (coverage) {
    std::string warning;
    // The decoded crc and byte length of the image go with the load; a null result throws out of
    // the benchmark.
    source = kivo::sim::load_debug_source(files().debug_image.string(), "", loaded.decoded.crc,
                                          static_cast<std::uint32_t>(loaded.bytes.size()), warning);
    if (!source) throw std::runtime_error("no debug information: " + warning);
    source->name_functions(loaded.tables);
  }
  kivo::sim::RunOptions options;
  options.out = nullptr;
  options.max_steps = 1000000000;
  // places stays null on the bare run.
  options.places = source.get();
  options.count_lines = coverage;
  kivo::sim::Simulation sim(std::move(loaded.tables), {}, options);
  // The clock starts after construction; with coverage on, it also covers building the
  // line-coverage list from the interpreter's counts.
  const auto start = std::chrono::steady_clock::now();
  const auto result = sim.call("work", {kivo::sim::Value::integer(N)});
  if (coverage) benchmark::DoNotOptimize(kivo::sim::line_coverage(*source, sim.interpreter().counts()).size());
  benchmark::DoNotOptimize(result.num());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sums over every iteration of BM_CoverageOnAndOff, which main reads for the ratio.
double coverage_on = 0, coverage_off = 0;

void BM_CoverageOnAndOff(benchmark::State& state) {
  for (auto _ : state) {
    // Bare first, then coverage, in each iteration, so a slow spell of the machine falls on both.
    coverage_off += coverage_call(false);
    coverage_on += coverage_call(true);
  }
}
BENCHMARK(BM_CoverageOnAndOff)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter.times, "BM_KviSimCall", "BM_HostPython", "python3 -S");
  // Skipped when the coverage benchmark did not run, for example when filtered out, which leaves
  // both sums at zero.
  if (coverage_off > 0) std::printf("ratio coverage on / off: %.2f\n", coverage_on / coverage_off);
  benchmark::Shutdown();
  return 0;
}
