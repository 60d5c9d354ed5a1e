// kvi_sim against the host interpreter on one loop-heavy exported function
// (arithmetic, slicing, calls; bench/data/sim_loop.py): `kvi_sim --call`
// and `python3 -S` running the same source each as a process, in one run.
// The in-process run gives the interpreter's instructions per second.
#include <chrono>
#include <cstdio>

#include "bench_support.hpp"
#include "kivo_compiler/sim/image_load.hpp"
#include "kivo_compiler/sim/simulation.hpp"

namespace {

using namespace kivo_bench;

constexpr int N = 30000;

struct Files {
  fs::path dir, script, image;
  Files()
      : dir(fs::temp_directory_path() / ("kivo_sim_bench_" + std::to_string(getpid()))),
        script(SOURCE_DIR / "bench" / "data" / "sim_loop.py") {
    fs::create_directories(dir);
    image = dir / "sim_loop.kvi";
    run_quiet({(BINARY_DIR / "bin" / "kvi_generator").string(), script.filename().string(), image.string()},
              script.parent_path());
  }
  ~Files() { fs::remove_all(dir); }
};

Files& files() {
  static Files f;
  return f;
}

void BM_KviSimCall(benchmark::State& state) {
  time_program(state,
               {(BINARY_DIR / "bin" / "kvi_sim").string(), files().image.string(), "--max-steps=1000000000",
                "--call=work", std::to_string(N)},
               true);
}
BENCHMARK(BM_KviSimCall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_HostPython(benchmark::State& state) {
  const std::string code = "API = lambda *a, **k: None\nexec(open(" + std::string("'") + files().script.string() +
                           "').read())\nprint(work(" + std::to_string(N) + "))\n";
  time_program(state, {SYSTEM_PYTHON, "-S", "-c", code}, true);
}
BENCHMARK(BM_HostPython)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_InterpreterInProcess(benchmark::State& state) {
  std::uint64_t executed = 0;
  double seconds = 0;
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
  state.counters["instructions_per_run"] = static_cast<double>(executed) / static_cast<double>(state.iterations());
  state.counters["instructions_per_s"] = static_cast<double>(executed) / seconds;
}
BENCHMARK(BM_InterpreterInProcess)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter.times, "BM_KviSimCall", "BM_HostPython", "python3 -S");
  benchmark::Shutdown();
  return 0;
}
