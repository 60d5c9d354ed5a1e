// PLATFORM and the --config assignments on the constants package. VALUE is
// read as a literal, never evaluated.
#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/loader/interop.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"

namespace kivo {

namespace {
const log::Logger LOG("kivo_compiler.compiler");

// Strips spaces and tabs from both ends; a text of only blanks gives an empty text, so " = 5"
// leaves NAME empty and dotted_name rejects it.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

[[noreturn]] void bad_entry(const std::string& entry, const std::string& why) {
  throw KivoscriptException("bad configuration assignment " + text_repr(entry) + ": " + why);
}

// Integers, texts, byte strings, True, False, None and tuples of these.
bool config_literal(PyObject* v) {
  // True and False pass both PyBool_Check and PyLong_Check, so either test alone would take them.
  if (v == Py_None || PyBool_Check(v) || PyLong_Check(v) || PyUnicode_Check(v) || PyBytes_Check(v))
    return true;
  // Anything else that is not a tuple, such as a list, dict or float, is refused; a tuple passes
  // only if every item does, so (1, (b'x', None)) and () pass and (1, [2]) does not.
  if (!PyTuple_Check(v)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i)
    if (!config_literal(PyTuple_GET_ITEM(v, i))) return false;
  return true;
}

bool is_identifier(const std::string& s) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (s.empty() || !letter(s[0])) return false;
  for (char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Splits NAME at each dot, e.g. 'board.led.PIN' gives {board, led, PIN}; an empty part from 'a..b'
// or an outer dot fails is_identifier, so every part is non-empty.
std::vector<std::string> dotted_name(const std::string& entry, const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!is_identifier(part))
      bad_entry(entry, "NAME must be identifiers joined by '.'");
    parts.push_back(part);
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// The package's submodules load on first import; a dotted assignment that
// names one loads it here, before the script runs, so the script's own import
// finds the assignment in place.
std::optional<py::Ref> submodule(const py::Ref& package, const std::string& name) {
  if (!PyModule_Check(package.get()) || !py::attr_opt(package, "__path__")) return std::nullopt;
  const std::string full = py::str(py::attr(package, "__name__")) + "." + name;
  try {
    py::import(full.c_str());
  } catch (const py::PythonError& e) {
    // Only a ModuleNotFoundError naming this very module means there is no such submodule; one
    // raised for another module inside the submodule's own imports is passed on.
    if (e.matches(PyExc_ModuleNotFoundError) && e.message().find("'" + full + "'") != std::string::npos)
      return std::nullopt;
    throw;
  }
  return py::attr_opt(package, name.c_str());
}
}  // namespace

// PLATFORM is set first, even with no entries, and becomes None without a platform; entries are
// then assigned in order, so a later entry for the same NAME wins.
void KivoCompiler::apply_configuration() {
  py::Ref constants = py::import("kivostack.constants");
  py::set_attr(constants, "PLATFORM", platform ? py::str_obj(*platform) : py::none());
  for (const std::string& entry : config) {
    LOG.info("Assigning configuration constant constants." + entry);
    // Splits at the first '=', so 'S="a=b"' gives NAME 'S' and VALUE '"a=b"'.
    size_t eq = entry.find('=');
    if (eq == std::string::npos) bad_entry(entry, "expected NAME=VALUE");
    std::vector<std::string> name = dotted_name(entry, trim(entry.substr(0, eq)));
    std::string text = trim(entry.substr(eq + 1));
    py::Ref value;
    try {
      value = py::literal_eval(text);
    } catch (const py::PythonError&) {
    }
    if (!value || !config_literal(value.get()))
      bad_entry(entry, "VALUE " + text_repr(text) +
                           " is not an integer, text, byte string, True, False, None or tuple");
    py::Ref target = constants;
    std::string reached = "constants";
    // Walks every part but the last, e.g. 'board.led.PIN' visits board then led, trying an
    // existing attribute before an unloaded submodule; `reached` names the deepest object found
    // for the error.
    for (size_t i = 0; i + 1 < name.size(); ++i) {
      auto next = py::attr_opt(target, name[i].c_str());
      if (!next) next = submodule(target, name[i]);
      if (!next) bad_entry(entry, reached + " has no " + name[i]);
      target = *next;
      reached += "." + name[i];
    }
    try {
      py::set_attr(target, name.back().c_str(), value);
    } catch (const py::PythonError& e) {
      bad_entry(entry, e.what());
    }
  }
}

}  // namespace kivo
