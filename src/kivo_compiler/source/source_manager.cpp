/*
 * Keeps script files as cached lines keyed by module name and hands out single lines for
 * instruction reports. SourceFile reads a file through open_source, trying the name and then its
 * package file, and splits it into lines that keep their line ends. load_source registers a file
 * under its dotted module name. get looks a module up, reads it on first use when it is not
 * cached, and trims the line asked for.
 */
#include "kivo_compiler/source/source_manager.hpp"

#include <cctype>
#include <filesystem>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/source/file_search.hpp"

namespace kivo {

namespace {
// Every line keeps its '\n', a final piece without one is still kept, and empty text gives no
// lines: "a\nb" gives "a\n" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Drops the last three characters whatever they are; a name shorter than three gives an empty
// string.
std::string drop_suffix3(const std::string& s) { return s.substr(0, s.size() >= 3 ? s.size() - 3 : 0); }

std::string rstrip(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}
}  // namespace

SourceFile::SourceFile(const std::string& name) {
  // For "pkg.py" the second candidate is "pkg/__init__.py", joined with the platform's separator.
  auto package_file = (std::filesystem::path(drop_suffix3(name)) / "__init__.py").string();
  OpenedSource src = open_source({name, package_file});
  path = src.path;
  filename = src.candidate;
  lines = split_lines(src.text);
}

std::pair<std::string, std::string> SourceManager::load_source(const std::string& filename,
                                                               bool mark_default) {
  // Only the platform's preferred separator is turned into '.': "scripts/blink.py" gives module
  // "scripts.blink" where that separator is '/'.
  std::string module = drop_suffix3(filename);
  for (char& c : module)
    if (c == std::filesystem::path::preferred_separator) c = '.';
  SourceFile file(filename);
  auto result = std::make_pair(file.filename, file.path);
  // The main-script entry must take its copy here, before `file` is moved into the named entry on
  // the next line.
  if (mark_default) modules.insert_or_assign(std::nullopt, file);
  modules.insert_or_assign(module, std::move(file));
  return result;
}

SourceLine SourceManager::get(const std::optional<std::string>& module_name,
                              const std::string& function, int line_number) {
  auto it = modules.find(module_name);
  if (it == modules.end()) {
    // The nameless entry exists only if load_source ran with mark_default; it cannot be read from
    // a file name here.
    if (!module_name) throw InternalError("the main script's source is not loaded");
    std::string file = *module_name;
    for (char& c : file)
      if (c == '.') c = std::filesystem::path::preferred_separator;
    // Module "a.b" is read from "a/b.py"; a failed read throws inside SourceFile before anything
    // is cached.
    it = modules.emplace(module_name, SourceFile(file + ".py")).first;
  }
  const SourceFile& f = it->second;
  SourceLine out{f.filename, function, line_number, {}};
  // Numbers count from 1; zero, negative or past-the-end numbers leave the text empty instead of
  // failing.
  if (line_number >= 1 && static_cast<size_t>(line_number) <= f.lines.size())
    out.text = rstrip(f.lines[static_cast<size_t>(line_number) - 1]);
  return out;
}

}  // namespace kivo
