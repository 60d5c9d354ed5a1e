// A mesh of simulated nodes driven from Python, on one clock.
#pragma once
#include <pybind11/pybind11.h>

#include <cstdio>
#include <memory>
#include <string>

#include "kivo_compiler/sim/mesh.hpp"
#include "kivo_compiler/sim/mesh_file.hpp"

namespace kivo::python {

class NativeMesh {
 public:
  // `text`: the mesh file's JSON; `file` names it; `folder` resolves its paths.
  NativeMesh(const std::string& text, const std::string& file, const std::string& folder, pybind11::object seed,
             std::uint64_t max_steps);
  ~NativeMesh();
  NativeMesh(const NativeMesh&) = delete;
  NativeMesh& operator=(const NativeMesh&) = delete;

  void run(std::uint64_t ms);
  std::uint64_t time_ms() const { return mesh_->now(); }
  std::vector<std::string> addresses() const { return mesh_->addresses(); }
  bool running(const std::string& node) const;
  pybind11::object call(const std::string& node, const std::string& name, pybind11::args args);
  bool pin(const std::string& node, int n) const;
  void set_pin(const std::string& node, int n, bool level);
  void adc(const std::string& node, int channel, pybind11::handle reading);
  void gpin(const std::string& node, int pin, bool level);
  void stdin_text(const std::string& node, pybind11::object data);
  pybind11::object nv_get(const std::string& node, int id) const;
  void nv_set(const std::string& node, int id, pybind11::handle value);
  bool nv_del(const std::string& node, int id);
  std::vector<int> nv_ids(const std::string& node) const;
  std::string output(const std::string& node) const;
  void set_link(const std::string& a, const std::string& b, bool up);
  // The event log so far, JSON Lines as kvi_sim --mesh --events writes it.
  std::string events() const;

 private:
  template <class F>
  void on_node(const std::string& node, F&& work);
  template <class F>
  auto guarded(const std::string& node, F&& work) const -> decltype(work());

  char* events_buffer_ = nullptr;
  std::size_t events_size_ = 0;
  std::FILE* events_ = nullptr;
  sim::MeshSpec spec_;
  std::unique_ptr<sim::Mesh> mesh_;
};

void bind_mesh(pybind11::module_& m);

}  // namespace kivo::python
