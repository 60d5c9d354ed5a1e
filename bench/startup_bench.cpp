// Start-up cost of kvi_generator against the bare interpreter it embeds:
// `--version` (must not start the interpreter), loading an example script
// (interpreter start, script run, namespace walk, and the image when built),
// and `python3 -S -c pass` on the same Python. Prints the ratios at the end.
#include "bench_support.hpp"

namespace {

using namespace kivo_bench;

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"BM_GeneratorVersion", "BM_GeneratorLoadExample"})
    print_ratio(reporter.times, name, "BM_PythonBare", "python3 -S -c pass");
  benchmark::Shutdown();
  return 0;
}
