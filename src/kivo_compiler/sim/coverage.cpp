/*
 * Merges the line coverage of several runs and renders it as an lcov tracefile. add_coverage
 * matches files by path, functions by name and first line, and lines by number, summing their
 * counts. lcov_tracefile writes one record per file from the merged data.
 */
#include "kivo_compiler/sim/coverage.hpp"

#include <algorithm>

namespace kivo::sim {

namespace {

// lcov reads one record per line; a name with a line break or a comma in
// the function entries would split it.
std::string tracefile_name(std::string s) {
  // For example, "a,b" becomes "a_b".
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r' || c == ','; }, '_');
  return s;
}

}  // namespace

void add_coverage(std::vector<CoveredFile>& into, const std::vector<CoveredFile>& more) {
  for (const auto& file : more) {
    // Files are matched by path only, so the same path from two runs becomes one record.
    const auto same = std::find_if(into.begin(), into.end(), [&](const CoveredFile& f) { return f.path == file.path; });
    if (same == into.end()) {
      into.push_back(file);
      continue;
    }
    for (const auto& fn : file.functions) {
      const auto it = std::find_if(same->functions.begin(), same->functions.end(), [&](const CoveredFunction& f) {
        // Two functions with the same name on different first lines stay separate entries.
        return f.name == fn.name && f.first_line == fn.first_line;
      });
      if (it == same->functions.end())
        same->functions.push_back(fn);
      else
        it->calls += fn.calls;
    }
    // A line new to `into` starts at 0 through operator[] before the sum.
    for (const auto& [line, count] : file.lines) same->lines[line] += count;
  }
}

std::string lcov_tracefile(const std::vector<CoveredFile>& files, const std::string& test_name) {
  std::string out;
  for (const auto& file : files) {
    out += "TN:" + tracefile_name(test_name) + "\n";
    out += "SF:" + tracefile_name(file.path) + "\n";
    auto functions = file.functions;
    // The sort is stable, so functions on the same first line keep their given order.
    std::stable_sort(functions.begin(), functions.end(),
                     [](const CoveredFunction& a, const CoveredFunction& b) { return a.first_line < b.first_line; });
    std::size_t hit_functions = 0;
    for (const auto& f : functions) out += "FN:" + std::to_string(f.first_line) + "," + tracefile_name(f.name) + "\n";
    for (const auto& f : functions) {
      out += "FNDA:" + std::to_string(f.calls) + "," + tracefile_name(f.name) + "\n";
      if (f.calls) ++hit_functions;
    }
    out += "FNF:" + std::to_string(functions.size()) + "\n";
    out += "FNH:" + std::to_string(hit_functions) + "\n";
    std::size_t hit_lines = 0;
    // The map is ordered, so DA lines come out by ascending line number. LH counts only lines with
    // a nonzero count.
    for (const auto& [line, count] : file.lines) {
      out += "DA:" + std::to_string(line) + "," + std::to_string(count) + "\n";
      if (count) ++hit_lines;
    }
    out += "LF:" + std::to_string(file.lines.size()) + "\n";
    out += "LH:" + std::to_string(hit_lines) + "\n";
    out += "end_of_record\n";
  }
  return out;
}

}  // namespace kivo::sim
