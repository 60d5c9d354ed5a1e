// What kvi_generator refuses to write, where it writes, and that a compile
// without an image never reports success.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "support/support.hpp"

using namespace kivo::test;
namespace fs = std::filesystem;

namespace {
const char* const HELPER = "def scaled(x):\n    return x * 3\n";
const char* const SCRIPT =
    "import sensor_math\n"
    "from pkg import filters\n"
    "API('read')\n"
    "def read(x):\n"
    "    return sensor_math.scaled(x) + filters.smooth(x)\n";

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A listening socket at `path`, closed at once: the name stays.
void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}
}  // namespace

// The script, the modules it imported and their packages are inputs: an
// OUTPUT or map that is one of them, by any name or link, is refused before
// anything is written.
TEST(OutputSafety, InputsOfTheScriptAreNeverOverwritten) {
  TempDir dir;
  write_file(dir / "thermostat.py", SCRIPT);
  write_file(dir / "sensor_math.py", HELPER);
  write_file(dir / "pkg" / "__init__.py", "");
  write_file(dir / "pkg" / "filters.py", "def smooth(x):\n    return x // 2\n");
  fs::create_hard_link(dir / "sensor_math.py", dir / "hard.kvi.map");
  fs::create_symlink("sensor_math.py", dir / "soft2.kvi.dbg");
  fs::create_symlink("pkg/filters.py", dir / "soft.kvi");
  const std::string helper = (dir / "sensor_math.py").string();
  const std::string filters = (dir / "pkg" / "filters.py").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"thermostat.py", "sensor_math.py"},
       "OUTPUT 'sensor_math.py' is a module the script imported (" + helper + ")"},
      {{"thermostat.py", "./pkg/../sensor_math.py"},
       "OUTPUT './pkg/../sensor_math.py' is a module the script imported (" + helper + ")"},
      {{"thermostat.py", "pkg/filters.py"},
       "OUTPUT 'pkg/filters.py' is a module the script imported (" + filters + ")"},
      {{"thermostat.py", "pkg/__init__.py"},
       "OUTPUT 'pkg/__init__.py' is a module the script imported (" + (dir / "pkg" / "__init__.py").string() + ")"},
      {{"thermostat.py", "soft.kvi"}, "OUTPUT 'soft.kvi' is a module the script imported (" + filters + ")"},
      {{"-m", "thermostat.py", "hard.kvi"},
       "the map file 'hard.kvi.map' is a module the script imported (" + helper + ")"},
      {{"-g", "thermostat.py", "soft2.kvi"},
       "the debug information file 'soft2.kvi.dbg' is a module the script imported (" + helper + ")"},
  };
  const std::set<std::string> before = names_in(dir.path());
  for (const auto& c : cases) {
    RunResult r = run_generator(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.err;
    // After the image's size and CRC, which the script had to run for.
    EXPECT_TRUE(r.err.ends_with("\n" + c.err + "; nothing was written\n")) << r.err;
    EXPECT_EQ(read_file(dir / "sensor_math.py"), HELPER);
    EXPECT_EQ(read_file(dir / "pkg" / "filters.py"), "def smooth(x):\n    return x // 2\n");
    EXPECT_EQ(read_file(dir / "pkg" / "__init__.py"), "");
    EXPECT_EQ(names_in(dir.path()), before) << c.err;  // no image, no temporary
  }
  // Beside them, the same compile writes.
  RunResult ok = run_generator({"-m", "thermostat.py", "beside.kvi"}, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(fs::exists(dir / "beside.kvi.map"));
  // Without -g an older debug information file goes with the new image,
  // but never when it is an input.
  RunResult kept = run_generator({"thermostat.py", "soft2.kvi"}, dir.path());
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(fs::is_symlink(dir / "soft2.kvi.dbg"));
  EXPECT_EQ(read_file(dir / "sensor_math.py"), HELPER);
}

// Renaming over a node would replace it with a regular file.
TEST(OutputSafety, OutputThatIsNoRegularFileIsRefused) {
  TempDir dir;
  write_file(dir / "s.py", HELPER);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  make_socket(dir / "sock");
  fs::create_symlink("pipe", dir / "to_pipe");
  ASSERT_EQ(::mkfifo((dir / "m.kvi.map").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "m.dbg");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"s.py", "pipe"}, "OUTPUT 'pipe' is a FIFO, not a regular file"},
      {{"s.py", "to_pipe"}, "OUTPUT 'to_pipe' is a FIFO, not a regular file"},
      {{"s.py", "sock"}, "OUTPUT 'sock' is a socket, not a regular file"},
      {{"s.py", "folder"}, "OUTPUT 'folder' is a directory, not a regular file"},
      {{"-m", "s.py", "m.kvi"}, "the map file 'm.kvi.map' is a FIFO, not a regular file"},
      {{"-g", "s.py", "m"}, "the debug information file 'm.dbg' is a directory, not a regular file"},
  };
  const std::set<std::string> before = names_in(dir.path());
  for (const auto& c : cases) {
    RunResult r = run_generator(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err + "; nothing was written\n");
    EXPECT_EQ(names_in(dir.path()), before) << c.err;
  }
  struct stat st {};
  for (const char* fifo : {"pipe", "m.kvi.map"}) {
    ASSERT_EQ(::lstat((dir / fifo).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fifo;
  }
  ASSERT_EQ(::lstat((dir / "sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Without -g such a node beside the image is no debug information: it stays.
  RunResult ok = run_generator({"s.py", "m"}, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(fs::is_directory(dir / "m.dbg"));
}

// A private node with /dev/null's numbers; making one needs CAP_MKNOD.
TEST(OutputSafety, DeviceNodeOutputIsRefused) {
  TempDir dir;
  write_file(dir / "s.py", HELPER);
  if (::mknod((dir / "node").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  RunResult r = run_generator({"s.py", "node"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "OUTPUT 'node' is a character device, not a regular file; nothing was written\n");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "node").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// OUTPUT and the map are taken from the directory the compile started in,
// whatever directory the script moves to.
TEST(OutputSafety, OutputsStayWhereTheCompileStarted) {
  TempDir dir;
  fs::create_directories(dir / "src" / "elsewhere");
  write_file(dir / "src" / "s.py", std::string("import os\nos.chdir('elsewhere')\n") + HELPER);
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> written;  // in the starting directory, besides s.py
  };
  const std::vector<Case> cases = {
      {{"-m", "s.py", "out.kvi"}, {"out.kvi", "out.kvi.map"}},
      {{"s.py"}, {"s.kvi"}},
      {{"-m", "s.py", "elsewhere/../deep.kvi"}, {"deep.kvi", "deep.kvi.map"}},
  };
  for (const auto& c : cases) {
    RunResult r = run_generator(c.args, dir / "src");
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> expected = c.written;
    expected.insert({"s.py", "elsewhere"});
    EXPECT_EQ(names_in(dir / "src"), expected);
    EXPECT_TRUE(names_in(dir / "src" / "elsewhere").empty());
    for (const auto& f : c.written) fs::remove(dir / "src" / f);
  }
}

// A script that ends the process at module level ends the compile as a
// failure: no image, status 1, a message.
TEST(OutputSafety, ScriptEndingTheProcessIsAFailure) {
  TempDir dir;
  struct Case {
    std::string ending;
    std::string err;  // a fragment of the report
  };
  const std::vector<Case> cases = {
      {"import os\nos._exit(0)\n", "SystemExit: 0"},
      {"from os import _exit\n_exit(0)\n", "SystemExit: 0"},
      {"import posix\nposix._exit(0)\n", "SystemExit: 0"},
      {"import sys\nsys.exit(0)\n", ""},
      {"import ctypes\nctypes.CDLL(None).exit(0)\n",
       "the script ended the compiler process; nothing was written\n"},
  };
  for (const auto& c : cases) {
    write_file(dir / "s.py", HELPER + c.ending);
    RunResult r = run_generator({"s.py"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.ending << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.ending << r.err;
    EXPECT_FALSE(fs::exists(dir / "s.kvi")) << c.ending;
    fs::remove(dir / "s.kvi");
  }
  // os._exit is the interpreter's own again after the script ran: the
  // compiler's own process keeps working.
  write_file(dir / "s.py", HELPER);
  RunResult ok = run_generator({"s.py"}, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// A SOURCE that is there but cannot be read says why, on both paths that
// read it.
TEST(OutputSafety, UnreadableSourceSaysWhy) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  write_file(dir / "locked.py", HELPER);
  fs::permissions(dir / "locked.py", fs::perms::none);
  fs::create_directory(dir / "folder.py");
  // Root reads any file: the compile then runs as an unprivileged user.
  std::vector<std::string> as_user;
  if (::geteuid() == 0) as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  const std::string gen = program("kvi_generator").string();
  if (!as_user.empty()) {
    // That user must reach the build tree (a checkout under a private folder it cannot).
    std::vector<std::string> probe = as_user;
    const char* root = std::getenv("KIVO_PACKAGE_ROOT");
    probe.insert(probe.end(), {"test", "-r", root ? root : gen});
    if (run(probe, dir.path()).status != 0)
      GTEST_SKIP() << "the unprivileged user cannot read " << (root ? root : gen);
  }
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string locked = (dir / "locked.py").string();
  const std::vector<Case> cases = {
      {{"locked.py"}, "cannot read " + locked + ": Permission denied\n"},
      {{"--disassemble=scaled", "locked.py"}, "cannot read " + locked + ": Permission denied\n"},
      {{"--disassemble=scaled", "folder.py"}, "SOURCE 'folder.py' is a directory, not a script file\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = as_user;
    argv.push_back(gen);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = run(argv, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
}
