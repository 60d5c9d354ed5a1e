// Our 3.7 listings of every function of a large generated script against the
// host interpreter compiling the same text and running its own dis on every
// function into a string. Both run in this process, on the same text.
#include "bench_support.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kivo_compiler/listing/listing.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Top-level functions of the generated corpus scripts, used as templates.
std::vector<std::string> function_templates() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(KIVO_SOURCE_DIR) / "tests/data/py37/random/cases"))
    files.push_back(e.path());
  // Directory order is unspecified, so sorting fixes the template order and so which template each
  // fn_i gets.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::istringstream in(read(f));
    std::string line, cur;
    bool in_def = false;
    while (std::getline(in, line)) {
      // Only a nonblank line starting with neither a space nor '#' ends a def, so blank lines and
      // comment lines after a body stay in the template.
      bool top = !line.empty() && line[0] != ' ' && line[0] != '#';
      if (top && in_def) {
        out.push_back(cur);
        cur.clear();
        in_def = false;
      }
      // A top-level "def f" line both closes the previous template and opens a new one; any other
      // top-level line leaves collection off until the next such def.
      if (line.rfind("def f", 0) == 0) in_def = true;
      if (in_def) cur += line + "\n";
    }
    // A def still open at the end of the file is kept.
    if (in_def) out.push_back(cur);
  }
  return out;
}

// A script of n functions named fn_0 ... fn_{n-1}.
std::string script(int n) {
  // Read once and shared by every later call.
  static const std::vector<std::string> templates = function_templates();
  std::string text =
      "import mod\n\nG1 = 1\nG2 = 2\nLIMIT = 10\nTABLE = (1, 2, 3)\n\n\n"
      "def helper(*args):\n    return 0\n\n\n";
  for (int i = 0; i < n; ++i) {
    const std::string& t = templates[static_cast<size_t>(i) % templates.size()];
    size_t paren = t.find('(');
    // Everything from the first '(' on is kept, so "def f3(a):" with its body becomes "def
    // fn_7(a):" with the same body.
    text += "def fn_" + std::to_string(i) + t.substr(paren) + "\n\n";
  }
  return text;
}

// One counter serves both benchmarks, so no text repeats across rounds or across benchmarks.
int next_round() {
  static int round = 0;
  return round++;
}

// Builds the host helper once and caches it. The helper compiles the text, walks co_consts
// recursively, disassembles every nested code object but not the module's own, and returns how
// many it disassembled.
PyObject* host_lister() {
  static PyObject* fn = nullptr;
  if (fn) return fn;
  kivo::py::ensure_started();
  const char* code =
      "import dis, io, warnings\n"
      "warnings.simplefilter('ignore')\n"
      "def host_listings(text):\n"
      "    out = []\n"
      "    def walk(c):\n"
      "        for k in c.co_consts:\n"
      "            if hasattr(k, 'co_code'):\n"
      "                f = io.StringIO()\n"
      "                dis.disassemble(k, file=f)\n"
      "                out.append(f.getvalue())\n"
      "                walk(k)\n"
      "    walk(compile(text, '<string>', 'exec'))\n"
      "    return len(out)\n";
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyObject* r = PyRun_String(code, Py_file_input, globals, globals);
  Py_XDECREF(r);
  // This is a borrowed reference; globals is never released, which keeps the function alive for
  // the cached pointer.
  fn = PyDict_GetItemString(globals, "host_listings");
  return fn;
}

void BM_OurListings(benchmark::State& state) {
  kivo::py::ensure_started();
  const std::string base = script(static_cast<int>(state.range(0)));
  size_t functions = 0;
  for (auto _ : state) {
    // a fresh text each round, so the parsed tree is never reused
    std::string text = base + "# round " + std::to_string(next_round()) + "\n";
    // The number of listings returned becomes the functions counter.
    functions = kivo::listing::listings_of_source(text, "<bench>").size();
  }
  state.counters["functions"] = static_cast<double>(functions);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * functions));
}

void BM_HostDis(benchmark::State& state) {
  PyObject* fn = host_lister();
  const std::string base = script(static_cast<int>(state.range(0)));
  long functions = 0;
  for (auto _ : state) {
    std::string text = base + "# round " + std::to_string(next_round()) + "\n";
    // The "s" format passes the text as a Python str; a raised exception returns null, which
    // prints the error and skips the benchmark.
    PyObject* r = PyObject_CallFunction(fn, "s", text.c_str());
    if (!r) {
      PyErr_Print();
      state.SkipWithError("host listing failed");
      return;
    }
    functions = PyLong_AsLong(r);
    Py_DECREF(r);
  }
  state.counters["functions"] = static_cast<double>(functions);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * functions);
}

}  // namespace

// Each Arg yields a name such as BM_OurListings/1000, which is the key RatioReporter stores and
// main looks up.
BENCHMARK(BM_OurListings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostDis)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kivo_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* n : {"1000", "10000"})
    kivo_bench::print_ratio(reporter.times, std::string("BM_OurListings/") + n,
                            std::string("BM_HostDis/") + n, "host compile + dis");
  benchmark::Shutdown();
  return 0;
}
