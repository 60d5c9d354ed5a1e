// `kvi_sim --mesh=FILE`: reads the mesh file, runs it, reports faults and
// lost output; the exit status.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kivo::sim {

struct MeshCommand {
  std::string mesh_path;
  std::string events_path;  // empty: none
  std::string coverage_path;  // empty: none
  std::uint64_t for_ms = 0;
  std::optional<std::uint64_t> seed;
  std::uint64_t max_steps = 1000000;
  bool trace = false;
  bool stop_on_fault = false;
};

int run_mesh_command(const MeshCommand& c);

}  // namespace kivo::sim
