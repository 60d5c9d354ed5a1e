// kvi_generator --diagnostics=json: every error and warning is one JSON
// object on one line, made of the parts the text form shows, whose "text" is
// what the text form prints for it; nothing else changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "kivo_compiler/core/diagnostic.hpp"
#include "support/support.hpp"

using namespace kivo::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// S is a marker for the script's path; before comparing, the loop swaps it for the canonical path
// of the s.py it wrote, since each temporary directory differs.
constexpr const char* S = "<s.py>";  // stands for the script's full path

// One diagnostic's JSON fields as the test expects them; an empty optional is compared against
// JSON null.
struct Expected {
  const char* severity;
  std::optional<std::string> file;  // S or another text; nothing: null
  std::optional<int> line;
  std::optional<std::string> function;
  std::string message;
  std::optional<std::string> note;
};

// One scenario: the script written as s.py, extra arguments, the exit status both forms must give,
// and the diagnostics in the order their JSON lines appear on stderr.
struct Case {
  const char* what;
  std::string script;              // s.py
  std::vector<std::string> args;   // the script's name goes last
  int status;
  std::vector<Expected> diagnostics;
};

// Lists only the top level of dir; a failed compile is checked by this set being exactly {"s.py"}.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// std::getline drops each '\n', so "a\nb\n" gives {"a", "b"}, and a last line with no newline
// still counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

json nullable(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// The schema's verdict on each file, from the validator the scenario schema test uses.
std::map<std::string, std::string> schema_verdicts(const std::vector<fs::path>& files) {
  // Arguments are the interpreter, the validator script, the schema, then each file; the
  // validator's stdout is read as one "path<TAB>verdict" line per file.
  std::vector<std::string> argv = {KIVO_TEST_PYTHON,
                                   (source_dir() / "tests/sim/schema_verdicts.py").string(),
                                   (source_dir() / "docs/diagnostics.schema.json").string()};
  for (const auto& f : files) argv.push_back(f.string());
  const RunResult r = run(argv);
  // EXPECT rather than ASSERT, so verdicts that did parse are still used; a file with no verdict
  // is reported by the lookup in the test.
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> verdicts;
  for (const std::string& line : lines_of(r.out)) {
    const size_t tab = line.find('\t');
    // Lines with no tab are ignored, and a path given twice keeps its last verdict.
    if (tab != std::string::npos) verdicts[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return verdicts;
}

}  // namespace

TEST(DiagnosticsJson, EachDiagnosticIsOneLineOfItsPartsAndItsText) {
  const std::string api_f = "API('f')\ndef f():\n";
  // 3300 terms, with 3299 comparisons, give the jump distance 32976 expected below.
  const std::string chain = [] {
    std::string s = "API('f')\ndef f(x):\n    return x";
    for (int i = 1; i < 3300; ++i) s += " < x";
    return s + "\n";
  }();
  // 300 assignments, each one new local, so the count reported is 300 against a limit of 255.
  const std::string locals = [] {
    std::string s = "API('f')\ndef f():\n";
    for (int i = 0; i < 300; ++i) s += "    v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    return s;
  }();
  const std::vector<Case> cases = {
      {"undefined name, with a note", api_f + "    writePinn(1, 2)\n", {}, 1,
       {{"error", S, 3, "f", "writePinn is not defined in the script, nor is it a node built-in",
         "did you mean writePin?"}}},
      {"unsupported op-code", api_f + "    d = {1: 2}\n    return d\n", {}, 1,
       {{"error", S, 3, "f", "unsupported op-code: BUILD_MAP",
         "dictionaries are not supported in node functions"}}},
      {"method of a module-level value", "buf = [1, 2]\n" + api_f + "    buf.append(3)\n", {}, 1,
       {{"error", S, 4, "f", "call of buf.append(): not a script function",
         "node code has no methods of values"}}},
      {"function too large for the jump range", chain, {}, 1,
       {{"error", S, 3, "f",
         "the function is too large for the node's jump range: jump distance 32976 is beyond the "
         "node's limit of 0..32767",
         std::nullopt}}},
      {"too many locals", locals, {}, 1,
       {{"error", S, 3, "f", "too many arguments and local variables: 300, the node allows at most 255",
         std::nullopt}}},
      {"error outside a function", "x = 1\nAPI('status')\n", {}, 1,
       {{"error", S, 2, std::nullopt, "API function not defined: status()", std::nullopt}}},
      {"error naming the file alone",
       "import sys\nsys.modules.clear()\nAPI('f')\ndef f():\n    return 1\n", {}, 1,
       {{"error", S, std::nullopt, std::nullopt,
         "the script removed 'sys' from sys.modules, which the compiler needs as it was; leave the "
         "interpreter's own modules and search path in place",
         std::nullopt}}},
      {"traceback at module level", "x = writePin + 1\n", {}, 1,
       {{"error", S, 1, std::nullopt,
         "TypeError: unsupported operand type(s) for +: 'node built-in function' and 'int'",
         std::nullopt}}},
      {"traceback in a script function", "def g():\n    return missing\nx = 1\ng()\n", {}, 1,
       {{"error", S, 2, "g", "NameError: name 'missing' is not defined", std::nullopt}}},
      {"syntax error", "x = (1,\n", {}, 1,
       {{"error", S, 1, std::nullopt, "SyntaxError: '(' was never closed", std::nullopt}}},
      {"bad --find", "x = 1\n", {"--find=12ab"}, 1,
       {{"error", std::nullopt, std::nullopt, std::nullopt,
         "--find: '12ab' is not a decimal or 0x hexadecimal address", std::nullopt}}},
      {"usage error", "x = 1\n", {"--bogus"}, 1,
       {{"error", std::nullopt, std::nullopt, std::nullopt, "unknown option --bogus", std::nullopt}}},
      {"warning, the compile goes on; what the script prints stays on stdout",
       "print('made')\n" + api_f + "    return 70000\n", {}, 0,
       {{"warning", S, 4, std::nullopt, "integer 70000 does not fit in 16 bits; the node holds 4464",
         std::nullopt}}},
      {"warning naming the file alone", "def f():\n    return 1\n", {"-q"}, 0,
       {{"warning", S, std::nullopt, std::nullopt,
         "no API declaration: every public function and all 78 built-ins can be called remotely, "
         "eraseImage(), reboot(), poke(), writeChunk(), initVm(), saveNvParam(), call(), setNetId() "
         "among them (declare what is meant with API(...))",
         std::nullopt}}},
      {"warning made an error", "API('f')\ndef f(x, y=3):\n    return x\n", {"--werror"}, 1,
       {{"warning", S, 2, std::nullopt, "default argument values of f() are dropped on the node: every call must pass all 2 arguments",
         std::nullopt},
        {"error", std::nullopt, std::nullopt, std::nullopt,
         "1 warning treated as an error (--werror); nothing was written", std::nullopt}}},
      {"listing on stdout", api_f + "    return 1\n", {"--find=0x27"}, 0, {}},
  };

  // Lives across all cases, so every JSON line is saved here and the schema validator runs once
  // over all of them.
  TempDir lines_dir;
  std::vector<fs::path> line_files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "s.py", c.script);
    // canonical needs the file to exist, so this comes after write_file; it is the path the
    // compiler is expected to report.
    const std::string path = fs::canonical(dir / "s.py").string();
    std::vector<std::string> args = c.args;
    args.push_back("s.py");
    // The text form runs first; its stderr is the reference the JSON lines are rebuilt against.
    const RunResult text = run_generator(args, dir.path());
    // A failed compile writes nothing, in either form.
    if (c.status != 0) {
      // Checked after each run because both runs share dir; a leftover from the text run would
      // otherwise look like output of the JSON run.
      EXPECT_EQ(entries(dir.path()), std::set<std::string>{"s.py"});
    }
    // --diagnostics=json goes first, so the script name stays last.
    args.insert(args.begin(), "--diagnostics=json");
    const RunResult js = run_generator(args, dir.path());
    if (c.status != 0) {
      EXPECT_EQ(entries(dir.path()), std::set<std::string>{"s.py"});
    }

    EXPECT_EQ(text.status, c.status) << text.err;
    EXPECT_EQ(js.status, c.status) << js.err;
    // stdout must be identical; this covers the script's own print and the --find listing case.
    EXPECT_EQ(js.out, text.out);

    // Each JSON line stands for the text the other form prints in its place;
    // the lines that are no diagnostic are the same.
    std::string as_text;
    std::vector<json> found;
    // A stderr line that starts with '{' is taken as a JSON diagnostic, and any other line must be
    // copied unchanged.
    for (const std::string& line : lines_of(js.err)) {
      if (!line.starts_with("{")) {
        as_text += line + "\n";
        continue;
      }
      // With exceptions off, bad JSON yields a discarded value, so the ASSERT prints the offending
      // line instead of the test throwing.
      json d = json::parse(line, nullptr, false);
      ASSERT_FALSE(d.is_discarded()) << line;
      ASSERT_TRUE(d.contains("text") && d["text"].is_string()) << line;
      // Each JSON line is replaced by its "text" plus a newline, so the comparison after the loop
      // proves that text, notes included, is exactly what the text form printed.
      as_text += d["text"].get<std::string>() + "\n";
      found.push_back(d);
      // Files are named 0.json, 1.json, …, one per JSON line in the order the lines were seen.
      line_files.push_back(lines_dir / (std::to_string(line_files.size()) + ".json"));
      write_file(line_files.back(), line);
    }
    EXPECT_EQ(as_text, text.err);

    // ASSERT returns from the whole test, so a count mismatch stops the remaining cases.
    ASSERT_EQ(found.size(), c.diagnostics.size()) << js.err;
    for (size_t i = 0; i < found.size(); ++i) {
      const Expected& e = c.diagnostics[i];
      const std::optional<std::string> file =
          e.file && *e.file == S ? std::optional<std::string>(path) : e.file;
      EXPECT_EQ(found[i]["severity"], e.severity);
      EXPECT_EQ(found[i]["file"], nullable(file));
      EXPECT_EQ(found[i]["line"], e.line ? json(*e.line) : json(nullptr));
      EXPECT_EQ(found[i]["function"], nullable(e.function));
      EXPECT_EQ(found[i]["message"], e.message);
      EXPECT_EQ(found[i]["note"], nullable(e.note));
    }
  }

  // 14 cases give one diagnostic, the --werror case gives two and the listing case none: 16 files
  // are expected.
  size_t expected = 0;
  for (const auto& c : cases) expected += c.diagnostics.size();
  ASSERT_EQ(line_files.size(), expected);
  const auto verdicts = schema_verdicts(line_files);
  for (const auto& f : line_files) {
    // The lookup key is f.string(), the same text passed on the validator's command line, so the
    // validator must echo paths as given.
    const auto v = verdicts.find(f.string());
    ASSERT_NE(v, verdicts.end()) << f << " was not checked";
    EXPECT_EQ(v->second, "valid") << read_file(f);
  }
}

// Feeds json_line bytes that are not valid UTF-8, plus an escape byte, and checks that the result
// still parses as JSON on one line.
TEST(DiagnosticsJson, ReportsNeverFailOnTheBytesTheyCarry) {
  kivo::Diagnostic d;
  // A lone \xe9 is not valid UTF-8; the expected "file" value carries the standard replacement
  // character U+FFFD (\xef\xbf\xbd) in its place.
  d.file = "/p/caf\xe9.py";
  d.line = 2;
  d.message = "name 'a\x1b[31m' \xff";
  // text spans three lines; the check below needs the raw '\n' to be escaped in the JSON, not
  // written out.
  d.text = d.message + "\nnote: two\nlines";
  const std::string line = kivo::json_line(d);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  const json j = json::parse(line);
  EXPECT_EQ(j["file"], "/p/caf\xef\xbf\xbd.py");
  EXPECT_EQ(j["text"], "name 'a\x1b[31m' \xef\xbf\xbd\nnote: two\nlines");
  EXPECT_EQ(j["function"], nullptr);

  // A line is never given without its file.
  d.file.reset();
  // d.line is still 2, yet once file is empty the "line" field must be null.
  EXPECT_EQ(json::parse(kivo::json_line(d))["line"], nullptr);
}
