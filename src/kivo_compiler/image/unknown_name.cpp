/*
 * Builds the message for a name the node does not know. Names found among the interpreter's
 * built-ins are reported as unsupported built-ins. For any other name, nearest_name searches the
 * known names for a likely misspelling, using an edit distance that ignores letter case. How many
 * edits count as "close" grows with the length of the name.
 */
#include "kivo_compiler/image/unknown_name.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "kivo_compiler/py/python.hpp"

namespace kivo::image {

namespace {

// Casts to unsigned char before tolower so that bytes above 127 are not passed as negative values.
char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits (insert, delete, replace, swap of neighbours) from a to b; a letter
// in the other case costs nothing.
size_t distance(const std::string& a, const std::string& b) {
  // A table d[i][j] holds the edits from the first i letters of a to the first j letters of b; for
  // example, "wirtePin" against "writePin" gives 1, counting one swap.
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

// Short names are too near to everything: they are matched in another case only.
size_t allowed_edits(const std::string& name) { return name.size() <= 3 ? 0 : name.size() <= 5 ? 1 : 2; }

}  // namespace

std::optional<std::string> nearest_name(const std::string& name, const std::vector<std::string>& known) {
  std::optional<std::string> best;
  // Starting one above the allowance accepts only d within it; strict < keeps the earliest of
  // equally near candidates.
  size_t best_distance = allowed_edits(name) + 1;
  for (const auto& candidate : known) {
    // An exact match is skipped, but a case-only variant costs 0 and is suggested even for names
    // of three letters.
    if (candidate == name) continue;
    const size_t d = distance(name, candidate);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

UnknownName describe_unknown_name(const std::string& name, const std::vector<std::string>& known) {
  // Looked up in the builtins module; a callable shows with "()", e.g. "print() is a Python
  // built-in that the node does not have".
  if (auto object = py::attr_opt(py::import("builtins"), name.c_str())) {
    const bool callable = PyCallable_Check(object->get()) != 0;
    return {name + (callable ? "()" : "") + " is a Python built-in that the node does not have",
            std::nullopt};
  }
  UnknownName out{name + " is not defined in the script, nor is it a node built-in", std::nullopt};
  if (auto near = nearest_name(name, known)) out.note = "did you mean " + *near + "?";
  return out;
}

}  // namespace kivo::image
