#include "kivo_compiler/driver/failure_report.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <typeinfo>
#include <vector>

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

std::string demangled(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? name.get() : t.name();
}

}  // namespace

std::string trim_traceback(const std::string& formatted, const fs::path& install_dir) {
  static const std::regex frame(R"re(^  File "(.*)", line \d+)re");
  const fs::path root = normal(install_dir);
  std::vector<std::string> lines = split_lines(formatted);
  std::string out;
  bool dropping = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::smatch m;
    if (std::regex_search(line, m, frame)) {
      const std::string file = m[1].str();
      // "<string>" (the main script) and the like are never the compiler's.
      const fs::path dir = file.rfind('<', 0) == 0 ? fs::path() : normal(file).parent_path();
      dropping = !dir.empty() && (same_dir(dir, root) || same_dir(dir.parent_path(), root));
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

std::optional<std::string> script_failure_report(const std::string& formatted,
                                                 const fs::path& install_dir) {
  std::string trimmed = trim_traceback(formatted, install_dir);
  if (split_lines(trimmed).size() > 3) return trimmed;
  return std::nullopt;
}

std::string full_report(const std::exception& e, const std::string& step) {
  if (const auto* pe = dynamic_cast<const py::PythonError*>(&e); pe && !pe->formatted().empty()) {
    std::string out = pe->formatted();
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
  }
  std::string out = "Unexpected failure while " + step + ":\n";
  out += demangled(typeid(e)) + ": " + e.what() + "\n";
  return out;
}

}  // namespace kivo::driver
