/*
 * Runs a mesh from the command line and turns its outcome into an exit status. It first reads the
 * mesh file and refuses an events or coverage path that would overwrite any input: the mesh file,
 * each node's image and scenario inputs, and each IMAGE.dbg. Only then does it open the events
 * file and build and run the Mesh. After the run it collects the first write error from the mesh's
 * output and the events file, and it deletes the events file when writing failed or the mesh never
 * got built. The coverage file is written only after the output was flushed without error.
 */
#include "kivo_compiler/sim/mesh_command.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kivo_compiler/core/standard_output.hpp"
#include "kivo_compiler/sim/mesh.hpp"
#include "kivo_compiler/sim/output_files.hpp"

namespace kivo::sim {

namespace {

void write_err(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int run_mesh_command(const MeshCommand& c) {
  std::unique_ptr<Mesh> mesh;
  MeshSpec spec;
  try {
    spec = read_mesh(c.mesh_path);
    std::vector<RunFile> inputs{{"the mesh file", c.mesh_path}};
    for (const auto& n : spec.nodes) {
      for (auto& f : run_inputs(n.image, n.scenario.value_or(""))) inputs.push_back(f);
      inputs.push_back({"the debug information file", n.image + ".dbg"});
    }
    if (!c.events_path.empty()) refuse_output_over_input({"the events file", c.events_path}, inputs);
    if (!c.coverage_path.empty()) refuse_output_over_input({"the coverage file", c.coverage_path}, inputs);
  } catch (const std::exception& e) {
    write_err("kvi_sim: " + std::string(e.what()) + "\n");
    return 1;
  }
  std::FILE* events = nullptr;
  if (!c.events_path.empty() && !(events = std::fopen(c.events_path.c_str(), "w"))) {
    write_err("kvi_sim: cannot write the events file " + c.events_path + ": " + std::strerror(errno) + "\n");
    return 1;
  }
  MeshOptions o;
  o.for_ms = c.for_ms;
  o.seed = c.seed;
  o.max_steps = c.max_steps;
  o.trace = c.trace ? stderr : nullptr;
  o.events = events;
  o.stop_on_fault = c.stop_on_fault;
  o.coverage = !c.coverage_path.empty();
  int status = 0;
  try {
    mesh = std::make_unique<Mesh>(spec, o);
    if (!mesh->run()) status = 1;
  } catch (const MeshError& e) {
    write_err("kvi_sim: " + std::string(e.what()) + "\n");
    status = 1;
  }
  // Only a built Mesh has output to flush. Its error is kept first, and the fclose error counts
  // only when the flush succeeded.
  int error = mesh ? mesh->finish() : 0;
  if (events) {
    errno = 0;
    // fclose can fail without setting errno; EIO then still gives the message a reason.
    if (std::fclose(events) != 0 && !error) error = errno ? errno : EIO;
  }
  if (error) {
    write_err("kvi_sim: cannot write the output of the mesh run: " + std::string(std::strerror(error)) + "\n");
    if (events) std::remove(c.events_path.c_str());  // no half-written log
    return 1;
  }
  // A MeshError from the constructor has already set status 1. The events file was opened but
  // never written, so it is removed.
  if (!mesh) {
    if (events) std::remove(c.events_path.c_str());
    return status;
  }
  // Also after a fault: what ran up to it.
  if (!c.coverage_path.empty()) {
    if (const int e = write_whole_file(c.coverage_path, lcov_tracefile(mesh->coverage()))) {
      write_err("kvi_sim: cannot write the coverage file " + c.coverage_path + ": " + std::strerror(e) + "\n");
      return 1;
    }
  }
  return finish_standard_output("kvi_sim", status);
}

}  // namespace kivo::sim
