/*
 * Walks the #include lines of a C source and of every file they reach, resolving each name as the
 * comment in the header describes, and returns the files that exist. included_files keeps a stack
 * of files still to read and a set of canonical paths already met. include_of pulls a name out of
 * one line, and find_include turns that name into a path. A file that cannot be read is skipped,
 * so its own includes are never followed.
 */
#include "kivo_compiler/native/c_includes.hpp"

#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "kivo_compiler/source/file_search.hpp"

namespace fs = std::filesystem;

namespace kivo::native {

namespace {

struct Include {
  std::string name;
  bool quoted = false;
};

// The file named by an #include line, if the line is one.
std::optional<Include> include_of(const std::string& line) {
  // Spaces or tabs may stand before and after the '#' and after "include", so "  # include <io.h>"
  // gives the name io.h, not quoted. An empty name such as "" or one without its closing mark
  // gives nothing.
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return std::nullopt;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
  at = line.find_first_not_of(" \t", at + 7);
  if (at == std::string::npos || (line[at] != '"' && line[at] != '<')) return std::nullopt;
  const char close = line[at] == '"' ? '"' : '>';
  const size_t end = line.find(close, at + 1);
  if (end == std::string::npos || end == at + 1) return std::nullopt;
  return Include{line.substr(at + 1, end - at - 1), close == '"'};
}

std::optional<fs::path> find_include(const Include& inc, const fs::path& from,
                                     const std::vector<std::string>& include_dirs) {
  std::vector<fs::path> dirs;
  if (inc.quoted) dirs.push_back(from.parent_path());
  for (const auto& d : include_dirs) dirs.emplace_back(d);
  std::error_code ec;
  // An absolute name ignores every directory: the single empty entry makes the candidate the name
  // itself.
  if (fs::path(inc.name).is_absolute()) dirs = {fs::path()};
  for (const auto& dir : dirs) {
    const fs::path candidate = dir.empty() ? fs::path(inc.name) : dir / inc.name;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> included_files(const fs::path& source, const std::vector<std::string>& include_dirs) {
  std::vector<fs::path> found;
  std::set<fs::path> seen;
  std::error_code ec;
  // The source is seeded into seen, so an include cycle leading back to it never lists the source
  // as included. Canonical forms make two spellings of one path count once.
  seen.insert(fs::weakly_canonical(fs::absolute(source, ec), ec));
  std::vector<fs::path> pending{source};
  while (!pending.empty()) {
    const fs::path file = pending.back();
    pending.pop_back();
    std::string text;
    if (!read_text_file(file.string(), text)) continue;
    std::istringstream lines(text);
    std::vector<fs::path> here;
    for (std::string line; std::getline(lines, line);) {
      const auto inc = include_of(line);
      if (!inc) continue;
      const auto path = find_include(*inc, file, include_dirs);
      // A name found nowhere, or a file already met under any spelling, is skipped; the second
      // member of insert's result tells whether the canonical path was new.
      if (!path || !seen.insert(fs::weakly_canonical(fs::absolute(*path, ec), ec)).second) continue;
      found.push_back(*path);
      here.push_back(*path);
    }
    // Depth first, in the order of the lines.
    pending.insert(pending.end(), here.rbegin(), here.rend());
  }
  return found;
}

}  // namespace kivo::native
