// A mesh run: every node of a mesh file on one virtual clock, with the radio
// between them (docs/mesh.md). Node steps and packet arrivals come from one
// queue ordered by time, then node address, then the order they were made.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo_compiler/sim/coverage.hpp"
#include "kivo_compiler/sim/interpreter.hpp"
#include "kivo_compiler/sim/mesh_file.hpp"

namespace kivo::sim {

struct MeshOptions {
  std::uint64_t for_ms = 0;
  std::optional<std::uint64_t> seed;  // over the mesh file's
  std::uint64_t max_steps = 1000000;
  std::FILE* out = stdout;     // printed text, each line after "00.00.02| "
  std::FILE* faults = stderr;  // per node that faulted, its report (a traceback with IMAGE.dbg)
  std::FILE* warnings = stderr;  // an IMAGE.dbg that describes another image
  std::FILE* trace = nullptr;
  std::FILE* events = nullptr;
  bool stop_on_fault = false;
  // Counts lines for coverage(); every node's image needs its IMAGE.dbg.
  bool coverage = false;
  // Each node's interpreter times some of its runs (run_timing()).
  bool time_runs = false;
};

class Simulation;
class DebugSource;

class Mesh {
 public:
  // Loads and checks every node's image and scenario; a MeshError names the
  // node and the key at fault.
  Mesh(const MeshSpec& spec, const MeshOptions& options);
  ~Mesh();
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  // Runs every node to --for. False when some node faulted.
  bool run();
  // The same in steps, for a host program (a test): boots the nodes at 0 ms
  // on the first call, then runs everything due up to `ms`.
  void run_until(std::uint64_t ms);
  std::uint64_t now() const;
  // Node addresses ("00.00.02") in address order.
  std::vector<std::string> addresses() const;
  // A node's simulation, to read its state; a SimulationError for an
  // unknown address.
  Simulation& node(const std::string& address) const;
  // The debug information of a node's image (its IMAGE.dbg), or null.
  const DebugSource* debug_source(const std::string& address) const;
  // Whether the node is on and has not faulted.
  bool running(const std::string& address) const;
  // Runs host work on a running node now (a call, an input): what it sends
  // goes out on the radio; its faults come out as RunFault.
  void in_node(const std::string& address, const std::function<void(Simulation&)>& work);
  // Takes the link between two nodes down or up now (both directions).
  void set_link(const std::string& a, const std::string& b, bool up);
  // Flushes the output; the errno of its first failed write, or 0.
  int finish();
  // Instructions executed, over every node.
  std::uint64_t executed() const;
  // With MeshOptions::time_runs: the nodes' interpreters' timed runs, over
  // every node and power cycle.
  Interpreter::RunTiming run_timing() const;
  // The line coverage of the run so far, over every node and power cycle:
  // the counts of a script several nodes run add up. Files by path.
  std::vector<CoveredFile> coverage() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::sim
