// kvi_generator's compile, find and disassembly paths and their output files.
#include <gtest/gtest.h>

#include "support/support.hpp"

using namespace kivo::test;
namespace fs = std::filesystem;

namespace {
RunResult kvc(std::vector<std::string> args, const fs::path& cwd) {
  args.insert(args.begin(), program("kvi_generator").string());
  return run(args, cwd);
}

const char* const SCRIPT =
    "\"\"\"API: double, triple\"\"\"\n"
    "import kivostack.constants as kc\n"
    "SEEN = kc.PLATFORM\n"
    "def double(x):\n"
    "    return x * 2\n"
    "def triple(x):\n"
    "    return double(x) + x\n";
}  // namespace

TEST(Compile, OutputNames) {
  TempDir dir;
  write_file(dir / "script.txt", SCRIPT);
  write_file(dir / "abc", SCRIPT);
  struct Case {
    std::vector<std::string> args;
    std::string written;
  };
  const std::vector<Case> cases = {
      {{"script.txt"}, "script.kvi"},
      {{"script.txt", ""}, "script.kvi"},
      {{"abc"}, "abc.kvi"},
      {{"script.txt", "out/../named.img"}, "named.img"},
  };
  fs::create_directory(dir / "out");
  for (const auto& c : cases) {
    RunResult r = kvc(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / c.written)) << c.written;
    EXPECT_GT(fs::file_size(dir / c.written), 0u);
    fs::remove(dir / c.written);
  }
}

TEST(Compile, MapFollowsTheImage) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  RunResult r = kvc({"-m", "s.py", "out.kvi"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "out.kvi"));
  EXPECT_NE(read_file(dir / "out.kvi.map").find("triple"), std::string::npos);
  // Without -m no map is written, and the image is the same.
  const std::string image = read_file(dir / "out.kvi");
  fs::remove(dir / "out.kvi.map");
  ASSERT_EQ(kvc({"s.py", "out.kvi"}, dir.path()).status, 0);
  EXPECT_FALSE(fs::exists(dir / "out.kvi.map"));
  EXPECT_EQ(read_file(dir / "out.kvi"), image);

  // A map that cannot be written leaves no new image, and an older one as
  // it was.
  fs::create_directory(dir / "second.kvi.map");
  RunResult blocked = kvc({"-m", "s.py", "second.kvi"}, dir.path());
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("second.kvi.map"), std::string::npos) << blocked.err;
  EXPECT_FALSE(fs::exists(dir / "second.kvi"));
  write_file(dir / "second.kvi", "older image");
  EXPECT_EQ(kvc({"-m", "s.py", "second.kvi"}, dir.path()).status, 1);
  EXPECT_EQ(read_file(dir / "second.kvi"), "older image");
}

TEST(Compile, FindPrintsTheListingAndWritesNothing) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  RunResult hex = kvc({"--find=0x40", "s.py"}, dir.path());
  ASSERT_EQ(hex.status, 0) << hex.err;
  RunResult dec = kvc({"--find=64", "s.py"}, dir.path());
  EXPECT_EQ(dec.status, 0);
  EXPECT_FALSE(hex.out.empty());
  EXPECT_TRUE(hex.out.ends_with("\n"));
  EXPECT_EQ(hex.out, dec.out);
  EXPECT_FALSE(fs::exists(dir / "s.kvi"));

  RunResult none = kvc({"--find=0", "s.py"}, dir.path());
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.err.find("Address not found"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(dir / "s.kvi"));
}

TEST(Compile, DisassemblyPath) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  RunResult r = kvc({"--disassemble=double", "s.py"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_FALSE(fs::exists(dir / "s.kvi"));

  // An unknown function is the user's mistake: a plain one-line report.
  RunResult missing = kvc({"--disassemble=nope", "s.py"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.ends_with("\nnot found: function nope()\n")) << missing.err;
  EXPECT_EQ(missing.err.find("Unexpected failure"), std::string::npos) << missing.err;

  // An empty function name is not the disassembly path: the image is written.
  RunResult empty = kvc({"--disassemble=", "s.py"}, dir.path());
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_TRUE(fs::exists(dir / "s.kvi"));
}

TEST(Compile, PlatformAndConfigReachTheScript) {
  TempDir dir;
  write_file(dir / "p.py",
             "import kivostack.constants as kc\n"
             "assert kc.PLATFORM == 'kn100', kc.PLATFORM\n"
             "assert kc.ENABLE_FEATURE_X is True\n"
             "def f():\n    return 1\n");
  RunResult r = kvc({"-p", "kn100", "--config=ENABLE_FEATURE_X=True", "p.py"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("INFO:kivo_compiler.compiler:Assigning configuration constant "
                       "constants.ENABLE_FEATURE_X=True"),
            std::string::npos);
}
