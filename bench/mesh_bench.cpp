// A mesh of 100 nodes, each with a 100 ms timer hook and one mcastRpc (ttl 2)
// a second (bench/data/mesh_node.py), on a random connected graph of degree
// 4, for 10 virtual minutes. Prints how fast virtual time goes, and the
// interpreter's time per executed instruction inside the mesh (about one
// run in 16, drawn at random, timed by the time-stamp counter, less the
// cost of reading it, in processor time)
// against the single-node simulator on bench/data/sim_loop.py (as
// sim_bench's BM_InterpreterInProcess runs it); for comparison, also the
// whole run's time per instruction (the mesh's own work included) against
// that and against one node running the same script alone. Processor time
// of this thread throughout: the machine may be shared, and wall time would
// count the waits.
#include <time.h>

#include <cstdio>
#include <random>
#include <set>

#include "bench_support.hpp"
#include "kivo_compiler/sim/image_load.hpp"
#include "kivo_compiler/sim/interpreter.hpp"
#include "kivo_compiler/sim/mesh.hpp"
#include "kivo_compiler/sim/simulation.hpp"

namespace {

using namespace kivo_bench;

constexpr int NODES = 100;
constexpr std::uint64_t VIRTUAL_MS = 10 * 60 * 1000;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string address(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "00.%02X.%02X", (i + 1) >> 8, (i + 1) & 0xFF);
  return text;
}

// A ring (so it is connected) and random chords until every node has 4 links.
std::string mesh_file() {
  std::mt19937_64 rng(2024);
  std::set<std::pair<int, int>> edges;
  std::vector<int> degree(NODES, 0);
  auto add = [&](int a, int b) {
    if (a == b || degree[a] >= 4 || degree[b] >= 4 || !edges.insert({std::min(a, b), std::max(a, b)}).second) return;
    ++degree[a];
    ++degree[b];
  };
  for (int i = 0; i < NODES; ++i) add(i, (i + 1) % NODES);
  for (int tries = 0; tries < 100000; ++tries) add(static_cast<int>(rng() % NODES), static_cast<int>(rng() % NODES));
  std::string text = R"({"seed": 1, "nodes": [)";
  for (int i = 0; i < NODES; ++i)
    text += std::string(i ? ", " : "") + R"({"address": ")" + address(i) + R"(", "image": "mesh_node.kvi"})";
  text += R"(], "links": [)";
  bool first = true;
  for (const auto& [a, b] : edges) {
    text += std::string(first ? "" : ", ") + R"({"a": ")" + address(a) + R"(", "b": ")" + address(b) +
            R"(", "latency_ms": 4, "loss": 0.02})";
    first = false;
  }
  return text + "]}";
}

bool compile(const char* script, const fs::path& image) {
  const fs::path source = SOURCE_DIR / "bench" / "data" / script;
  return run_quiet({(BINARY_DIR / "bin" / "kvi_generator").string(), source.filename().string(), image.string()},
                   source.parent_path()) == 0;
}

kivo::sim::RunOptions quiet(std::uint64_t for_ms) {
  kivo::sim::RunOptions options;
  options.out = nullptr;
  options.for_ms = for_ms;
  options.max_steps = 1000000000;
  return options;
}

// Processor ns per instruction of a call of work() in sim_loop.kvi.
double single_node(const fs::path& image) {
  const auto loaded = kivo::sim::load_image(image.string());  // the tables point into it
  kivo::sim::Simulation sim(loaded.tables, {}, quiet(0));
  const double start = cpu_seconds();
  benchmark::DoNotOptimize(sim.call("work", {kivo::sim::Value::integer(30000)}).num());
  return (cpu_seconds() - start) * 1e9 / static_cast<double>(sim.interpreter().executed());
}

// The same for one node alone running the mesh's node script, as many hook
// runs as the whole mesh makes.
double alone(const fs::path& image) {
  const auto loaded = kivo::sim::load_image(image.string());
  kivo::sim::Simulation sim(loaded.tables, {}, quiet(VIRTUAL_MS * NODES));
  const double start = cpu_seconds();
  sim.run();
  return (cpu_seconds() - start) * 1e9 / static_cast<double>(sim.interpreter().executed());
}

struct MeshFigures {
  double seconds = 0;  // the whole run
  std::uint64_t executed = 0;
  double interpreter_ns = 0;  // per instruction, in the nodes' interpreters
};

// Ticks of an empty timed stretch: what timing a run adds to it.
double timing_overhead() {
  std::uint64_t total = 0;
  constexpr int N = 100000;
  for (int k = 0; k < N; ++k) {
    const std::uint64_t start = kivo::sim::time_stamp();
    total += kivo::sim::time_stamp() - start;
  }
  return static_cast<double>(total) / N;
}

MeshFigures mesh_run(const std::string& file) {
  kivo::sim::MeshOptions options;
  options.for_ms = VIRTUAL_MS;
  options.out = nullptr;
  options.time_runs = true;
  kivo::sim::Mesh mesh(kivo::sim::read_mesh(file), options);
  const double overhead = timing_overhead();
  const double start = cpu_seconds();
  const std::uint64_t ticks = kivo::sim::time_stamp();
  mesh.run();
  const double seconds = cpu_seconds() - start;
  // Ticks per processor second over the whole run: a stretch where the
  // thread waited counts as much in the timed runs as in the run.
  const double ticks_per_ns = static_cast<double>(kivo::sim::time_stamp() - ticks) / (seconds * 1e9);
  const auto timing = mesh.run_timing();
  const double timed = static_cast<double>(timing.ticks) - overhead * static_cast<double>(timing.runs);
  return {seconds, mesh.executed(), timed / ticks_per_ns / static_cast<double>(timing.executed)};
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("kivo_mesh_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  if (!compile("mesh_node.py", dir / "mesh_node.kvi") || !compile("sim_loop.py", dir / "sim_loop.kvi")) {
    std::fprintf(stderr, "mesh_bench: cannot compile the scripts of bench/data\n");
    fs::remove_all(dir);
    return 1;
  }
  const std::string file = (dir / "mesh.json").string();
  std::FILE* f = std::fopen(file.c_str(), "w");
  const std::string text = mesh_file();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);

  // Rounds of each in turn, so a busy spell of the machine hits all; the
  // best of each counts (the mesh's interpreter time on its own: a timed run
  // the thread lost the processor in counts many times over).
  double single = 0, same = 0;
  MeshFigures best;
  for (int round = 0; round < 5; ++round) {
    for (int k = 0; k < 3; ++k) {
      const double ns = single_node(dir / "sim_loop.kvi");
      if (single == 0 || ns < single) single = ns;
    }
    const MeshFigures m = mesh_run(file);
    if (round == 0 || m.seconds < best.seconds) best = {m.seconds, m.executed, best.interpreter_ns};
    if (round == 0 || m.interpreter_ns < best.interpreter_ns) best.interpreter_ns = m.interpreter_ns;
    const double ns = alone(dir / "mesh_node.kvi");
    if (round == 0 || ns < same) same = ns;
  }
  fs::remove_all(dir);
  const double mesh_ns = best.seconds * 1e9 / static_cast<double>(best.executed);
  std::printf("mesh of %d nodes, %llu virtual s: %.3f s of processor time, %llu instructions\n", NODES,
              static_cast<unsigned long long>(VIRTUAL_MS / 1000), best.seconds,
              static_cast<unsigned long long>(best.executed));
  std::printf("virtual seconds per processor second: %.1f\n", static_cast<double>(VIRTUAL_MS) / 1000 / best.seconds);
  std::printf("processor ns per instruction: interpreter in the mesh %.2f, whole mesh run %.2f, one node alone on "
              "the same script %.2f, single node on sim_loop %.2f\n",
              best.interpreter_ns, mesh_ns, same, single);
  std::printf("ratio interpreter time per instruction in the mesh / single node: %.2f\n",
              best.interpreter_ns / single);
  std::printf("whole mesh run time per instruction / single node: %.2f; / one node alone: %.2f\n", mesh_ns / single,
              mesh_ns / same);
  return 0;
}
