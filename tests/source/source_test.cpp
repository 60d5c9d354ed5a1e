/*
 * Tests file lookup and source loading: find_on_path over directories, open_source via the current
 * directory then the Python module path, open_file via given directories then the current one,
 * path_to_dots, and SourceManager's on-demand module loading and stripped line lookup.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/py/python.hpp"
#include "kivo_compiler/source/file_search.hpp"
#include "kivo_compiler/source/source_manager.hpp"
#include "support/guards.hpp"
#include "support/support.hpp"

using namespace kivo;
namespace fs = std::filesystem;

namespace {

// Puts a directory on the interpreter's module search path for one test.
class OnSysPath {
 public:
  // The interpreter must be running before sys.path can be reached.
  explicit OnSysPath(const fs::path& p) : entry_(p.string()) {
    py::ensure_started();
    // Appending puts the directory after every existing entry, so those entries are searched
    // first.
    py::call_method(py::attr(py::import("sys"), "path"), "append", {py::str_obj(entry_)});
  }
  ~OnSysPath() {
    py::call_method(py::attr(py::import("sys"), "path"), "remove", {py::str_obj(entry_)});
  }

 private:
  std::string entry_;
};

// Returns the NotFoundError message, or "no failure" when f returns normally.
template <class F>
std::string not_found_text(F f) {
  try {
    f();
  } catch (const NotFoundError& e) {
    return e.what();
  }
  return "no failure";
}
}  // namespace

TEST(FindOnPath, FirstExistingFileWins) {
  test::TempDir a, b;
  test::write_file(b / "x.py", "");
  // d.py in a is a directory, so the lookup moves on to b's file.
  fs::create_directories(a / "d.py");  // a directory is not a file
  test::write_file(b / "d.py", "");
  auto found = find_on_path("x.py", {a.path().string(), b.path().string()});
  EXPECT_EQ(found.path, (b / "x.py").string());
  EXPECT_EQ(found.directory, b.path().string());
  EXPECT_EQ(find_on_path("d.py", {a.path().string(), b.path().string()}).directory,
            b.path().string());

  // An absolute name is used as it stands, yet directory still reports the first search directory,
  // a.
  auto abs = find_on_path((b / "x.py").string(), {a.path().string()});
  EXPECT_EQ(abs.path, (b / "x.py").string());
  EXPECT_EQ(abs.directory, a.path().string());

  EXPECT_EQ(not_found_text([&] { find_on_path("y.py", {a.path().string()}); }), "not found: y.py");
  EXPECT_EQ(not_found_text([&] { find_on_path((a / "y.py").string(), {b.path().string()}); }),
            "not found: " + (a / "y.py").string());
}

TEST(OpenSource, SearchesCurrentDirectoryThenModulePath) {
  test::TempDir cwd, lib;
  test::write_file(lib / "m.py", "a\r\nb\rc\n");
  test::write_file(cwd / "n.py", "here\n");
  kivo::test::CurrentDirectory in(cwd.path());
  OnSysPath on(lib.path());
  // missing.py is absent everywhere, so m.py is the first candidate found, through the module
  // path; its \r\n and \r endings read back as \n.
  auto src = open_source({"missing.py", "m.py", "n.py"});
  EXPECT_EQ(src.candidate, "m.py");
  EXPECT_EQ(src.path, (lib / "m.py").string());
  EXPECT_EQ(src.text, "a\nb\nc\n");
  // A file found in the current directory gets an absolute path.
  EXPECT_EQ(open_source({"n.py"}).path, (fs::current_path() / "n.py").string());
  // When no candidate is found, the message names the first one.
  EXPECT_EQ(not_found_text([] { open_source({"p.py", "q.py"}); }), "not found: p.py");
}

TEST(OpenFile, SearchesDirsThenCurrentDirectory) {
  test::TempDir cwd, inc;
  test::write_file(cwd / "drv.c", "cwd");
  test::write_file(inc / "drv.c", "inc");
  test::write_file(cwd / "only.c", "cwd only");
  kivo::test::CurrentDirectory in(cwd.path());
  // The given directories win over the current one; only.c shows the fallback to the current
  // directory.
  EXPECT_EQ(open_file("drv.c", {inc.path().string()}).text, "inc");
  EXPECT_EQ(open_file("only.c", {inc.path().string()}).text, "cwd only");
  EXPECT_EQ(not_found_text([&] { open_file("none.c", {inc.path().string()}); }),
            "not found: none.c");
}

TEST(PathToDots, TurnsSeparatorsIntoDotsAndDropsTheSuffix) {
  EXPECT_EQ(path_to_dots("blink.py"), "blink");
  EXPECT_EQ(path_to_dots("scripts/blink.py"), "scripts.blink");
  EXPECT_EQ(path_to_dots("a/b/c.py"), "a.b.c");
  EXPECT_EQ(path_to_dots("py"), "");
}

TEST(SourceManager, LoadsModulesOnFirstUseAndStripsLines) {
  test::TempDir cwd;
  test::write_file(cwd / "main.py", "x = 1   \r\ndef f():\n    return x\t\n");
  fs::create_directories(cwd / "pkg" / "sub");
  test::write_file(cwd / "pkg" / "mod.py", "one\ntwo  \n");
  test::write_file(cwd / "pkg" / "sub" / "__init__.py", "init line\n");
  kivo::test::CurrentDirectory in(cwd.path());
  SourceManager sm;
  // After this load the module is stored under both std::nullopt and "main".
  auto [candidate, path] = sm.load_source("main.py", true);
  EXPECT_EQ(candidate, "main.py");
  EXPECT_EQ(path, (fs::current_path() / "main.py").string());
  EXPECT_TRUE(sm.modules.count(std::nullopt));
  EXPECT_TRUE(sm.modules.count(std::string("main")));
  EXPECT_EQ(sm.modules.at(std::nullopt).lines.size(), 3u);
  // Stored lines keep their trailing blanks; only the \r\n is turned into \n.
  EXPECT_EQ(sm.modules.at(std::nullopt).lines[0], "x = 1   \n");

  // get counts lines from 1 and strips trailing whitespace but keeps the indentation.
  auto line = sm.get(std::nullopt, "f", 3);
  EXPECT_EQ(line.filename, "main.py");
  EXPECT_EQ(line.function, "f");
  EXPECT_EQ(line.line_number, 3);
  EXPECT_EQ(line.text, "    return x");
  // pkg.mod was never loaded before this call; get reads pkg/mod.py on first use.
  EXPECT_EQ(sm.get(std::string("pkg.mod"), "g", 2).text, "two");
  auto pkg = sm.get(std::string("pkg.sub"), "h", 1);
  EXPECT_EQ(pkg.filename, "pkg/sub/__init__.py");
  EXPECT_EQ(pkg.text, "init line");
  // A line past the end gives empty text, while an unknown module throws.
  EXPECT_EQ(sm.get(std::string("pkg.mod"), "g", 99).text, "");
  EXPECT_THROW(sm.get(std::string("nowhere"), "g", 1), NotFoundError);
}
