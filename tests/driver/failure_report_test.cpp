/*
 * Tests how a compiler failure is turned into text for the user. `trim_traceback` drops frames
 * under the installation directory from a Python traceback, including a chained one.
 * `script_failure_report` returns that trimmed text, or nothing when no frame of the script is
 * left. `full_report` frames a C++ or Python error with a context phrase. `frame_file` pulls the
 * file name out of one `File "...", line N` line, and the tests check it stays linear on very long
 * names.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/driver/failure_report.hpp"
#include "kivo_compiler/py/python.hpp"
#include "support/support.hpp"

using namespace kivo::driver;

namespace {
// The installation directory passed to every trim; frames whose file lies under it are the
// compiler's own.
const std::string ROOT = "/opt/kivo/share/kivo";
// Builds one frame line in the form Python prints: two spaces of indent, the quoted file, the line
// number and the function.
std::string frame(const std::string& file, int line, const std::string& fn) {
  return "  File \"" + file + "\", line " + std::to_string(line) + ", in " + fn + "\n";
}
}  // namespace

TEST(FailureReport, TrimsFramesOfTheInstallationDirectory) {
  const std::string tb =
      "Traceback (most recent call last):\n" + frame(ROOT + "/loader.py", 10, "compile") +
      "    exec(code, namespace)\n" + frame("<string>", 3, "<module>") +
      "    import helper\n" + frame("/home/u/proj/helper.py", 2, "<module>") +
      "    x = undefined\n        ^^^^^^^^^\n" + frame(ROOT + "/kivostack/__init__.py", 1, "f") +
      "    y\n" + frame(ROOT + "/kivostack/constants/nvparams.py", 5, "<module>") +
      "    z\n" + "NameError: name 'undefined' is not defined\n";
  // The loader frame and the package's `__init__.py` frame go with their source lines, but the
  // innermost `nvparams.py` frame stays, because the error was raised there while the script
  // imported it.
  const std::string expected =
      "Traceback (most recent call last):\n" + frame("<string>", 3, "<module>") +
      "    import helper\n" + frame("/home/u/proj/helper.py", 2, "<module>") +
      "    x = undefined\n        ^^^^^^^^^\n" +
      frame(ROOT + "/kivostack/constants/nvparams.py", 5, "<module>") + "    z\n" +
      "NameError: name 'undefined' is not defined\n";
  EXPECT_EQ(trim_traceback(tb, ROOT), expected);
  // With script frames left, the report is exactly the trimmed traceback.
  EXPECT_EQ(script_failure_report(tb, ROOT), expected);
}

TEST(FailureReport, OnlyCompilerFramesMeansAnUnexpectedFailure) {
  const std::string tb = "Traceback (most recent call last):\n" + frame(ROOT + "/a.py", 1, "f") +
                         "    f()\n" + "RuntimeError: boom\n";
  EXPECT_EQ(trim_traceback(tb, ROOT), "Traceback (most recent call last):\nRuntimeError: boom\n");
  // Once every frame is trimmed, no report of the script is made, so the caller treats the failure
  // as the compiler's own.
  EXPECT_EQ(script_failure_report(tb, ROOT), std::nullopt);
  // A syntax error report has no frames list but shows the script's lines;
  // it gets the traceback's first line like every other report.
  const std::string syntax =
      "  File \"/p/s.py\", line 2\n    x = (\n        ^\nSyntaxError: '(' was never closed\n";
  // The syntax error text is kept whole and only the header line is put in front of it.
  EXPECT_EQ(script_failure_report(syntax, ROOT), "Traceback (most recent call last):\n" + syntax);
}

TEST(FailureReport, ChainedTracebacksAreTrimmedThroughout) {
  const std::string tb = "Traceback (most recent call last):\n" + frame("<string>", 1, "<module>") +
                         "    a\n" + "KeyError: 'a'\n\nDuring handling of the above exception, "
                         "another exception occurred:\n\nTraceback (most recent call last):\n" +
                         frame(ROOT + "/x/y.py", 4, "g") + "    b\n" + frame("<string>", 2, "<module>") +
                         "    c\nValueError: v\n";
  const std::string out = trim_traceback(tb, ROOT);
  // The second traceback of the chain is trimmed too, while the linking sentence and the last
  // error stay.
  EXPECT_EQ(out.find(ROOT), std::string::npos);
  EXPECT_NE(out.find("During handling"), std::string::npos);
  EXPECT_NE(out.find("    c\nValueError: v\n"), std::string::npos);
}

TEST(FailureReport, FullReportEndsWithTheMessage) {
  // No C++ type name reaches the user; only a fault of the compiler is
  // called unexpected.
  const std::string internal = full_report(kivo::InternalError("bad state"), "compiling blink.py");
  // An internal error gets the word "Unexpected" and the context, with no type name.
  EXPECT_EQ(internal, "Unexpected failure while compiling blink.py:\nbad state\n");
  auto script = kivo::KivoscriptException::in_function("unsupported op-code: BUILD_MAP", "b.py, function f()");
  script.at("/p/b.py", 3).note("dictionaries are not supported in node functions");
  // A script exception shows its class, `file:line`, the message, the function context in
  // parentheses and each note on its own line.
  EXPECT_EQ(full_report(script, "compiling b.py"),
            "Failure while compiling b.py:\nKivoscriptException: /p/b.py:3: unsupported op-code: "
            "BUILD_MAP (b.py, function f())\nnote: dictionaries are not supported in node functions\n");
  for (const std::string& r : {internal, full_report(kivo::NotFoundError("blink.py"), "x")})
    EXPECT_EQ(r.find("kivo::"), std::string::npos) << r;

  // The interpreter must be running before any Python C API call below.
  kivo::py::ensure_started();
  try {
    kivo::py::Ref globals = kivo::py::check(PyDict_New());
    // Dividing by zero makes `PyRun_String` return null, which `check` turns into a thrown
    // `PythonError`.
    kivo::py::check(PyRun_String("1/0\n", Py_file_input, globals.get(), globals.get()));
    FAIL() << "no error";
  } catch (const kivo::py::PythonError& e) {
    // A Python error's report is its own formatted traceback unchanged, starting with the standard
    // header.
    EXPECT_EQ(full_report(e, "x"), e.formatted());
    EXPECT_EQ(e.formatted().rfind("Traceback (most recent call last):\n", 0), 0u);
  }
}

TEST(FailureReport, FrameLinesAreReadInLinearTime) {
  const std::string long_name(100000, 'x');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  File \"/a/b.py\", line 3, in f", "/a/b.py"},
      {"  File \"<string>\", line 1", "<string>"},
      {"  File \"/a/q\", line 2\", line 9, in g", "/a/q\", line 2"},  // the last ", line N" closes
      {"  File \"/a/q\", line x", std::nullopt},
      {"  File \"" + long_name + "\", line 1", long_name},
      {"  File \"" + long_name, std::nullopt},
      {"   File \"/a.py\", line 1", std::nullopt},
      {"ValueError: \n  File \"" + long_name + "\", line 1", std::nullopt},
  };
  // Rejected cases: a line number that is not a number, an unclosed quote, three spaces of indent,
  // and a frame that does not start the string.
  for (const auto& [line, file] : cases) EXPECT_EQ(frame_file(line), file) << line.substr(0, 60);

  // A script's own message may look like frames: the whole report is
  // scanned without deep recursion.
  const std::string tb = "Traceback (most recent call last):\n" + frame("/p/s.py", 1, "<module>") +
                         "    raise ValueError(x)\nValueError: \n  File \"" + long_name +
                         "\", line 1\n";
  // The frame-like line after `ValueError:` belongs to the message, so nothing is trimmed and the
  // text comes back as given.
  EXPECT_EQ(trim_traceback(tb, ROOT), tb);
}
