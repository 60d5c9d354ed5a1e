// The coverage tracefile: its records, and that genhtml renders it.
#include "kivo_compiler/sim/coverage.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace kivo::sim {
namespace {

using test::TempDir;

CoveredFile tick_file(const std::string& path) {
  CoveredFile f;
  f.path = path;
  f.functions = {{"tick", 4, 3}, {"setup", 1, 0}};
  f.lines = {{2, 0}, {5, 3}, {6, 30}, {7, 0}};
  return f;
}

TEST(Coverage, TracefileRecords) {
  EXPECT_EQ(lcov_tracefile({tick_file("/s/blink.py")}, "blink"),
            "TN:blink\nSF:/s/blink.py\n"
            "FN:1,setup\nFN:4,tick\nFNDA:0,setup\nFNDA:3,tick\nFNF:2\nFNH:1\n"
            "DA:2,0\nDA:5,3\nDA:6,30\nDA:7,0\nLF:4\nLH:2\nend_of_record\n");
  // A name that would break the line-oriented format is kept on one line.
  CoveredFile odd;
  odd.path = "a\nb.py";
  odd.functions = {{"f,g", 1, 1}};
  const std::string text = lcov_tracefile({odd});
  EXPECT_NE(text.find("SF:a_b.py\n"), std::string::npos) << text;
  EXPECT_NE(text.find("FN:1,f_g\n"), std::string::npos) << text;
}

TEST(Coverage, GenhtmlRendersTheTracefile) {
  TempDir dir;
  const auto script = dir.path() / "blink.py";
  test::write_file(script, "def setup():\n    pass\n\ndef tick(n):\n    x = 0\n    for i in range(10): x += i\n    return x\n");
  const auto info = dir.path() / "cov.info";
  test::write_file(info, lcov_tracefile({tick_file(script.string())}));
  const auto r = test::run({"genhtml", "--quiet", "-o", (dir.path() / "html").string(), info.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // genhtml drops the folders all files share but the last.
  const std::string page = test::read_file(dir.path() / "html" / dir.path().filename() / "blink.py.gcov.html");
  EXPECT_NE(page.find("lineCov\">         30 :     for i in range(10)"), std::string::npos) << page;
  EXPECT_NE(page.find("lineNoCov\">          0 :     return x"), std::string::npos) << page;
}

}  // namespace
}  // namespace kivo::sim
