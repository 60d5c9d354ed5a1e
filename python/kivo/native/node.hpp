// One simulated node driven from Python: the image, its debug information
// when there is some, the simulation and what it recorded.
#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/sim/debug_source.hpp"
#include "kivo_compiler/sim/events.hpp"
#include "kivo_compiler/sim/image_load.hpp"
#include "kivo_compiler/sim/simulation.hpp"

namespace kivo::python {

// Everything the log records, kept with its node values.
struct Recorded {
  std::uint64_t ms;
  std::string call;   // a built-in call; empty for an input
  std::string input;  // the input kind; empty for a call
  std::vector<sim::Value> args;
  sim::Value result;
  std::optional<std::uint32_t> native_address;
  std::string fields;  // of an input, as JSON
};

class KeptEvents : public sim::EventSink {
 public:
  void call(std::uint64_t ms, std::string_view name, std::span<const sim::Value> args, const sim::Value& result,
            std::optional<std::uint32_t> native_address) override;
  void input(std::uint64_t ms, std::string_view kind, const nlohmann::ordered_json& fields) override;
  std::vector<Recorded> all;
};

class NativeNode {
 public:
  NativeNode(const std::string& image_path, const std::string& scenario_text, const std::string& scenario_name,
             pybind11::dict nv, std::uint64_t seed, std::uint64_t max_steps);

  void run(std::uint64_t ms);
  pybind11::object call(const std::string& name, pybind11::args args);
  pybind11::object rpc(const std::string& name, pybind11::tuple args, pybind11::object source);
  bool pin(int n) const { return sim_->pin(n); }
  void set_pin(int n, bool level) { sim_->input_pin(n, level); }
  void adc(int channel, pybind11::handle reading);
  void gpin(int pin, bool level);
  void stdin_text(pybind11::object data);
  pybind11::object nv_get(int id);
  void nv_set(int id, pybind11::handle value);
  bool nv_del(int id);
  std::vector<int> nv_ids();
  std::string output() const { return sim_->console().text(); }
  std::uint64_t time_ms() const { return sim_->now(); }
  bool started() const { return sim_->started(); }
  pybind11::list events(std::size_t from) const;
  const std::string& warning() const { return warning_; }
  bool has_debug_info() const { return source_ != nullptr; }

 private:
  void ensure_started();
  // Runs `step`; a node fault comes out as kivo.NodeFault.
  template <class F>
  auto guarded(F&& step) -> decltype(step());

  sim::LoadedImage image_;
  std::unique_ptr<sim::DebugSource> source_;
  std::string warning_;
  KeptEvents kept_;
  std::unique_ptr<sim::Simulation> sim_;
  bool faulted_ = false;
};

// The image at `path`, or kivo.ImageError.
sim::LoadedImage read_image(const std::string& path);
// Facts of an image file for kivo.Image.
pybind11::dict image_facts(const std::string& path);

void bind_node(pybind11::module_& m);

}  // namespace kivo::python
