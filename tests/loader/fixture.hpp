// Script fixtures: small files in a temporary folder that is the current
// directory while a test runs.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/py/python.hpp"
#include "support/guards.hpp"
#include "support/support.hpp"

namespace kivo::test {

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    py::ensure_started();
    root_ = std::filesystem::canonical(dir_.path());
    in_root_.emplace(root_);
  }
  void TearDown() override {
    in_root_.reset();
    forget_modules_under(root_);
  }

  void write(const std::string& name, const std::string& text) {
    auto p = root_ / name;
    std::filesystem::create_directories(p.parent_path());
    write_file(p, text);
  }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

  // The printable form of a file path in walk messages.
  std::string quoted(const std::string& name) const { return "'" + path(name) + "'"; }

  static py::Ref sys_path() { return py::attr(py::import("sys"), "path"); }

  // Modules imported from a fixture folder must not leak into later tests.
  static void forget_modules_under(const std::filesystem::path& root) {
    py::Ref modules = py::attr(py::import("sys"), "modules");
    py::Ref items = py::check(PyDict_Items(modules.get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      auto file = py::attr_opt(py::Ref::borrow(PyTuple_GET_ITEM(pair, 1)), "__file__");
      if (file && PyUnicode_Check(file->get()) &&
          py::utf8(*file).rfind(root.string(), 0) == 0)
        PyDict_DelItem(modules.get(), PyTuple_GET_ITEM(pair, 0));
    }
  }

  TempDir dir_;
  std::filesystem::path root_;
  std::optional<CurrentDirectory> in_root_;
};

// The global's value in its printable form.
inline std::string global(const KivoCompiler& c, const std::string& name) {
  const AnyValue* v = c.global_variables.find(name);
  return v ? v->describe() : "<missing>";
}

}  // namespace kivo::test
