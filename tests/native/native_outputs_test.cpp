// A compile with a C import: its C files and headers are inputs no output
// may replace, and the work directories of killed compiles do not pile up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "kivo_compiler/core/paths.hpp"
#include "native/native_fixture.hpp"

namespace kivo::native {
namespace {

using kivo::test::program;
using kivo::test::read_file;
using kivo::test::run;
using kivo::test::RunResult;
using kivo::test::source_dir;
using kivo::test::TempDir;
using kivo::test::write_file;
namespace fs = std::filesystem;

// The native example as project "cs": its C file includes a header beside
// it, which includes one below it and itself; an angled include is found
// in the script's directory.
struct Project {
  TempDir tmp;
  fs::path dir = tmp / "project";
  fs::path scratch = tmp / "scratch";  // TMPDIR of the compiles
  std::map<std::string, std::string> sources;

  Project() {
    std::string script = read_file(source_dir() / "examples" / "native" / "checksum.py");
    const std::string import = "import_c('checksum.c')";
    script.replace(script.find(import), import.size(), "import_c('cs.c')");
    sources = {
        {"n.py", script},
        {"cs.c", "#include \"cs_extra.h\"\n#include <angled.h>\n" +
                     read_file(source_dir() / "examples" / "native" / "checksum.c")},
        {"cs_extra.h", "#ifndef CS_EXTRA\n#define CS_EXTRA\n#include \"sub/deep.h\"\n#include \"cs_extra.h\"\n#endif\n"},
        {"sub/deep.h", "#define DEEP 1\n"},
        {"angled.h", "#define ANGLED 1\n"},
    };
    for (const auto& [name, text] : sources) write_file(dir / name, text);
    fs::create_directories(scratch);
  }

  RunResult compile(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{program("kvi_generator").string(), "-c",
                                  (paths::package_root() / "bin").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, dir, env());
  }

  std::map<std::string, std::string> env() const {
    return {{"XDG_CONFIG_DIRS", (tmp / "xdg").string()}, {"TMPDIR", scratch.string()}};
  }
};

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(NativeOutputs, CFilesAndHeadersAreNeverOverwritten) {
  Project p;
  fs::create_hard_link(p.dir / "sub" / "deep.h", p.dir / "hard.kvi.map");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string role = " is a C file of import_c (";
  const std::vector<Case> cases = {
      {{"n.py", "cs.c"}, "OUTPUT 'cs.c'" + role + "cs.c)"},
      {{"n.py", "./cs_extra.h"}, "OUTPUT './cs_extra.h'" + role + "cs_extra.h)"},
      {{"n.py", "sub/deep.h"}, "OUTPUT 'sub/deep.h'" + role + "sub/deep.h)"},
      {{"n.py", "angled.h"}, "OUTPUT 'angled.h'" + role + "angled.h)"},
      {{"-m", "n.py", "hard.kvi"}, "the map file 'hard.kvi.map'" + role + "sub/deep.h)"},
  };
  const std::set<std::string> before = names_in(p.dir);
  for (const auto& c : cases) {
    RunResult r = p.compile(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_NE(r.err.find(c.err + "; nothing was written\n"), std::string::npos) << r.err;
    for (const auto& [name, text] : p.sources) EXPECT_EQ(read_file(p.dir / name), text) << name;
    EXPECT_EQ(names_in(p.dir), before) << c.err;
  }
  RunResult ok = p.compile({"n.py", "n.kvi"});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// Work directories named after a gone process are removed by the next
// compile; those of live processes, kept ones (-v) and anything else are not.
TEST(NativeOutputs, WorkDirectoriesOfGoneProcessesAreRemoved) {
  Project p;
  const std::string gone = std::to_string(kivo::test::gone_pid());
  const std::string me = std::to_string(::getpid());
  fs::create_directories(p.tmp / "outside");
  struct Case {
    std::string name;
    char kind;  // 'd' directory, 'l' directory locked by us, 'f' file, 's' link to a directory
    bool removed;
  };
  const std::vector<Case> cases = {
      {"kivo-c." + gone + ".Ab3xZ9", 'd', true},
      {"kivo-c." + me + ".Ab3xZ9", 'd', false},
      {"kivo-c." + gone + ".Cd4yW0", 'l', false},
      {"kivo-c.Ab3xZ9", 'd', false},
      {"kivo-c." + gone + ".Ef5zV1", 'f', false},
      {"kivo-c." + gone + ".Gh6aU2", 's', false},
  };
  int lock = -1;
  for (const auto& c : cases) {
    const fs::path at = p.scratch / c.name;
    if (c.kind == 'f') {
      write_file(at, "x");
    } else if (c.kind == 's') {
      fs::create_directory_symlink(p.tmp / "outside", at);
    } else {
      write_file(at / "stub_cs.c", "x");
      if (c.kind == 'l') {
        lock = ::open(at.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
      }
    }
  }
  RunResult r = p.compile({"n.py"});
  ::close(lock);
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> expected;
  for (const auto& c : cases)
    if (!c.removed) expected.insert(c.name);
  EXPECT_EQ(names_in(p.scratch), expected);
  EXPECT_TRUE(fs::exists(p.tmp / "outside"));
}

// Compiles killed at random points, toolchain and all, leave work
// directories; the next compile removes them and its own.
TEST(NativeOutputs, KilledCompilesLeaveNoWorkDirectoriesBehind) {
  Project p;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(p.compile({"n.py"}).status, 0);
  const auto one_compile = std::chrono::steady_clock::now() - started;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> fraction(0.2, 0.9);
  const std::string gen = program("kvi_generator").string();
  const std::string bin = (paths::package_root() / "bin").string();
  const auto env = p.env();
  int left = 0;
  for (int i = 0; i < 8; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      if (chdir(p.dir.c_str()) != 0) _exit(127);
      execl(gen.c_str(), gen.c_str(), "-c", bin.c_str(), "n.py", static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid, pid);
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(one_compile * fraction(random)));
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (const auto& name : names_in(p.scratch)) left += name.starts_with("kivo-c.");
  }
  EXPECT_GT(left, 0);  // the kills did leave some, or nothing was tested
  ASSERT_EQ(p.compile({"n.py"}).status, 0);
  for (const auto& name : names_in(p.scratch)) EXPECT_FALSE(name.starts_with("kivo-c.")) << name;
}

}  // namespace
}  // namespace kivo::native
