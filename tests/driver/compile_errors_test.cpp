// How kvi_generator reports failures while the script loads.
#include <gtest/gtest.h>

#include <sstream>

#include "support/support.hpp"

using namespace kivo::test;
namespace fs = std::filesystem;

namespace {
// Collects the path from each Python traceback frame line, which starts with the 8 characters `
// File "`, reading up to the next double quote. Other lines are skipped.
std::vector<std::string> frame_files(const std::string& report) {
  std::vector<std::string> files;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  File \"", 0) == 0) files.push_back(line.substr(8, line.find('"', 8) - 8));
  return files;
}

// A package root of our own: the real one's contents plus a module of
// "compiler code" that scripts can reach.
struct PackageRoot {
  TempDir dir;
  // Links the installed kivostack package into a temporary root and adds kivo_hooks.py, whose
  // fail() raises NameError. A traceback can then hold a frame from the root's own directory.
  PackageRoot() {
    fs::path real = binary_dir() / "share" / "kivo";
    fs::create_directory_symlink(real / "kivostack", dir / "kivostack");
    write_file(dir / "kivo_hooks.py", "def fail():\n    raise NameError('inside the compiler')\n");
  }
  // Environment that sets KIVO_PACKAGE_ROOT to this temporary root for run_generator.
  std::map<std::string, std::string> env() const {
    return {{"KIVO_PACKAGE_ROOT", dir.path().string()}};
  }
};
}  // namespace

// bad.py imports kivo_hooks without calling it, so only the frames of bad.py and helper.py should
// appear. Stdout keeps what the script printed before failing, and the existing bad.kvi is left
// untouched.
TEST(CompileErrors, ScriptFailureShowsOnlyTheScriptsFrames) {
  TempDir dir;
  PackageRoot root;
  write_file(dir / "helper.py", "def boom():\n    return missing_name\n");
  write_file(dir / "bad.py",
             "import helper\nimport kivo_hooks\nprint('before')\nx = 1\nhelper.boom()\n");
  write_file(dir / "bad2.py", "import kivo_hooks\nkivo_hooks.fail()\n");
  write_file(dir / "bad.kvi", "earlier image");

  RunResult r = run_generator({"bad.py"}, dir.path(), root.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "before\n");
  EXPECT_EQ(r.err.rfind("Traceback (most recent call last):\n", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with("NameError: name 'missing_name' is not defined\n")) << r.err;
  auto files = frame_files(r.err);
  ASSERT_EQ(files.size(), 2u) << r.err;
  EXPECT_EQ(files[0], fs::canonical(dir / "bad.py").string());
  EXPECT_EQ(fs::path(files[1]).filename(), "helper.py");
  EXPECT_EQ(read_file(dir / "bad.kvi"), "earlier image");

  // Frames of the compiler's own directory go; with -v nothing is trimmed.
  RunResult trimmed = run_generator({"bad2.py"}, dir.path(), root.env());
  // bad2.py fails inside kivo_hooks, so without -v that frame is trimmed and only bad2.py's frame
  // remains. With -v both frames stay.
  EXPECT_EQ(trimmed.status, 1);
  EXPECT_EQ(frame_files(trimmed.err), std::vector<std::string>{fs::canonical(dir / "bad2.py").string()})
      << trimmed.err;
  EXPECT_TRUE(trimmed.err.ends_with("NameError: inside the compiler\n"));
  RunResult full = run_generator({"-v", "bad2.py"}, dir.path(), root.env());
  EXPECT_NE(full.status, 0);
  EXPECT_EQ(frame_files(full.err).size(), 2u) << full.err;
  EXPECT_FALSE(fs::exists(dir / "bad2.kvi"));
}

TEST(CompileErrors, SyntaxErrorInTheScript) {
  TempDir dir;
  write_file(dir / "syn.py", "x = 1\ny = (\n");
  RunResult r = run_generator({"syn.py"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("SyntaxError"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "syn.kvi"));
}

TEST(CompileErrors, MissingSourceIsNamed) {
  TempDir dir;
  // Checked with and without -v. The directory ends empty, so no image or other file was written.
  for (const auto& args : std::vector<std::vector<std::string>>{{"nothere.py"}, {"-v", "nothere.py"}}) {
    RunResult r = run_generator(args, dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.err.ends_with("not found: nothere.py\n")) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A KivoscriptException gives one "path:line: message" line without -v. With -v, stderr also holds
// the exception name, the traceback and DEBUG log lines.
TEST(CompileErrors, ScriptErrorsAreOneLineUnlessVerbose) {
  TempDir dir;
  write_file(dir / "over.py", "def random():\n    return 4\n");
  const std::string path = fs::canonical(dir / "over.py").string();
  const std::string message =
      "overloaded built-in function name 'random' in '" + path + "'";

  RunResult r = run_generator({"over.py"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, path + ":1: " + message + "\n");

  RunResult v = run_generator({"-v", "over.py"}, dir.path());
  EXPECT_NE(v.status, 0);
  EXPECT_NE(v.err.find("KivoscriptException"), std::string::npos) << v.err;
  EXPECT_TRUE(v.err.ends_with(message + "\n")) << v.err;
  EXPECT_NE(v.err.find("DEBUG:kivo_compiler.compiler:Compiling 'over.py'\n"), std::string::npos);
}

// These values fail when evaluated, not by form: "A=1 B" passes config_value_well_formed. The INFO
// line shows each assignment was attempted before it failed, and ok.kvi keeps its earlier
// contents.
TEST(CompileErrors, BadConfigValueIsNamed) {
  TempDir dir;
  write_file(dir / "ok.py", "x = 1\n");
  write_file(dir / "ok.kvi", "earlier image");
  for (const char* value : {"A=foo()", "A=[1, 2]", "no.such.Module=1", "A=1 B"}) {
    RunResult r = run_generator({std::string("--config=") + value, "ok.py"}, dir.path());
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_NE(r.err.find(value), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("INFO:kivo_compiler.compiler:Assigning configuration constant constants." +
                         std::string(value)),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(read_file(dir / "ok.kvi"), "earlier image");
}
