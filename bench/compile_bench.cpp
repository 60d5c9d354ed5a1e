// Compiling into an image against the floor: the same interpreter started
// bare (-S -E) that only parses the script's text. Two sets of scripts:
// each example, and generated scripts of 300, 1,200 and 3,000 functions
// (two thirds exported, as far as the 255 exported names reach; the rest
// private), which show whether the compile grows linearly with the script.
// Prints one ratio per script, the time per function of the largest
// generated script against the smallest, and the largest one's peak memory.
#include <fstream>

#include "bench_support.hpp"

namespace {

using namespace kivo_bench;

const char* const EXAMPLES[] = {"blink/blink.py", "doorbell/doorbell.py", "thermostat/thermostat.py"};
const int GENERATED[] = {300, 1200, 3000};

// Functions f_0 ... f_{n-1}, each calling the one before; the first
// min(2n/3, 255) are exported.
std::string generated_script(int n) {
  const int exported = std::min(2 * n / 3, 255);
  std::string text = "\"\"\"Generated script.\"\"\"\n";
  for (int k = 0; k < exported; k += 16) {
    text += "API(";
    for (int i = k; i < std::min(k + 16, exported); ++i)
      text += (i > k ? ", 'f_" : "'f_") + std::to_string(i) + "'";
    text += ")\n";
  }
  text += "LIMIT = 10\n";
  for (int i = 0; i < n; ++i) {
    const std::string call = i ? "f_" + std::to_string(i - 1) + "(x)" : "x";
    text += "\n\ndef f_" + std::to_string(i) + "(x):\n    return " + call + " + " +
            std::to_string(i) + "\n";
  }
  return text;
}

const fs::path& work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kivo-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void BM_Compile(benchmark::State& state, const fs::path& script) {
  time_program(state,
               {(BINARY_DIR / "bin" / "kvi_generator").string(), script.filename().string(),
                (work_dir() / "image.kvi").string()},
               true, script.parent_path());
}

void BM_PythonParse(benchmark::State& state, const fs::path& script) {
  time_program(state,
               {SYSTEM_PYTHON, "-S", "-E", "-c",
                "import ast, sys; ast.parse(open(sys.argv[1]).read(), sys.argv[1])",
                script.filename().string()},
               true, script.parent_path());
}

std::string stem(const char* example) { return fs::path(example).stem().string(); }

}  // namespace

int main(int argc, char** argv) {
  for (const char* example : EXAMPLES) {
    const fs::path script = SOURCE_DIR / "examples" / example;
    benchmark::RegisterBenchmark(("compile/" + stem(example)).c_str(), BM_Compile, script)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark(("parse/" + stem(example)).c_str(), BM_PythonParse, script)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
  }
  for (int n : GENERATED) {
    const fs::path script = work_dir() / ("generated_" + std::to_string(n) + ".py");
    std::ofstream(script) << generated_script(n);
    const std::string name = "functions_" + std::to_string(n);
    benchmark::RegisterBenchmark(("compile/" + name).c_str(), BM_Compile, script)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark(("parse/" + name).c_str(), BM_PythonParse, script)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* example : EXAMPLES)
    print_ratio(reporter.times, "compile/" + stem(example), "parse/" + stem(example),
                "python3 -S -E parse");
  for (int n : GENERATED) {
    const std::string name = "functions_" + std::to_string(n);
    print_ratio(reporter.times, "compile/" + name, "parse/" + name, "python3 -S -E parse");
  }
  const std::string small = "compile/functions_" + std::to_string(GENERATED[0]);
  const std::string large = "compile/functions_" + std::to_string(GENERATED[2]);
  auto s = reporter.times.find(small), l = reporter.times.find(large);
  if (s != reporter.times.end() && l != reporter.times.end())
    std::printf("ratio time per function %d / %d: %.2f\n", GENERATED[2], GENERATED[0],
                (l->second / GENERATED[2]) / (s->second / GENERATED[0]));
  if (auto peak = reporter.peak_mb.find(large); peak != reporter.peak_mb.end())
    std::printf("peak memory %s: %.0f MB\n", large.c_str(), peak->second);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}
