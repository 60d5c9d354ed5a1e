/*
 * Wraps one simulated node for Python. The constructor reads and verifies the image, parses the
 * scenario, adds NV parameters from Python, loads debug source matched by the image's CRC and
 * size, builds the Simulation and attaches a KeptEvents sink that records every call and input.
 * The node is started lazily at time 0 by the first run, call, rpc, gpin or stdin, and guarded
 * turns faults into kivo.NodeFault and simulation errors into kivo.NodeError. image_facts reads an
 * image's header facts without simulating it.
 */
#include "node.hpp"

#include <pybind11/stl.h>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/isa/format.hpp"
#include "kivo_compiler/isa/hooks.hpp"
#include "kivo_compiler/sim/scenario.hpp"
#include "errors.hpp"
#include "values.hpp"

namespace py = pybind11;

namespace kivo::python {

sim::LoadedImage read_image(const std::string& path) {
  try {
    // A KivoscriptException already names its problem and is passed on as is; any other exception,
    // such as a file error, is prefixed with the path.
    return sim::load_image(path);
  } catch (const KivoscriptException& e) {
    raise("ImageError", e.what());
  } catch (const std::exception& e) {
    raise("ImageError", path + ": " + e.what());
  }
}

void KeptEvents::call(std::uint64_t ms, std::string_view name, std::span<const sim::Value> args,
                      const sim::Value& result, std::optional<std::uint32_t> native_address) {
  // Records a built-in call: the arguments are copied out of the span, and input and fields stay
  // empty, which is how events tells calls from inputs.
  all.push_back({ms, std::string(name), {}, {args.begin(), args.end()}, result, native_address, {}});
}

void KeptEvents::input(std::uint64_t ms, std::string_view kind, const nlohmann::ordered_json& fields) {
  // Records an input with its fields serialized to JSON text; call name, arguments and result stay
  // empty.
  all.push_back({ms, {}, std::string(kind), {}, {}, std::nullopt, fields.dump()});
}

NativeNode::NativeNode(const std::string& image_path, const std::string& scenario_text,
                       const std::string& scenario_name, py::dict nv, std::uint64_t seed, std::uint64_t max_steps)
    : image_(read_image(image_path)) {
  // Only the first verifier problem is reported; any problem refuses the image.
  if (const auto problems = sim::verify_loaded(image_); !problems.empty())
    raise("ImageError", image_path + ": " + problems.front().message());
  sim::Scenario scenario;
  // An empty scenario text gives a default Scenario rather than a parse.
  if (!scenario_text.empty()) {
    try {
      scenario = sim::parse_scenario(scenario_text, scenario_name);
    } catch (const sim::ScenarioError& e) {
      raise("ScenarioError", e.what());
    }
  }
  // Set after parsing, so a Python NV entry replaces a scenario entry with the same id; each key
  // must cast to int.
  for (const auto& [id, value] : nv)
    scenario.nv[id.cast<int>()] = to_node(value, "NV parameter " + py::str(id).cast<std::string>());
  // The debug source is tied to this image by CRC and byte size; when none matches, source_ stays
  // null and a message may be left in warning_.
  source_ = sim::load_debug_source(image_path, "", image_.decoded.crc, static_cast<std::uint32_t>(image_.bytes.size()),
                                   warning_);
  // Must run before the tables are moved into the Simulation below.
  if (source_) source_->name_functions(image_.tables);
  sim::RunOptions options;
  options.seed = seed;
  options.max_steps = max_steps;
  options.out = nullptr;  // kept for `output`
  // A raw pointer to source_; sim_ is declared after source_ and kept_, so it is destroyed before
  // either of them.
  options.places = source_.get();
  try {
    sim_ = std::make_unique<sim::Simulation>(std::move(image_.tables), std::move(scenario), options);
  } catch (const sim::RunFault& f) {
    raise("ImageError", image_path + ": " + f.what());
  } catch (const sim::SimulationError& e) {
    raise("ScenarioError", scenario_name + ": " + e.what());
  }
  sim_->events().set_sink(&kept_);
}

template <class F>
auto NativeNode::guarded(F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const sim::RunFault& f) {
    raise_fault(f, source_.get(), sim_->program(), sim_->now());
  } catch (const sim::SimulationError& e) {
    raise("NodeError", e.what());
  }
}

// Starts at time 0 once; later calls do nothing.
void NativeNode::ensure_started() {
  if (!sim_->started()) guarded([&] { sim_->start(0); });
}

// The first run starts the node and runs to `ms` itself; later runs go `ms` past now, e.g.
// run(100) then run(50) targets 150.
void NativeNode::run(std::uint64_t ms) {
  if (!sim_->started()) {
    ensure_started();
    guarded([&] { sim_->run_until(ms); });
    return;
  }
  guarded([&] { sim_->run_until(sim_->now() + ms); });
}

py::object NativeNode::call(const std::string& name, py::args args) {
  std::vector<sim::Value> values;
  for (std::size_t k = 0; k < args.size(); ++k)
    values.push_back(argument_to_node(args[k], k, name));
  ensure_started();
  const sim::Value result = guarded([&] { return sim_->call(name, std::move(values)); });
  return to_python(result, sim_->program());
}

py::object NativeNode::rpc(const std::string& name, py::tuple args, py::object source) {
  std::vector<sim::Value> values;
  for (std::size_t k = 0; k < args.size(); ++k)
    values.push_back(argument_to_node(args[k], k, name));
  std::string from;
  // No source leaves `from` empty; otherwise it must be exactly 3 bytes.
  if (!source.is_none()) {
    const sim::Value v = to_node(source, "rpc source");
    if (!v.is(sim::Kind::Str) || v.str_bytes().size() != 3)
      throw py::value_error("rpc source " + py::repr(source).cast<std::string>() +
                            " is no node address: give 3 bytes, e.g. b'\\x00\\x00\\x02'");
    from = v.str_bytes();
  }
  ensure_started();
  const sim::Value result = guarded([&] { return sim_->input_rpc(name, std::move(values), from); });
  return to_python(result, sim_->program());
}

void NativeNode::adc(int channel, py::handle reading) {
  const sim::Value v = to_node(reading, "ADC reading");
  if (!v.is(sim::Kind::Int)) throw py::type_error("an ADC reading is an int");
  // Unlike gpin and stdin, adc neither starts the node nor runs through guarded.
  sim_->input_adc(channel, v.num());
}

void NativeNode::gpin(int pin, bool level) {
  ensure_started();
  guarded([&] { sim_->input_gpin(pin, level); });
}

void NativeNode::stdin_text(py::object data) {
  const sim::Value v = to_node(data, "stdin text");
  if (!v.is(sim::Kind::Str)) throw py::type_error("stdin text must be a str or bytes");
  ensure_started();
  guarded([&] { sim_->input_stdin(v.str_bytes()); });
}

py::object NativeNode::nv_get(int id) {
  // NV reads and writes go straight to the simulation's map and never start the node.
  const auto& nv = sim_->nv();
  const auto it = nv.find(id);
  if (it == nv.end()) throw py::key_error(std::to_string(id));
  return to_python(it->second, sim_->program());
}

void NativeNode::nv_set(int id, py::handle value) {
  sim_->nv()[id] = to_node(value, "NV parameter " + std::to_string(id));
}

bool NativeNode::nv_del(int id) { return sim_->nv().erase(id) != 0; }

std::vector<int> NativeNode::nv_ids() {
  std::vector<int> ids;
  for (const auto& [id, value] : sim_->nv()) ids.push_back(id);
  return ids;
}

py::list NativeNode::events(std::size_t from) const {
  py::list out;
  // A `from` at or past the end gives an empty list. Each tuple is (ms, call or None, input kind
  // or None, args, result or None for inputs, native address or None, fields JSON or None).
  for (std::size_t k = from; k < kept_.all.size(); ++k) {
    const Recorded& r = kept_.all[k];
    py::tuple args(r.args.size());
    for (std::size_t a = 0; a < r.args.size(); ++a) args[a] = to_python(r.args[a], sim_->program());
    out.append(py::make_tuple(r.ms, r.call.empty() ? py::object(py::none()) : py::str(r.call),
                              r.input.empty() ? py::object(py::none()) : py::str(r.input), args,
                              r.call.empty() ? py::object(py::none()) : to_python(r.result, sim_->program()),
                              r.native_address ? py::object(py::int_(*r.native_address)) : py::none(),
                              r.fields.empty() ? py::object(py::none()) : py::str(r.fields)));
  }
  return out;
}

py::dict image_facts(const std::string& path) {
  const sim::LoadedImage image = read_image(path);
  py::list hooks;
  // A hook is listed when its id lies inside the decoded hook table and the entry is not
  // EMPTY_HOOK.
  for (const auto& h : HOOKS)
    if (static_cast<std::size_t>(h.id) < image.decoded.hooks.size() &&
        image.decoded.hooks[h.id] != isa::format::EMPTY_HOOK)
      hooks.append(py::str(std::string(h.name)));
  py::list exports;
  // Export names are returned as bytes, not str.
  for (const auto& name : image.decoded.names) exports.append(py::bytes(name));
  return py::dict(py::arg("crc") = image.decoded.crc, py::arg("size") = image.bytes.size(),
                  py::arg("name") = image.decoded.name, py::arg("exports") = exports, py::arg("hooks") = hooks);
}

void bind_node(py::module_& m) {
  py::class_<NativeNode>(m, "NativeNode", "The simulated node under kivo.Node.")
      .def(py::init<const std::string&, const std::string&, const std::string&, py::dict, std::uint64_t,
                    std::uint64_t>(),
           py::arg("image"), py::arg("scenario_text"), py::arg("scenario_name"), py::arg("nv"), py::arg("seed"),
           py::arg("max_steps"))
      .def("run", &NativeNode::run, py::arg("ms"))
      .def("call", &NativeNode::call, py::arg("name"))
      .def("rpc", &NativeNode::rpc, py::arg("name"), py::arg("args"), py::arg("source"))
      .def("pin", &NativeNode::pin)
      .def("set_pin", &NativeNode::set_pin)
      .def("adc", &NativeNode::adc)
      .def("gpin", &NativeNode::gpin)
      .def("stdin", &NativeNode::stdin_text)
      .def("nv_get", &NativeNode::nv_get)
      .def("nv_set", &NativeNode::nv_set)
      .def("nv_del", &NativeNode::nv_del)
      .def("nv_ids", &NativeNode::nv_ids)
      .def("output", &NativeNode::output)
      .def("time_ms", &NativeNode::time_ms)
      .def("started", &NativeNode::started)
      .def("events", &NativeNode::events, py::arg("start") = 0)
      .def("warning", &NativeNode::warning)
      .def("has_debug_info", &NativeNode::has_debug_info);
  // Exposed at module level, so an image can be inspected without building a node.
  m.def("image_facts", &image_facts, py::arg("path"), "crc, size, name, exports and hooks of an image file.");
}

}  // namespace kivo::python
