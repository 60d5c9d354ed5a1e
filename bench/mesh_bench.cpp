// A mesh of 100 nodes, each with a 100 ms timer hook and one mcastRpc (ttl 2)
// a second (bench/data/mesh_node.py), on a random connected graph of degree
// 4, for 10 virtual minutes. Prints how fast virtual time goes (per second of processor time), and the time
// per executed instruction in the mesh against the single-node simulator on
// bench/data/sim_loop.py (as sim_bench's BM_InterpreterInProcess runs it).
#include <time.h>

#include <cstdio>
#include <random>
#include <set>

#include "bench_support.hpp"
#include "kivo_compiler/sim/image_load.hpp"
#include "kivo_compiler/sim/mesh.hpp"
#include "kivo_compiler/sim/simulation.hpp"

namespace {

using namespace kivo_bench;
// Processor time of this thread: the machine may be shared, and wall time
// would count the waits.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr int NODES = 100;
constexpr std::uint64_t VIRTUAL_MS = 10 * 60 * 1000;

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

double single_node_ns_per_instruction(const fs::path& dir) {
  const fs::path script = SOURCE_DIR / "bench" / "data" / "sim_loop.py";
  run_quiet({(BINARY_DIR / "bin" / "kvi_generator").string(), script.filename().string(),
             (dir / "sim_loop.kvi").string()},
            script.parent_path());
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    auto loaded = kivo::sim::load_image((dir / "sim_loop.kvi").string());
    kivo::sim::RunOptions options;
    options.out = nullptr;
    options.max_steps = 1000000000;
    kivo::sim::Simulation sim(std::move(loaded.tables), {}, options);
    const double start = cpu_seconds();
    benchmark::DoNotOptimize(sim.call("work", {kivo::sim::Value::integer(30000)}).num());
    const double ns = (cpu_seconds() - start) * 1e9 / static_cast<double>(sim.interpreter().executed());
    if (round == 0 || ns < best) best = ns;
  }
  return best;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("kivo_mesh_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path script = SOURCE_DIR / "bench" / "data" / "mesh_node.py";
  if (run_quiet({(BINARY_DIR / "bin" / "kvi_generator").string(), script.filename().string(),
                 (dir / "mesh_node.kvi").string()},
                script.parent_path()) != 0) {
    std::fprintf(stderr, "mesh_bench: cannot compile %s\n", script.c_str());
    return 1;
  }
  const std::string file = (dir / "mesh.json").string();
  std::FILE* f = std::fopen(file.c_str(), "w");
  const std::string text = mesh_file();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);

  const double single = single_node_ns_per_instruction(dir);
  double best_seconds = 0, best_ns = 0;
  std::uint64_t executed = 0;
  for (int round = 0; round < 3; ++round) {
    kivo::sim::MeshOptions options;
    options.for_ms = VIRTUAL_MS;
    options.out = nullptr;
    kivo::sim::Mesh mesh(kivo::sim::read_mesh(file), options);
    const double start = cpu_seconds();
    mesh.run();
    const double seconds = cpu_seconds() - start;
    executed = mesh.executed();
    if (round == 0 || seconds < best_seconds) {
      best_seconds = seconds;
      best_ns = seconds * 1e9 / static_cast<double>(executed);
    }
  }
  fs::remove_all(dir);
  std::printf("mesh of %d nodes, %llu virtual s: %.3f s of processor time, %llu instructions\n", NODES,
              static_cast<unsigned long long>(VIRTUAL_MS / 1000), best_seconds,
              static_cast<unsigned long long>(executed));
  std::printf("virtual seconds per processor second: %.1f\n", static_cast<double>(VIRTUAL_MS) / 1000 / best_seconds);
  std::printf("ns per instruction: mesh %.2f, single node %.2f\n", best_ns, single);
  std::printf("ratio mesh time per instruction / single node: %.2f\n", best_ns / single);
  return 0;
}
