// Line coverage of a run, written as an lcov tracefile so that genhtml can
// render which lines of the script ran. Plain data in, text out: the
// simulator fills it from its per-offset execution counts and the debug
// information's line tables.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivo::sim {

struct CoveredFunction {
  std::string name;
  int first_line = 0;
  std::uint64_t calls = 0;
};

// One source file: its functions and, for every line that has node code,
// how often it ran (0 for a line that never did).
struct CoveredFile {
  std::string path;
  std::vector<CoveredFunction> functions;
  std::map<int, std::uint64_t> lines;
};

// The tracefile: per file "SF:", "FN:"/"FNDA:" per function, "FNF:"/"FNH:",
// "DA:line,count" per line, "LF:"/"LH:", "end_of_record"; files in the
// given order, functions by first line, lines in order.
// Adds the counts of `more` to `into`: a file, function (by name and first
// line) or line already there gets the sum, a new one is appended.
void add_coverage(std::vector<CoveredFile>& into, const std::vector<CoveredFile>& more);

std::string lcov_tracefile(const std::vector<CoveredFile>& files, const std::string& test_name = "");

}  // namespace kivo::sim
