#include "kivo_compiler/driver/failure_report.hpp"

#include <vector>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/py/python.hpp"

namespace kivo::driver {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

fs::path normal(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return (ec ? fs::absolute(p, ec) : c).lexically_normal();
}

bool same_dir(const fs::path& a, const fs::path& b) {
  auto strip = [](fs::path p) { return p.has_filename() ? p : p.parent_path(); };
  return strip(a) == strip(b);
}

// Whether a frame's file is the compiler's own: in `root` (normalised) or
// directly in one of its subdirectories. "<string>" and the like never are.
bool compiler_file(const std::string& file, const fs::path& root) {
  const fs::path dir = file.rfind('<', 0) == 0 ? fs::path() : normal(file).parent_path();
  return !dir.empty() && (same_dir(dir, root) || same_dir(dir.parent_path(), root));
}

// The deepest frame of the script's own code in an interpreter failure.
void place_of_script_frame(const py::PythonError& e, const fs::path& root, Diagnostic& d) {
  if (e.matches(PyExc_SyntaxError)) {
    // Raised before any of the script's code ran: the error holds the place.
    const py::Ref file = py::attr(e.value(), "filename");
    const py::Ref line = py::attr(e.value(), "lineno");
    if (PyUnicode_Check(file.get())) d.file = py::utf8(file);
    if (d.file && PyLong_Check(line.get()) && PyLong_AsLong(line.get()) > 0)
      d.line = static_cast<int>(PyLong_AsLong(line.get()));
    return;
  }
  for (py::Ref tb = e.traceback(); tb && tb.get() != Py_None; tb = py::attr(tb, "tb_next")) {
    const py::Ref code = py::attr(py::attr(tb, "tb_frame"), "f_code");
    const std::string file = py::str(py::attr(code, "co_filename"));
    if (file.rfind('<', 0) == 0 || compiler_file(file, root)) continue;
    const py::Ref line = py::attr(tb, "tb_lineno");
    const std::string function = py::str(py::attr(code, "co_name"));
    d.file = file;
    d.line = PyLong_Check(line.get()) && PyLong_AsLong(line.get()) > 0
                 ? std::optional<int>(static_cast<int>(PyLong_AsLong(line.get())))
                 : std::nullopt;
    // Module-level code is no function ("<module>").
    d.function = function.rfind('<', 0) == 0 ? std::nullopt : std::optional<std::string>(function);
  }
}

}  // namespace

std::optional<std::string> frame_file(std::string_view line) {
  constexpr std::string_view head = "  File \"";
  constexpr std::string_view tail = "\", line ";
  if (line.substr(0, head.size()) != head) return std::nullopt;
  // The file name may itself hold the tail text: the last tail that is
  // followed by a digit closes it.
  for (size_t at = line.rfind(tail); at != std::string_view::npos && at >= head.size();
       at = at == 0 ? std::string_view::npos : line.rfind(tail, at - 1)) {
    const size_t digit = at + tail.size();
    if (digit < line.size() && line[digit] >= '0' && line[digit] <= '9')
      return std::string(line.substr(head.size(), at - head.size()));
  }
  return std::nullopt;
}

std::string trim_traceback(const std::string& formatted, const fs::path& install_dir) {
  const fs::path root = normal(install_dir);
  std::vector<std::string> lines = split_lines(formatted);
  std::string out;
  bool dropping = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (auto file = frame_file(line)) {
      dropping = compiler_file(*file, root);
      if (dropping) continue;
    } else if (dropping && line.size() >= 3 && line[2] == ' ') {
      continue;  // source line shown under a dropped frame
    } else {
      dropping = false;
    }
    out += line;
    if (i + 1 < lines.size()) out += '\n';
  }
  return out;
}

std::string with_traceback_header(const std::string& report) {
  // A syntax error of the script itself is raised before any of its code
  // runs, so the interpreter prints no frame list and no header.
  if (report.rfind(TRACEBACK_HEADER, 0) == 0) return report;
  return TRACEBACK_HEADER + report;
}

std::optional<std::string> script_failure_report(const std::string& formatted,
                                                 const fs::path& install_dir) {
  std::string trimmed = with_traceback_header(trim_traceback(formatted, install_dir));
  if (split_lines(trimmed).size() > 3) return trimmed;
  return std::nullopt;
}

std::string full_report(const std::exception& e, const std::string& step) {
  if (const auto* pe = dynamic_cast<const py::PythonError*>(&e); pe && !pe->formatted().empty()) {
    std::string out = with_traceback_header(pe->formatted());
    if (out.back() != '\n') out += '\n';
    return out;
  }
  // Script and declaration errors keep the kind names users know them by;
  // anything else is a fault of the compiler itself.
  if (const auto* ke = dynamic_cast<const KivoscriptException*>(&e))
    return "Failure while " + step + ":\nKivoscriptException: " + ke->report() + "\n";
  if (const auto* ae = dynamic_cast<const ApiException*>(&e))
    return "Failure while " + step + ":\nApiException: " + ae->report() + "\n";
  return "Unexpected failure while " + step + ":\n" + e.what() + "\n";
}

Diagnostic failure_parts(const std::exception& e, const fs::path& install_dir) {
  if (const auto* ke = dynamic_cast<const KivoscriptException*>(&e)) return ke->diagnostic();
  if (const auto* ae = dynamic_cast<const ApiException*>(&e)) return ae->diagnostic();
  Diagnostic d;
  d.message = e.what();
  if (const auto* pe = dynamic_cast<const py::PythonError*>(&e)) {
    d.message = pe->type_name();
    try {
      std::string message = pe->message();
      if (pe->matches(PyExc_SyntaxError)) message = py::str(py::attr(pe->value(), "msg"));
      if (!message.empty()) d.message += ": " + message;
      place_of_script_frame(*pe, normal(install_dir), d);
    } catch (const std::exception&) {
      // An error object that cannot be read gives what was read of it.
    }
  }
  d.text.clear();
  return d;
}

}  // namespace kivo::driver
