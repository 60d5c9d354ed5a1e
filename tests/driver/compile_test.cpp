// kvi_generator's compile, find and disassembly paths and their output files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "support/support.hpp"

using namespace kivo::test;
namespace fs = std::filesystem;

namespace {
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
    RunResult r = run_generator(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / c.written)) << c.written;
    EXPECT_GT(fs::file_size(dir / c.written), 0u);
    fs::remove(dir / c.written);
  }
}

TEST(Compile, MapFollowsTheImage) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  RunResult r = run_generator({"-m", "s.py", "out.kvi"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "out.kvi"));
  EXPECT_NE(read_file(dir / "out.kvi.map").find("triple"), std::string::npos);
  // Without -m no map is written, and the image is the same.
  const std::string image = read_file(dir / "out.kvi");
  fs::remove(dir / "out.kvi.map");
  ASSERT_EQ(run_generator({"s.py", "out.kvi"}, dir.path()).status, 0);
  EXPECT_FALSE(fs::exists(dir / "out.kvi.map"));
  EXPECT_EQ(read_file(dir / "out.kvi"), image);

  // A map that cannot be written leaves no new image, and an older one as
  // it was.
  fs::create_directory(dir / "second.kvi.map");
  RunResult blocked = run_generator({"-m", "s.py", "second.kvi"}, dir.path());
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("second.kvi.map"), std::string::npos) << blocked.err;
  EXPECT_FALSE(fs::exists(dir / "second.kvi"));
  write_file(dir / "second.kvi", "older image");
  EXPECT_EQ(run_generator({"-m", "s.py", "second.kvi"}, dir.path()).status, 1);
  EXPECT_EQ(read_file(dir / "second.kvi"), "older image");

  // An image that cannot be put in place after the map was leaves the older
  // map as it was.
  fs::create_directory(dir / "third.kvi");
  write_file(dir / "third.kvi.map", "older map");
  RunResult image_blocked = run_generator({"-m", "s.py", "third.kvi"}, dir.path());
  EXPECT_EQ(image_blocked.status, 1);
  EXPECT_NE(image_blocked.err.find("third.kvi"), std::string::npos) << image_blocked.err;
  EXPECT_EQ(read_file(dir / "third.kvi.map"), "older map");
  EXPECT_TRUE(fs::is_directory(dir / "third.kvi"));
}

TEST(Compile, FindPrintsTheListingAndWritesNothing) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  RunResult hex = run_generator({"--find=0x40", "s.py"}, dir.path());
  ASSERT_EQ(hex.status, 0) << hex.err;
  RunResult dec = run_generator({"--find=64", "s.py"}, dir.path());
  EXPECT_EQ(dec.status, 0);
  EXPECT_FALSE(hex.out.empty());
  EXPECT_TRUE(hex.out.ends_with("\n"));
  EXPECT_EQ(hex.out, dec.out);
  EXPECT_FALSE(fs::exists(dir / "s.kvi"));

  RunResult none = run_generator({"--find=0", "s.py"}, dir.path());
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.err.find("Address not found"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(dir / "s.kvi"));
}

TEST(Compile, DisassemblyPath) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  RunResult r = run_generator({"--disassemble=double", "s.py"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_FALSE(fs::exists(dir / "s.kvi"));

  // An unknown function is the user's mistake: a plain one-line report.
  RunResult missing = run_generator({"--disassemble=nope", "s.py"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.ends_with("\nnot found: function nope()\n")) << missing.err;
  EXPECT_EQ(missing.err.find("Unexpected failure"), std::string::npos) << missing.err;

  // An empty function name is not the disassembly path: the image is written.
  RunResult empty = run_generator({"--disassemble=", "s.py"}, dir.path());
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
  RunResult r = run_generator({"-p", "kn100", "--config=ENABLE_FEATURE_X=True", "p.py"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("INFO:kivo_compiler.compiler:Assigning configuration constant "
                       "constants.ENABLE_FEATURE_X=True"),
            std::string::npos);
}

TEST(Compile, DottedConfigReachesTheSubmoduleTheScriptImports) {
  TempDir dir;
  struct Case {
    std::string config, script;
    std::string value;  // what V must equal in the script; empty: the compile fails
    std::string err;    // fragment of stderr
  };
  const std::vector<Case> cases = {
      {"nvparams.KIVO_NEW=1", "from kivostack.constants.nvparams import KIVO_NEW as V\n", "1",
       "constants.nvparams.KIVO_NEW=1"},
      {"nvparams.NV_CHANNEL_ID=(9, 'x')",
       "from kivostack.constants import nvparams\nV = nvparams.NV_CHANNEL_ID\n", "(9, 'x')", ""},
      {"misc.MAX_ROUTES=b'z'", "import kivostack.constants.misc as m\nV = m.MAX_ROUTES\n", "b'z'", ""},
      {"no_such.X=1", "V = 1\n", "", "'no_such.X=1': constants has no no_such"},
      {"nvparams.deeper.X=1", "V = 1\n", "", "constants.nvparams has no deeper"},
  };
  for (const auto& c : cases) {
    const bool ok = !c.value.empty();
    write_file(dir / "s.py", c.script + (ok ? "assert V == " + c.value + ", V\n" : "") +
                                 "def f():\n    return V\n");
    RunResult r = run_generator({"--config=" + c.config, "s.py"}, dir.path());
    EXPECT_EQ(r.status, ok ? 0 : 1) << c.config << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.config << "\n" << r.err;
    EXPECT_EQ(fs::exists(dir / "s.kvi"), ok) << c.config;
    fs::remove(dir / "s.kvi");
  }
}

TEST(Compile, SourceFromTheModuleSearchPathIsNamedInAWarning) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  write_file(dir / "sub" / "s.py", SCRIPT);
  const std::string warning = "WARNING:kivo_compiler.compiler:";
  struct Case {
    std::string source;
    std::string found;  // the file compiled when it is not the one in the current directory
  };
  const std::vector<Case> cases = {
      {"s.py", ""},
      {"sub/s.py", ""},
      {(dir / "s.py").string(), ""},
      {"this.py", "/this.py"},
      {"kivostack/constants/misc.py", "/kivostack/constants/misc.py"},
  };
  for (const auto& c : cases) {
    RunResult r = run_generator({c.source, "out.kvi"}, dir.path());
    EXPECT_EQ(r.status, 0) << c.source << "\n" << r.err;
    if (c.found.empty()) {
      EXPECT_EQ(r.err.find(warning), std::string::npos) << r.err;
      continue;
    }
    const std::string expected = warning + "'" + c.source +
                                 "' is not in the current directory; compiling '/";
    const size_t at = r.err.find(expected);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(c.found + "' found on the module search path")) << line;
  }
}

TEST(Compile, ImportsSearchTheCurrentDirectoryThenTheScriptsThenPythonpath) {
  TempDir dir;
  write_file(dir / "sub" / "s.py", "import where\nprint(where.PLACE)\ndef f():\n    return 1\n");
  write_file(dir / "where.py", "PLACE = 'current'\n");
  write_file(dir / "sub" / "where.py", "PLACE = 'script'\n");
  write_file(dir / "lib" / "where.py", "PLACE = 'pythonpath'\n");
  const std::map<std::string, std::string> pythonpath = {{"PYTHONPATH", "nothere:lib"}};
  struct Case {
    std::string remove;  // before the compile
    std::map<std::string, std::string> env;
    std::string printed;  // empty: the import fails
  };
  const std::vector<Case> cases = {
      {"", pythonpath, "current\n"},
      {"where.py", pythonpath, "script\n"},
      {"sub/where.py", pythonpath, "pythonpath\n"},
      {"", {{"PYTHONPATH", ""}}, ""},
  };
  for (const auto& c : cases) {
    if (!c.remove.empty()) fs::remove(dir / c.remove);
    RunResult r = run_generator({"sub/s.py", "out.kvi"}, dir.path(), c.env);
    if (c.printed.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("No module named 'where'"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.printed);
    }
  }
}

TEST(Compile, AbsMinAndMaxComeFromThePackageOnlyWhenCalled) {
  TempDir dir;
  const std::string body = "    return abs(a) * 100 + min(a, b) * 10 + max(a, b)\n";
  write_file(dir / "uses.py", "API('f')\ndef f(a, b):\n" + body);
  write_file(dir / "own.py", "API('f')\ndef max(a, b):\n    return 9\ndef f(a, b):\n" + body);
  write_file(dir / "none.py", "API('f')\ndef f(a, b):\n    return a\n");
  struct Case {
    std::string script;
    std::vector<std::string> args;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"uses.py", {"7", "2"}, "=> 727\n"},
      {"uses.py", {"--", "-3", "5"}, "=> 275\n"},
      {"own.py", {"--", "-3", "5"}, "=> 279\n"},  // the script's own max wins
  };
  for (const auto& c : cases) {
    RunResult built = run_generator({"-m", c.script, "out.kvi"}, dir.path());
    ASSERT_EQ(built.status, 0) << c.script << "\n" << built.err;
    std::vector<std::string> argv = {program("kvi_sim").string(), "out.kvi", "--call=f"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult ran = run(argv, dir.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, c.result) << c.script;
  }
  // Only what is called is carried: here abs and min, not the script's own max.
  const std::string map = read_file(dir / "out.kvi.map");
  const size_t at = map.find("node_functions.py:\n");
  ASSERT_NE(at, std::string::npos) << map;
  const std::string carried = map.substr(at, map.find("\n\n", at) - at);
  EXPECT_NE(carried.find("    abs "), std::string::npos) << carried;
  EXPECT_NE(carried.find("    min "), std::string::npos) << carried;
  EXPECT_EQ(carried.find("    max "), std::string::npos) << carried;
  ASSERT_EQ(run_generator({"-m", "none.py", "out.kvi"}, dir.path()).status, 0);
  EXPECT_EQ(read_file(dir / "out.kvi.map").find("node_functions.py"), std::string::npos);
}

TEST(Compile, AnnotationsAreNotEvaluated) {
  TempDir dir;
  write_file(dir / "s.py", "API('f')\ndef f(x: Reading) -> int | None:\n    return x\n");
  RunResult r = run_generator({"s.py"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Compile, KilledCompilesNeverLoseTheImageNorLeaveTemporaries) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_generator({"s.py", "out.kvi"}, dir.path()).status, 0);
  const auto one_compile = std::chrono::steady_clock::now() - started;
  const std::string image = read_file(dir / "out.kvi");

  std::mt19937 random(13);
  std::uniform_real_distribution<double> fraction(0.3, 1.2);  // mostly late, where the file is written
  const std::string gen = program("kvi_generator").string();
  for (int i = 0; i < 16; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      execl(gen.c_str(), gen.c_str(), "s.py", "out.kvi", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(one_compile * fraction(random)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(read_file(dir / "out.kvi"), image) << "kill " << i;  // old or new, always whole
  }
  // A temporary can only be left in the instant between naming and renaming
  // it; once stale, the next compile removes it.
  const auto stale = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with(".out.kvi.")) fs::last_write_time(entry.path(), stale);
  ASSERT_EQ(run_generator({"s.py", "out.kvi"}, dir.path()).status, 0);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"out.kvi", "s.py"}));
}
