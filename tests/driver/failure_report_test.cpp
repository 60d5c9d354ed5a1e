#include <gtest/gtest.h>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/driver/failure_report.hpp"
#include "kivo_compiler/py/python.hpp"
#include "support/support.hpp"

using namespace kivo::driver;

namespace {
const std::string ROOT = "/opt/kivo/share/kivo";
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
  const std::string expected =
      "Traceback (most recent call last):\n" + frame("<string>", 3, "<module>") +
      "    import helper\n" + frame("/home/u/proj/helper.py", 2, "<module>") +
      "    x = undefined\n        ^^^^^^^^^\n" +
      frame(ROOT + "/kivostack/constants/nvparams.py", 5, "<module>") + "    z\n" +
      "NameError: name 'undefined' is not defined\n";
  EXPECT_EQ(trim_traceback(tb, ROOT), expected);
  EXPECT_EQ(script_failure_report(tb, ROOT), expected);
}

TEST(FailureReport, OnlyCompilerFramesMeansAnUnexpectedFailure) {
  const std::string tb = "Traceback (most recent call last):\n" + frame(ROOT + "/a.py", 1, "f") +
                         "    f()\n" + "RuntimeError: boom\n";
  EXPECT_EQ(trim_traceback(tb, ROOT), "Traceback (most recent call last):\nRuntimeError: boom\n");
  EXPECT_EQ(script_failure_report(tb, ROOT), std::nullopt);
  // A syntax error report has no frames list but shows the script's lines.
  const std::string syntax =
      "  File \"<string>\", line 2\n    x = (\n        ^\nSyntaxError: '(' was never closed\n";
  EXPECT_EQ(script_failure_report(syntax, ROOT), syntax);
}

TEST(FailureReport, ChainedTracebacksAreTrimmedThroughout) {
  const std::string tb = "Traceback (most recent call last):\n" + frame("<string>", 1, "<module>") +
                         "    a\n" + "KeyError: 'a'\n\nDuring handling of the above exception, "
                         "another exception occurred:\n\nTraceback (most recent call last):\n" +
                         frame(ROOT + "/x/y.py", 4, "g") + "    b\n" + frame("<string>", 2, "<module>") +
                         "    c\nValueError: v\n";
  const std::string out = trim_traceback(tb, ROOT);
  EXPECT_EQ(out.find(ROOT), std::string::npos);
  EXPECT_NE(out.find("During handling"), std::string::npos);
  EXPECT_NE(out.find("    c\nValueError: v\n"), std::string::npos);
}

TEST(FailureReport, FullReportEndsWithTheMessage) {
  std::string r = full_report(kivo::NotFoundError("blink.py"), "compiling blink.py");
  EXPECT_NE(r.find("NotFoundError"), std::string::npos);
  EXPECT_TRUE(r.ends_with("not found: blink.py\n")) << r;

  kivo::py::ensure_started();
  try {
    kivo::py::Ref globals = kivo::py::check(PyDict_New());
    kivo::py::check(PyRun_String("1/0\n", Py_file_input, globals.get(), globals.get()));
    FAIL() << "no error";
  } catch (const kivo::py::PythonError& e) {
    EXPECT_EQ(full_report(e, "x"), e.formatted());
  }
}
