// Compiling each example into an image against the floor: the same
// interpreter started bare (-S) that only parses and compiles the script's
// text. Prints one ratio per example.
#include "bench_support.hpp"

namespace {

using namespace kivo_bench;

const char* const EXAMPLES[] = {"blink/blink.py", "doorbell/doorbell.py", "thermostat/thermostat.py"};

void BM_Compile(benchmark::State& state, const fs::path& script) {
  const fs::path out = fs::temp_directory_path() / ("kivo-bench-" + std::to_string(getpid()));
  fs::create_directories(out);
  time_program(state,
               {(BINARY_DIR / "bin" / "kvi_generator").string(), script.filename().string(),
                (out / "image.kvi").string()},
               true, script.parent_path());
  std::error_code ec;
  fs::remove_all(out, ec);
}

void BM_PythonParse(benchmark::State& state, const fs::path& script) {
  time_program(state,
               {SYSTEM_PYTHON, "-S", "-c",
                "import sys; compile(open(sys.argv[1]).read(), sys.argv[1], 'exec')",
                script.filename().string()},
               true, script.parent_path());
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* example : EXAMPLES) {
    const fs::path script = SOURCE_DIR / "examples" / example;
    const std::string name = script.stem().string();
    benchmark::RegisterBenchmark(("compile/" + name).c_str(), BM_Compile, script)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark(("parse/" + name).c_str(), BM_PythonParse, script)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* example : EXAMPLES) {
    const std::string name = fs::path(example).stem().string();
    print_ratio(reporter.times, "compile/" + name, "parse/" + name, "python3 -S parse");
  }
  benchmark::Shutdown();
  return 0;
}
