/*
 * Turns each --replace option of the form OLD=NEW into a ReplacePair holding two interpreter
 * values read as literals. The NEW value is checked with inspect_value: errors are thrown and
 * other findings are logged as warnings. During the build, find_replacement or match_replacement
 * compares constants against each OLD value. match_replacement also marks pairs as matched, and
 * check_all_replaced afterwards reports every pair that was never marked. build_replace_list must
 * run first, because it starts the interpreter that the comparisons use.
 */
#include "kivo_compiler/image/replace.hpp"

#include <algorithm>

#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/values/display.hpp"
#include "kivo_compiler/values/node_form.hpp"

namespace kivo::image {
namespace {

// Function-local static, so the logger is built on first use and shared by every later warning.
const log::Logger& logger() {
  static const log::Logger l("kivo_compiler.kvi_generator");
  return l;
}

// Recurses into tuples, so nested tuples of allowed values pass; any other type fails, even inside
// a tuple, e.g. (1, 2.5) or a list.
bool is_replace_literal(PyObject* v) {
  if (v == Py_None || PyBool_Check(v) || PyLong_Check(v) || PyUnicode_Check(v) ||
      PyBytes_Check(v))
    return true;
  if (PyTuple_Check(v)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i)
      if (!is_replace_literal(PyTuple_GET_ITEM(v, i))) return false;
    return true;
  }
  return false;
}

// Strips only spaces and tabs at both ends: "  5\t" gives "5", and an all-blank side gives "".
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The error messages quote the side as typed, before trimming.
py::Ref read_side(const std::string& option, const std::string& side) {
  const std::string what = "invalid --replace value '" + option + "': ";
  py::Ref value;
  try {
    value = py::literal_eval(trim(side));
  } catch (const py::PythonError&) {
    throw ReplaceError(what + "'" + side + "' is not a literal");
  }
  if (!is_replace_literal(value.get()))
    throw ReplaceError(what + "'" + side +
                       "' is not an integer, text, bytes, True, False, None or a tuple of these");
  return value;
}

}  // namespace

std::vector<ReplacePair> build_replace_list(const std::vector<std::string>& replace) {
  std::vector<ReplacePair> pairs;
  for (const std::string& option : replace) {
    // Counts every '=', including one inside quotes, so "'a=b'=1" and "x" are both rejected here.
    if (std::count(option.begin(), option.end(), '=') != 1)
      throw ReplaceError("invalid --replace value '" + option +
                         "': expected OLD=NEW with exactly one '='");
    const auto eq = option.find('=');
    // The interpreter must be running before literal_eval and repr are called on either side.
    py::ensure_started();
    ReplacePair pair;
    pair.old_value = read_side(option, option.substr(0, eq));
    // old_text is the repr of the parsed value, so "0x10=1" is reported as 16.
    pair.old_text = py::repr(pair.old_value);
    pair.new_value = read_side(option, option.substr(eq + 1));
    // Typed by hand, so a long byte string is no native code: it is cut too.
    for (const ValueFinding& f : inspect_value(pair.new_value, false)) {
      const std::string text = finding_message(f, {std::nullopt, pair.new_value});
      if (f.error) throw ReplaceError("invalid --replace value '" + option + "': " + text);
      logger().warning("--replace of " + short_repr(pair.old_value) + ": " + text);
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

int find_replacement(const std::vector<ReplacePair>& pairs, const py::Ref& plain_value) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Returns -1 on an interpreter error, which is raised as a C++ exception rather than treated
    // as no match.
    int eq = PyObject_RichCompareBool(plain_value.get(), pairs[i].old_value.get(), Py_EQ);
    if (eq < 0) py::throw_error();
    if (eq) return static_cast<int>(i);
  }
  return -1;
}

int match_replacement(std::vector<ReplacePair>& pairs, const py::Ref& plain_value) {
  int first = -1;
  for (size_t i = 0; i < pairs.size(); ++i) {
    int eq = PyObject_RichCompareBool(plain_value.get(), pairs[i].old_value.get(), Py_EQ);
    if (eq < 0) py::throw_error();
    if (!eq) continue;
    pairs[i].matched = true;
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

void check_all_replaced(const std::vector<ReplacePair>& pairs) {
  std::string missing;
  std::vector<std::string> seen;
  for (const auto& p : pairs) {
    // Pairs with the same OLD text are listed once: two unmatched "1=2" options give {1}.
    if (p.matched || std::find(seen.begin(), seen.end(), p.old_text) != seen.end()) continue;
    seen.push_back(p.old_text);
    missing += missing.empty() ? "{" : ", ";
    missing += p.old_text;
  }
  if (!missing.empty())
    throw ReplaceError("Not all expected replacements were made: " + missing + "}");
}

}  // namespace kivo::image
