/*
 * Wraps a simulated mesh for Python behind one shared clock. The constructor parses the mesh file,
 * opens an in-memory stream for the event log and builds the mesh with a horizon so far away that
 * time only moves when run is called. Per-node methods name the node by address, run their work
 * through on_node or guarded and turn a node fault into kivo.NodeFault and other simulation errors
 * into kivo.NodeError. Arguments and readings are converted before any node work starts, so a bad
 * value never reaches a node.
 */
#include "mesh.hpp"

#include <pybind11/stl.h>

#include <cstdlib>

#include "errors.hpp"
#include "kivo_compiler/sim/simulation.hpp"
#include "values.hpp"

namespace py = pybind11;

namespace kivo::python {

namespace {

// A horizon no stepwise run reaches: timers are queued as they fall due.
constexpr std::uint64_t HORIZON = std::uint64_t{1} << 62;

}  // namespace

NativeMesh::NativeMesh(const std::string& text, const std::string& file, const std::string& folder, py::object seed,
                       std::uint64_t max_steps) {
  try {
    spec_ = sim::parse_mesh(text, file, folder);
  } catch (const sim::MeshError& e) {
    raise("ScenarioError", e.what());
  }
  // POSIX memory stream: events_buffer_ and events_size_ are updated only on fflush or fclose,
  // which is why events flushes first.
  events_ = ::open_memstream(&events_buffer_, &events_size_);
  if (!events_) throw std::bad_alloc();
  sim::MeshOptions options;
  options.for_ms = HORIZON;
  // None keeps MeshOptions' default seed.
  if (!seed.is_none()) options.seed = seed.cast<std::uint64_t>();
  options.max_steps = max_steps;
  options.out = nullptr;     // each node keeps its text
  options.faults = nullptr;  // a fault is an event
  options.events = events_;
  try {
    mesh_ = std::make_unique<sim::Mesh>(spec_, options);
  } catch (const sim::MeshError& e) {
    raise("ScenarioError", e.what());
  }
}

// The mesh is destroyed before the stream it was given for events is closed; fclose then finalizes
// the buffer, which the caller owns and frees.
NativeMesh::~NativeMesh() {
  mesh_.reset();
  if (events_) std::fclose(events_);
  std::free(events_buffer_);
}

// Returns whatever work returns. Only RunFault and SimulationError are converted; raise_fault and
// raise never return, so the catch branches need no value. A fault is reported against `node`'s
// program, debug source and the mesh's current time.
template <class F>
auto NativeMesh::guarded(const std::string& node, F&& work) const -> decltype(work()) {
  try {
    return work();
  } catch (const sim::RunFault& f) {
    auto& s = mesh_->node(node);
    raise_fault(f, mesh_->debug_source(node), s.program(), mesh_->now());
  } catch (const sim::SimulationError& e) {
    raise("NodeError", e.what());
  }
}

template <class F>
void NativeMesh::on_node(const std::string& node, F&& work) {
  // in_node hands work the node's Simulation; the whole step is guarded for that node.
  guarded(node, [&] { mesh_->in_node(node, work); });
}

// Moves the shared clock `ms` past now, e.g. now 200 and run(50) runs to 250; no conversion of
// errors is done here.
void NativeMesh::run(std::uint64_t ms) { mesh_->run_until(mesh_->now() + ms); }

bool NativeMesh::running(const std::string& node) const {
  try {
    return mesh_->running(node);
  } catch (const sim::SimulationError& e) {
    raise("NodeError", e.what());
  }
}

py::object NativeMesh::call(const std::string& node, const std::string& name, py::args args) {
  std::vector<sim::Value> values;
  // Each argument is converted with its index and the function name, for error messages, before
  // the node is entered.
  for (std::size_t k = 0; k < args.size(); ++k)
    values.push_back(argument_to_node(args[k], k, name));
  sim::Value result;
  on_node(node, [&](sim::Simulation& s) { result = s.call(name, std::move(values)); });
  // The result is converted after in_node returns, against the same node's program.
  return to_python(result, mesh_->node(node).program());
}

bool NativeMesh::pin(const std::string& node, int n) const {
  return guarded(node, [&] { return mesh_->node(node).pin(n); });
}

void NativeMesh::set_pin(const std::string& node, int n, bool level) {
  on_node(node, [&](sim::Simulation& s) { s.input_pin(n, level); });
}

void NativeMesh::adc(const std::string& node, int channel, py::handle reading) {
  const sim::Value v = to_node(reading, "ADC reading");
  // to_node accepts any value, so the kind is checked here and anything but an int is refused
  // before reaching the node.
  if (!v.is(sim::Kind::Int)) throw py::type_error("an ADC reading is an int");
  on_node(node, [&](sim::Simulation& s) { s.input_adc(channel, v.num()); });
}

void NativeMesh::gpin(const std::string& node, int pin, bool level) {
  on_node(node, [&](sim::Simulation& s) { s.input_gpin(pin, level); });
}

void NativeMesh::stdin_text(const std::string& node, py::object data) {
  const sim::Value v = to_node(data, "stdin text");
  if (!v.is(sim::Kind::Str)) throw py::type_error("stdin text must be a str or bytes");
  on_node(node, [&](sim::Simulation& s) { s.input_stdin(v.str_bytes()); });
}

py::object NativeMesh::nv_get(const std::string& node, int id) const {
  // Only the node lookup is guarded; the map search and a missing id, raised as KeyError with the
  // id, happen outside it.
  auto& s = guarded(node, [&]() -> sim::Simulation& { return mesh_->node(node); });
  const auto it = s.nv().find(id);
  if (it == s.nv().end()) throw py::key_error(std::to_string(id));
  return to_python(it->second, s.program());
}

void NativeMesh::nv_set(const std::string& node, int id, py::handle value) {
  // Conversion happens before the guard, so a value that cannot be converted raises its own error,
  // not NodeError; the map is written directly, without running the node.
  sim::Value v = to_node(value, "NV parameter " + std::to_string(id));
  guarded(node, [&] { mesh_->node(node).nv()[id] = std::move(v); });
}

bool NativeMesh::nv_del(const std::string& node, int id) {
  // True when an entry with that id existed and was removed.
  return guarded(node, [&] { return mesh_->node(node).nv().erase(id) != 0; });
}

std::vector<int> NativeMesh::nv_ids(const std::string& node) const {
  std::vector<int> ids;
  guarded(node, [&] {
    for (const auto& [id, v] : mesh_->node(node).nv()) ids.push_back(id);
  });
  return ids;
}

std::string NativeMesh::output(const std::string& node) const {
  return guarded(node, [&] { return mesh_->node(node).console().text(); });
}

void NativeMesh::set_link(const std::string& a, const std::string& b, bool up) {
  // Errors are attributed to node `a`, the first end of the link.
  guarded(a, [&] { mesh_->set_link(a, b, up); });
}

std::string NativeMesh::events() const {
  std::fflush(events_);
  // Before the first flush with output the buffer can still be null, so an empty string is used;
  // otherwise exactly events_size_ bytes are copied.
  return std::string(events_buffer_ ? events_buffer_ : "", events_size_);
}

void bind_mesh(py::module_& m) {
  // Only `node` and `name` of call are named; further positional arguments reach call as py::args.
  // The Python method stdin maps to stdin_text.
  py::class_<NativeMesh>(m, "NativeMesh", "The simulated mesh under kivo.Mesh.")
      .def(py::init<const std::string&, const std::string&, const std::string&, py::object, std::uint64_t>(),
           py::arg("text"), py::arg("file"), py::arg("folder"), py::arg("seed"), py::arg("max_steps"))
      .def("run", &NativeMesh::run, py::arg("ms"))
      .def("time_ms", &NativeMesh::time_ms)
      .def("addresses", &NativeMesh::addresses)
      .def("running", &NativeMesh::running)
      .def("call", &NativeMesh::call, py::arg("node"), py::arg("name"))
      .def("pin", &NativeMesh::pin)
      .def("set_pin", &NativeMesh::set_pin)
      .def("adc", &NativeMesh::adc)
      .def("gpin", &NativeMesh::gpin)
      .def("stdin", &NativeMesh::stdin_text)
      .def("nv_get", &NativeMesh::nv_get)
      .def("nv_set", &NativeMesh::nv_set)
      .def("nv_del", &NativeMesh::nv_del)
      .def("nv_ids", &NativeMesh::nv_ids)
      .def("output", &NativeMesh::output)
      .def("set_link", &NativeMesh::set_link)
      .def("events", &NativeMesh::events);
}

}  // namespace kivo::python
