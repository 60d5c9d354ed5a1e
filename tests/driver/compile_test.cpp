// kvi_generator's compile, find and disassembly paths and their output files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "kivo_compiler/debuginfo/json_form.hpp"
#include "support/support.hpp"

using namespace kivo::test;
namespace fs = std::filesystem;

namespace {
// Shared by several tests. It reads kc.PLATFORM at load time and defines two functions, triple
// calling double, so the map and disassembly have known names.
const char* const SCRIPT =
    "\"\"\"API: double, triple\"\"\"\n"
    "import kivostack.constants as kc\n"
    "SEEN = kc.PLATFORM\n"
    "def double(x):\n"
    "    return x * 2\n"
    "def triple(x):\n"
    "    return double(x) + x\n";
}  // namespace

// An empty second argument falls back to the derived name, and a source with no extension just
// gets ".kvi".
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
  // out must exist so that "out/../named.img" resolves to named.img in the working directory.
  fs::create_directory(dir / "out");
  for (const auto& c : cases) {
    RunResult r = run_generator(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / c.written)) << c.written;
    EXPECT_GT(fs::file_size(dir / c.written), 0u);
    // Removed so that the next row proves it wrote its own file.
    fs::remove(dir / c.written);
  }
}

TEST(Compile, MapFollowsTheImage) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  RunResult r = run_generator({"-m", "s.py", "out.kvi"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "out.kvi"));
  // -m writes OUTPUT.map beside the image, and the map lists functions by name.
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
  // A directory named second.kvi.map stops the map from being written. The compile exits 1, names
  // the path and writes no image, both when none existed and when an older one did.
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
  // third.kvi is a directory, so the image cannot be placed; the failure message must name it.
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
  // Hex and decimal spellings of one address must print the same listing, and --find writes no
  // image.
  RunResult hex = run_generator({"--find=0x40", "s.py"}, dir.path());
  ASSERT_EQ(hex.status, 0) << hex.err;
  RunResult dec = run_generator({"--find=64", "s.py"}, dir.path());
  EXPECT_EQ(dec.status, 0);
  EXPECT_FALSE(hex.out.empty());
  EXPECT_TRUE(hex.out.ends_with("\n"));
  EXPECT_EQ(hex.out, dec.out);
  EXPECT_FALSE(fs::exists(dir / "s.kvi"));

  // Address 0 matches nothing in this script, so the run fails with "Address not found", still
  // without an image.
  RunResult none = run_generator({"--find=0", "s.py"}, dir.path());
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.err.find("Address not found"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(dir / "s.kvi"));
}

TEST(Compile, DisassemblyPath) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  // The disassembly goes to stdout, and no image is written.
  RunResult r = run_generator({"--disassemble=double", "s.py"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_FALSE(fs::exists(dir / "s.kvi"));

  // An unknown function is the user's mistake: a plain one-line report.
  RunResult missing = run_generator({"--disassemble=nope", "s.py"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.ends_with("\nnot found: function nope()\n")) << missing.err;
  // The failure must be reported as the user's mistake, not as an unexpected error.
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
  // The script's asserts fail the compile unless -p and --config reached kivostack.constants.
  // Stderr also logs the assignment.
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
  // The dotted part after "constants." selects a submodule, which the scripts import three
  // different ways. The last two rows name a module or an attribute chain that does not exist.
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
    // A row with an empty value expects failure. Its script never uses the config, so only the
    // config can make it fail.
    const bool ok = !c.value.empty();
    // Success rows assert that V equals the row's Python text; for example, "(9, 'x')" compares V
    // with that tuple.
    write_file(dir / "s.py", c.script + (ok ? "assert V == " + c.value + ", V\n" : "") +
                                 "def f():\n    return V\n");
    RunResult r = run_generator({"--config=" + c.config, "s.py"}, dir.path());
    EXPECT_EQ(r.status, ok ? 0 : 1) << c.config << "\n" << r.err;
    // An empty fragment always matches, because find("") returns 0.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.config << "\n" << r.err;
    // The image exists exactly when the compile should succeed; removing it keeps the rows
    // independent.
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
  // Sources found relative to the working directory, in a subdirectory or by absolute path compile
  // without a warning. "this.py" and "kivostack/constants/misc.py" are not under dir. They are
  // compiled from the module search path, with a WARNING naming the absolute file that was found.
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
    // Matches the warning's fixed start, then cuts the rest of that line and checks only its end,
    // because the absolute path before it varies.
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
  // Rows run in order, and the removals add up. First the current directory's where.py wins, then
  // the script directory's, then lib's through PYTHONPATH, where the missing "nothere" entry is
  // passed over. With PYTHONPATH empty, lib is no longer searched and the import fails.
  const std::vector<Case> cases = {
      {"", pythonpath, "current\n"},
      {"where.py", pythonpath, "script\n"},
      {"sub/where.py", pythonpath, "pythonpath\n"},
      {"", {{"PYTHONPATH", ""}}, ""},
  };
  for (const auto& c : cases) {
    if (!c.remove.empty()) fs::remove(dir / c.remove);
    // The script prints where.PLACE, so stdout shows which file was imported.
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
  // f returns abs(a)*100 + min(a,b)*10 + max(a,b). For 7, 2 that is 700+20+7 = 727, and for -3, 5
  // it is 300-30+5 = 275. With own.py's max returning 9, it is 300-30+9 = 279.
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
    // kvi_sim runs out.kvi and calls f with the row's arguments. Rows with a negative argument put
    // "--" first so it is not read as an option.
    std::vector<std::string> argv = {program("kvi_sim").string(), "out.kvi", "--call=f"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult ran = run(argv, dir.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, c.result) << c.script;
  }
  // Only what is called is carried: here abs and min, not the script's own max.
  const std::string map = read_file(dir / "out.kvi.map");
  // The map now holds the last build, own.py. Its node_functions.py section, up to the next blank
  // line, must list abs and min but not max, because the script's own max was used.
  const size_t at = map.find("node_functions.py:\n");
  ASSERT_NE(at, std::string::npos) << map;
  const std::string carried = map.substr(at, map.find("\n\n", at) - at);
  EXPECT_NE(carried.find("    abs "), std::string::npos) << carried;
  EXPECT_NE(carried.find("    min "), std::string::npos) << carried;
  EXPECT_EQ(carried.find("    max "), std::string::npos) << carried;
  // none.py calls none of the three, so no node_functions.py section appears.
  ASSERT_EQ(run_generator({"-m", "none.py", "out.kvi"}, dir.path()).status, 0);
  EXPECT_EQ(read_file(dir / "out.kvi.map").find("node_functions.py"), std::string::npos);
}

TEST(Compile, AnnotationsAreNotEvaluated) {
  TempDir dir;
  // Reading is never defined and int | None matters only if evaluated, so a successful compile
  // shows the annotations are left alone.
  write_file(dir / "s.py", "API('f')\ndef f(x: Reading) -> int | None:\n    return x\n");
  RunResult r = run_generator({"s.py"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Compile, KilledCompilesNeverLoseTheImageNorLeaveTemporaries) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_generator({"s.py", "out.kvi"}, dir.path()).status, 0);
  // One compile's duration scales the kill delays. The saved image is what every later compile of
  // this source must leave behind.
  const auto one_compile = std::chrono::steady_clock::now() - started;
  const std::string image = read_file(dir / "out.kvi");

  // The fixed seed keeps the kill times the same from run to run.
  std::mt19937 random(13);
  std::uniform_real_distribution<double> fraction(0.3, 1.2);  // mostly late, where the file is written
  const std::string gen = program("kvi_generator").string();
  for (int i = 0; i < 16; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // In the child: discard output, move into dir and exec kvi_generator. _exit(127) stops a
    // failed chdir or exec from running the parent's test code.
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      execl(gen.c_str(), gen.c_str(), "s.py", "out.kvi", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Sleeps 0.3 to 1.2 compile durations before the kill, so some compiles finish and others die
    // midway.
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(one_compile * fraction(random)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Old and new images are identical here, so any torn or truncated write would show as a
    // difference.
    EXPECT_EQ(read_file(dir / "out.kvi"), image) << "kill " << i;  // old or new, always whole
  }
  // A temporary can only be left in the instant between naming and renaming
  // it; once stale, the next compile removes it.
  const auto stale = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  // Ages leftover ".out.kvi." temporaries by two minutes so the next compile treats them as stale.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with(".out.kvi.")) fs::last_write_time(entry.path(), stale);
  ASSERT_EQ(run_generator({"s.py", "out.kvi"}, dir.path()).status, 0);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  // Only the script and the image remain, so no temporary survives the next compile.
  EXPECT_EQ(names, (std::set<std::string>{"out.kvi", "s.py"}));
}

// -g writes OUTPUT.dbg beside the image and changes nothing else; the
// document describes the image the compile reported.
TEST(Compile, DebugInfoBesideTheExamples) {
  TempDir out;
  struct Example {
    std::string dir, script;
    std::string function;  // a spot check: node offset 0 of this function is on `line`
    int line;
  };
  // Each row names a function and the source line of its node offset 0, which is checked through
  // the .dbg. thermostat's function is defined in a module the script imports.
  const std::vector<Example> examples = {
      {"blink", "blink.py", "blink_now", 43},
      {"thermostat", "thermostat.py", "average", 7},  // in sensor_math.py
      {"doorbell", "doorbell.py", "bell", 25},
  };
  for (const auto& ex : examples) {
    SCOPED_TRACE(ex.script);
    const fs::path dir = source_dir() / "examples" / ex.dir;
    const fs::path plain = out / (ex.dir + ".kvi"), with = out / (ex.dir + "_g.kvi");
    // Builds the same example without and with -g. Image, map, stdout and stderr must match, and
    // only the -g build gets a .dbg.
    RunResult a = run_generator({"-m", ex.script, plain.string()}, dir);
    RunResult b = run_generator({"-g", "-m", ex.script, with.string()}, dir);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_FALSE(fs::exists(plain.string() + ".dbg"));
    EXPECT_EQ(read_file(plain), read_file(with));
    EXPECT_EQ(read_file(plain.string() + ".map"), read_file(with.string() + ".map"));
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);

    const auto info = kivo::debuginfo::read_file(with.string() + ".dbg");
    // The CRC and size read from the .dbg must appear together in the generator's log, which ties
    // the document to the image this compile reported. %04x pads the CRC as the log does.
    char logged[64];
    std::snprintf(logged, sizeof logged, "CRC=0x%04x\nINFO:kivo_compiler.kvi_generator:Size=%u\n",
                  info.crc, info.size);
    EXPECT_NE(b.err.find(logged), std::string::npos) << b.err;
    // Every function the map lists, and no other.
    const std::string map = read_file(with.string() + ".map");
    for (const auto& f : info.functions)
      EXPECT_NE(map.find("): " + f.name + "\n"), std::string::npos) << f.name;
    // Every function line in the map carries one '@', so the counts match only if the .dbg lists
    // no extra functions.
    EXPECT_EQ(info.functions.size(),
              static_cast<std::size_t>(std::count(map.begin(), map.end(), '@')));
    const auto* f = info.function_named(ex.function);
    ASSERT_NE(f, nullptr) << ex.function;
    EXPECT_EQ(f->line_at(0), ex.line);
  }
}

// An OUTPUT.dbg never stays beside an image it does not describe: a failed
// compile leaves the older pair as it was, a compile without -g removes it.
TEST(Compile, DebugInfoNeverOutlivesItsImage) {
  TempDir dir;
  write_file(dir / "s.py", SCRIPT);
  // Lists the directory so the test can check that nothing extra was left behind.
  auto names = [&] {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(dir.path())) n.insert(e.path().filename().string());
    return n;
  };
  ASSERT_EQ(run_generator({"-g", "s.py"}, dir.path()).status, 0);
  const std::string image = read_file(dir / "s.kvi"), dbg = read_file(dir / "s.kvi.dbg");

  // Failures, with and without -g: the older image and its .dbg stay.
  write_file(dir / "s.py", std::string(SCRIPT) + "def broken(:\n");
  // The appended "def broken(:" makes every compile fail, with or without -g.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-g", "s.py"}, {"s.py"}}) {
    RunResult r = run_generator(args, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(read_file(dir / "s.kvi"), image);
    EXPECT_EQ(read_file(dir / "s.kvi.dbg"), dbg);
  }
  // The failed compiles also left no temporaries or other files.
  EXPECT_EQ(names(), (std::set<std::string>{"s.py", "s.kvi", "s.kvi.dbg"}));

  // A failed first compile with -g writes nothing.
  RunResult first = run_generator({"-g", "s.py", "new.kvi"}, dir.path());
  // new.kvi has never been built, so the failed -g compile must not create new.kvi.dbg.
  EXPECT_EQ(first.status, 1);
  EXPECT_FALSE(fs::exists(dir / "new.kvi.dbg"));

  // Without -g the new image goes in and the .dbg (a file, or a link, not
  // its target) goes.
  write_file(dir / "s.py", SCRIPT);
  RunResult plain = run_generator({"s.py"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(names(), (std::set<std::string>{"s.py", "s.kvi"}));
  write_file(dir / "kept.json", dbg);
  // s.kvi.dbg is now a symlink to a copy. The plain compile must remove the link and leave
  // kept.json as it was.
  fs::create_symlink("kept.json", dir / "s.kvi.dbg");
  ASSERT_EQ(run_generator({"s.py"}, dir.path()).status, 0);
  EXPECT_EQ(names(), (std::set<std::string>{"s.py", "s.kvi", "kept.json"}));
  EXPECT_EQ(read_file(dir / "kept.json"), dbg);
}
