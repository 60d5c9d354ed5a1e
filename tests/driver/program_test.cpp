// kvi_generator as a user meets it: help, version, usage errors, validation.
#include <gtest/gtest.h>

#include "support/support.hpp"

using namespace kivo::test;
namespace fs = std::filesystem;

namespace {
// The usage block the generator prints after each usage error and inside its help; tests compare
// it byte for byte, so any change to the program's usage text, its indent or its line breaks must
// be copied here exactly.
const char* const EXPECTED_USAGE =
    "    Usage:\n"
    "        kvi_generator -h|--help\n"
    "        kvi_generator -V|--version\n"
    "        kvi_generator [-qv] [--disassemble=<function>] [--platform=<platform>] "
    "[--find=<script_addr>] SOURCE\n"
    "        kvi_generator [-dgmqv] [--werror] [--c-binaries=<path>] [--define=<symbol>]... [--include=<dir>]... "
    "[--library=<library>]... [--platform=<platform>] [--replace=<constants>]... "
    "[--config=<constants>]... SOURCE [OUTPUT]\n";

// Help is a title line, a blank line, the usage block, then the options table; the whole string is
// compared with stdout, so column alignment matters too.
const std::string EXPECTED_HELP = std::string("KVI compiler\n\n") + EXPECTED_USAGE +
    "\n"
    "    Options:\n"
    "    -h --help                 Show help\n"
    "    -d --debug                Compile for debug\n"
    "    -g --debug-info           Write debug information beside the image (OUTPUT.dbg)\n"
    "    -m --map                  Produce a helpful map file\n"
    "    -v --verbose              Verbose output\n"
    "    -q --quiet                Show warnings and errors only\n"
    "    --werror                  Treat warnings as errors (as KVI_WERROR=1 does)\n"
    "    --diagnostics=<form>      Report errors and warnings as text (default) or json\n"
    "    -c --c-binaries=<path>    Specify path to C compiler binaries\n"
    "    -D --define=<symbol>      Define a symbol for the C compiler\n"
    "    -I --include=<dir>        Include directories for .c & .h files\n"
    "    -L --library=<file>       Specify C link library\n"
    "    -p --platform=<platform>  Set platform\n"
    "    --find=<script_addr>      Find script address\n"
    "    --disassemble=<function>  Output disassembled function\n"
    "    --replace=<constants>     Constants to replace, e.g. --replace=b'val1'=5 "
    "--replace=b'val2'=b'val3'\n"
    "                              Note: These values will be omitted from the CRC calculation\n"
    "    --config=<constants>      Constants to configure/create in kivostack.constants, e.g. "
    "--config=ENABLE_FEATURE_X=True\n"
    "    -V --version              Display version information and quit\n";

}  // namespace

// Help wins wherever -h or --help appears, after other flags, beside a source file or after
// bundled short options: exit 0, exact help on stdout, nothing on stderr.
TEST(Program, HelpIsByteExactAnywhereOnTheLine) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-v", "-h", "file.py"}, {"x.py", "out.kvi", "-dm", "--help"}}) {
    RunResult r = run_generator(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, EXPECTED_HELP);
    EXPECT_EQ(r.err, "");
  }
}

// Usage lines use the file name the program was called by: through a symlink named kvc, every line
// reads kvc and kvi_generator must not appear at all.
TEST(Program, HelpNamesTheProgramAsItWasCalled) {
  TempDir dir;
  fs::create_symlink(program("kvi_generator"), dir / "kvc");
  RunResult r = run({(dir / "kvc").string(), "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("        kvc -V|--version\n"), std::string::npos);
  EXPECT_EQ(r.out.find("kvi_generator"), std::string::npos);
}

// Version ends the run before SOURCE is read, so a missing source file does not matter, and the
// flag may follow the source.
TEST(Program, Version) {
  for (const char* flag : {"-V", "--version"}) {
    RunResult r = run_generator({"missing.py", flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1.1.2.dev4513\n");
  }
}

// Each case pairs arguments with a one-line problem; expected are exit 1, stderr of
// "kvi_generator: <problem>" followed by the usage block, and empty stdout. The cases cover
// unknown and bundled options, a missing value, a prefix matching two long options, a repeated
// single-valued option, a third positional, and --find or --disassemble mixed with build options
// or an OUTPUT.
TEST(Program, UsageErrorsSayWhatWasWrongThenShowTheUsage) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "missing SOURCE"},
      {{"--bogus", "x.py"}, "unknown option --bogus"},
      {{"-dz", "x.py"}, "unknown option -z"},
      {{"x.py", "--find"}, "option --find needs a value"},
      {{"x.py", "-p"}, "option --platform needs a value"},
      {{"--map=1", "x.py"}, "option --map takes no value"},
      {{"--c", "x.py"}, "ambiguous option --c (--c-binaries, --config)"},
      {{"-p", "a", "-p", "b", "x.py"}, "option --platform is given more than once"},
      {{"x.py", "out.kvi", "extra"}, "unexpected argument extra"},
      {{"-m", "--find=1", "x.py"}, "these options and arguments do not fit together"},
      {{"--find=1", "x.py", "out.kvi"}, "these options and arguments do not fit together"},
      {{"--disassemble=f", "--replace=b'a'=1", "x.py"},
       "these options and arguments do not fit together"},
  };
  for (const auto& [args, problem] : cases) {
    RunResult r = run_generator(args);
    EXPECT_EQ(r.status, 1) << problem;
    EXPECT_EQ(r.err, "kvi_generator: " + problem + "\n" + EXPECTED_USAGE);
    EXPECT_EQ(r.out, "");
  }
}

// The other programs share the "name: problem" then "Usage:" shape but not the generator's text,
// so only the start of stderr is checked; kvi_listing exits 2 on usage errors where the others
// exit 1.
TEST(Program, EveryProgramNamesItsUsageError) {
  const std::string ana = program("kvi_analysis").string();
  const std::string sim = program("kvi_sim").string();
  const std::string lst = program("kvi_listing").string();
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{ana, "--bogus", "x.kvi"}, 1, "kvi_analysis: unknown option --bogus"},
      {{ana, "a.kvi", "b.kvi"}, 1, "kvi_analysis: unexpected argument b.kvi"},
      {{sim, "x.kvi", "--bogus"}, 1, "kvi_sim: unknown option --bogus"},
      {{sim, "x.kvi", "--for"}, 1, "kvi_sim: option --for needs a value"},
      {{sim, "x.kvi", "stray"}, 1, "kvi_sim: unexpected argument stray"},
      {{sim, "--trace"}, 1, "kvi_sim: missing IMAGE"},
      {{lst, "--bogus", "f.py"}, 2, "kvi_listing: unknown option --bogus"},
      {{lst}, 2, "kvi_listing: missing FILE.py"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.argv);
    EXPECT_EQ(r.status, c.status) << c.first_line;
    // rfind(prefix, 0) can only match at position 0, so comparing with 0 is a starts-with test.
    EXPECT_EQ(r.err.rfind(c.first_line + "\nUsage:\n", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  RunResult help = run({lst, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage:\n  kvi_listing FILE.py...\n"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
}

// Values that parse but fail validation give one CRITICAL log line naming the bad value and exit
// 1, with no usage block. Cases: a config with an empty name, a later config with an empty value,
// a missing C binaries directory, a missing include after a valid one, a missing library file, and
// a library that is a directory.
TEST(Program, ValidationFailuresAreCriticalRecords) {
  TempDir dir;
  write_file(dir / "lib.r90", "");
  struct Case {
    std::vector<std::string> args;
    std::string value;
  };
  const std::vector<Case> cases = {
      {{"--config==1", "x.py"}, "'=1'"},
      {{"--config=A=1", "--config=A=", "x.py"}, "'A='"},
      {{"-c", "nodir", "x.py"}, "'nodir'"},
      {{"-I", ".", "-I", "nodir", "x.py"}, "'nodir'"},
      {{"-L", "nofile.r90", "x.py"}, "'nofile.r90'"},
      {{"-L", ".", "x.py"}, "'.'"},
  };
  for (const auto& c : cases) {
    // Running in dir makes relative values such as "." and lib.r90 resolve there.
    RunResult r = run_generator(c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("CRITICAL:root:Schema failed to validate: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.value), std::string::npos) << r.err;
    // Exactly one newline: the report is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Relative paths are taken from the current directory.
  RunResult ok = run_generator({"-I", ".", "-L", "lib.r90", "--config=A=1 B", "missing.py"}, dir.path());
  EXPECT_EQ(ok.err.find("Schema failed"), std::string::npos) << ok.err;
}

// 0X1F is refused: the run fails, names the value as given, and writes no image.
TEST(Program, UnreadableFindValueIsNamed) {
  TempDir dir;
  RunResult r = run_generator({"--find=0X1F", "missing.py"}, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("0X1F"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "missing.kvi"));
}

// "--opt" followed by an empty argument must take the empty string as its value, like "--opt=",
// not report a missing value. Both forms must agree in status, stderr and stdout, whatever each
// option then does with the empty value.
TEST(Program, EmptyValueAsTheNextArgumentActsAsAfterEquals) {
  TempDir dir;
  write_file(dir / "b.py", "def f():\n    return 1\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--disassemble", ""}, "--disassemble="}, {{"-c", ""}, "--c-binaries="},
      {{"-p", ""}, "--platform="},               {{"-D", ""}, "--define="},
      {{"--find", ""}, "--find="},               {{"--config", ""}, "--config="},
  };
  for (const auto& [spaced, joined] : cases) {
    std::vector<std::string> args = spaced;
    args.push_back("b.py");
    RunResult a = run_generator(args, dir.path());
    // Removes any image between runs so both runs start from the same directory.
    fs::remove(dir / "b.kvi");
    RunResult b = run_generator({joined, "b.py"}, dir.path());
    fs::remove(dir / "b.kvi");
    EXPECT_EQ(a.err.find("Usage:"), std::string::npos) << joined << "\n" << a.err;
    EXPECT_EQ(a.status, b.status) << joined;
    EXPECT_EQ(a.err, b.err) << joined;
    EXPECT_EQ(a.out, b.out) << joined;
  }
}

// Every write to /dev/full fails, so each program must notice the lost output, exit 1 with
// "<name>: cannot write standard output", and leave no image behind.
TEST(Program, EveryProgramFailsWhenItsStandardOutputIsLost) {
  ASSERT_TRUE(fs::exists("/dev/full"));
  TempDir dir;
  write_file(dir / "s.py", "def double(x):\n    return x * 2\n");
  write_file(dir / "p.py", "print('hello')\ndef f():\n    return 1\n");
  // Builds s.kvi, which the analysis case reads.
  ASSERT_EQ(run_generator({"s.py"}, dir.path()).status, 0);
  const std::string gen = program("kvi_generator").string();
  const std::string ana = program("kvi_analysis").string();
  const std::string lst = program("kvi_listing").string();
  const std::vector<std::vector<std::string>> cases = {
      {gen, "--help"},         {gen, "--version"},
      {gen, "--find=0x45f", "s.py"}, {gen, "--disassemble=double", "s.py"},
      {gen, "p.py"},           {ana, "s.kvi"},
      {ana, "--help"},         {lst, "s.py"},
  };
  for (const auto& args : cases) {
    // Labels the case in failure messages: the first argument, and the second if there is one.
    const std::string line = args[1] + (args.size() > 2 ? " " + args[2] : "");
    RunResult ok = run(args, dir.path());
    EXPECT_EQ(ok.status, 0) << line << "\n" << ok.err;
    // A case only proves something if it writes to stdout on a normal run.
    EXPECT_FALSE(ok.out.empty()) << line;
    // Removes p.kvi so the check below sees only what the lost-output run left.
    fs::remove(dir / "p.kvi");

    RunResult lost = run_to_file(args, "/dev/full", dir.path());
    EXPECT_EQ(lost.status, 1) << line;
    EXPECT_NE(lost.err.find(fs::path(args[0]).filename().string() + ": cannot write standard output"),
              std::string::npos)
        << line << "\n" << lost.err;
    EXPECT_FALSE(fs::exists(dir / "p.kvi")) << line;  // nothing written after lost output
  }
}
