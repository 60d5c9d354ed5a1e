// kivo._kivo: the simulator for the kivo package. It links the simulator's
// library only; compiling is kvi_generator's, run as a program.
#include <pybind11/pybind11.h>

#include "mesh.hpp"
#include "node.hpp"
#include "values.hpp"

PYBIND11_MODULE(_kivo, m) {
  m.doc() = "The Kivo node simulator, in process (use the kivo package).";
  kivo::python::bind_values(m);
  kivo::python::bind_node(m);
  kivo::python::bind_mesh(m);
}
