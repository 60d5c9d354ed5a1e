/*
 * Checks the kvc command-line layer without running a compile. parse_command_line turns an
 * argument list into a ParseResult: an outcome of Help, Version, UsageError or Run, plus the args
 * and diagnostics it read. The other free functions are checked on their own:
 * config_value_well_formed judges one --config value, validate checks a filled-in CommandLine
 * against the file system, read_find turns --find text into a number, and output_name picks the
 * image path. Most tests loop over a table of rows and stream the joined arguments into each
 * failure message so the failing row can be found.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/driver/command_line.hpp"
#include "support/support.hpp"

using namespace kivo::driver;
using Outcome = ParseResult::Outcome;

namespace {
// Supplies the fixed program name "kvc" so each row lists only the arguments after it.
ParseResult parse(const std::vector<std::string>& argv) { return parse_command_line("kvc", argv); }
}  // namespace

TEST(CommandLine, OutcomesOfWholeLines) {
  // By these rows, -h or -V anywhere wins, even with a missing source or clashing options. --find
  // refuses -m, -g, an output path and --config. --disassemble refuses -d and -I. --platform may
  // appear once, and a third positional argument is an error. --find and --disassemble may be
  // given together.
  const std::vector<std::pair<std::vector<std::string>, Outcome>> cases = {
      {{"-h"}, Outcome::Help},
      {{"-v", "-h", "file.py"}, Outcome::Help},
      {{"file.py", "out.kvi", "--help"}, Outcome::Help},
      {{"--find=1", "-d", "-h"}, Outcome::Help},
      {{"-V"}, Outcome::Version},
      {{"x.py", "--version"}, Outcome::Version},
      {{}, Outcome::UsageError},
      {{"-m", "--find=1", "x.py"}, Outcome::UsageError},
      {{"-g", "--find=1", "x.py"}, Outcome::UsageError},
      {{"-d", "--disassemble=f", "x.py"}, Outcome::UsageError},
      {{"--find=1", "x.py", "out.kvi"}, Outcome::UsageError},
      {{"--find=1", "--config=A=1", "x.py"}, Outcome::UsageError},
      {{"--disassemble=f", "-I", ".", "x.py"}, Outcome::UsageError},
      {{"--platform=a", "--platform=b", "x.py"}, Outcome::UsageError},
      {{"--bogus", "x.py"}, Outcome::UsageError},
      {{"x.py", "out.kvi", "extra"}, Outcome::UsageError},
      {{"x.py"}, Outcome::Run},
      {{"-dmv", "x.py", "out.kvi"}, Outcome::Run},
      {{"-v", "--find=0x10", "--disassemble=f", "--platform=p", "x.py"}, Outcome::Run},
  };
  for (const auto& [argv, outcome] : cases) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    EXPECT_EQ(parse(argv).outcome, outcome) << line;
  }
}

TEST(CommandLine, ValuesLandInTheirEntries) {
  // One line mixes every value form: "--opt=value", "--opt value", a short option with its value
  // attached ("-cbin") and bundled flags ("-dm"). Options come before, between and after the two
  // positional arguments.
  auto r = parse({"--replace=b'a'=1", "-D", "X", "src.py", "-dm", "--define=Y", "-cbin", "-I",
                  "i1", "--include", "i2", "-L", "l.r90", "-p", "plat", "out.kvi",
                  "--config=A=1", "--replace", "b'b'=2", "--config", "nv.B='x'"});
  ASSERT_EQ(r.outcome, Outcome::Run);
  const CommandLine& a = r.args;
  // The bundle -dm sets debug and map; verbose stays false because no -v appears.
  EXPECT_TRUE(a.debug);
  EXPECT_TRUE(a.map);
  EXPECT_FALSE(a.verbose);
  EXPECT_EQ(a.c_binaries, "bin");
  // Repeated options append in command-line order, whichever spelling each occurrence uses.
  EXPECT_EQ(a.define, (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(a.include, (std::vector<std::string>{"i1", "i2"}));
  EXPECT_EQ(a.library, (std::vector<std::string>{"l.r90"}));
  EXPECT_EQ(a.platform, "plat");
  EXPECT_EQ(a.replace, (std::vector<std::string>{"b'a'=1", "b'b'=2"}));
  EXPECT_EQ(a.config, (std::vector<std::string>{"A=1", "nv.B='x'"}));
  EXPECT_EQ(a.source, "src.py");
  EXPECT_EQ(a.output, "out.kvi");
  // find and disassemble were never given, so they stay nullopt rather than empty strings.
  EXPECT_EQ(a.find, std::nullopt);
  EXPECT_EQ(a.disassemble, std::nullopt);

  // With only a source, optional entries stay nullopt and list entries stay empty.
  auto bare = parse({"x.py"});
  EXPECT_EQ(bare.args.c_binaries, std::nullopt);
  EXPECT_EQ(bare.args.platform, std::nullopt);
  EXPECT_EQ(bare.args.output, std::nullopt);
  EXPECT_TRUE(bare.args.define.empty());

  auto dis = parse({"--disassemble=", "x.py"});
  ASSERT_EQ(dis.outcome, Outcome::Run);
  // "--disassemble=" yields an empty string, which is kept apart from an absent option.
  EXPECT_EQ(dis.args.disassemble, "");
}

// -d and -g are apart, though "--debug" begins "--debug-info".
TEST(CommandLine, DebugAndDebugInfo) {
  struct Case {
    std::vector<std::string> argv;
    bool debug, debug_info;
  };
  // The "--debug-info" row also carries an output path, and "-mgd" bundles -g and -d to set both
  // flags at once.
  const std::vector<Case> cases = {
      {{"x.py"}, false, false},
      {{"-g", "x.py"}, false, true},
      {{"--debug-info", "x.py", "o.kvi"}, false, true},
      {{"--debug", "x.py"}, true, false},
      {{"-d", "x.py"}, true, false},
      {{"-mgd", "x.py"}, true, true},
  };
  for (const auto& c : cases) {
    auto r = parse(c.argv);
    // ASSERT stops the test at the first row that does not parse to Run; argv.front() names that
    // row.
    ASSERT_EQ(r.outcome, Outcome::Run) << c.argv.front();
    EXPECT_EQ(r.args.debug, c.debug) << c.argv.front();
    EXPECT_EQ(r.args.debug_info, c.debug_info) << c.argv.front();
  }
}

TEST(CommandLine, EmptyValueAsTheNextArgument) {
  struct Case {
    std::vector<std::string> argv;
    // Each row reaches its entry through a lambda, so one loop can check optional strings and list
    // entries alike.
    std::function<std::optional<std::string>(const CommandLine&)> entry;
    std::optional<std::string> expected;
  };
  // Turns a list entry into its first element, or nullopt when it is empty, so it compares like
  // the optional entries.
  auto first = [](const std::vector<std::string>& v) {
    return v.empty() ? std::nullopt : std::optional<std::string>(v.front());
  };
  // An option that needs a value takes the next argument even when it is empty. This holds for the
  // full spelling, the prefix "--disas", a lone short option and the last letter of a bundle such
  // as "-dmc". In the "-D -p" rows, -p is -D's value, so platform stays unset and the trailing
  // empty string becomes the output path.
  const std::vector<Case> cases = {
      {{"--disassemble", "", "b.py"}, [](const CommandLine& a) { return a.disassemble; }, ""},
      {{"--disas", "", "b.py"}, [](const CommandLine& a) { return a.disassemble; }, ""},
      {{"-c", "", "b.py"}, [](const CommandLine& a) { return a.c_binaries; }, ""},
      {{"-dmc", "", "b.py"}, [](const CommandLine& a) { return a.c_binaries; }, ""},
      {{"b.py", "-p", ""}, [](const CommandLine& a) { return a.platform; }, ""},
      {{"-D", "", "-D", "X", "b.py"}, [&](const CommandLine& a) { return first(a.define); }, ""},
      {{"--find", "", "b.py"}, [](const CommandLine& a) { return a.find; }, ""},
      {{"--config", "", "b.py"}, [&](const CommandLine& a) { return first(a.config); }, ""},
      // A value that looks like an option is still the value.
      {{"-D", "-p", "b.py", ""}, [&](const CommandLine& a) { return first(a.define); }, "-p"},
      {{"-D", "-p", "b.py", ""}, [](const CommandLine& a) { return a.platform; }, std::nullopt},
      // An empty argument after a flag stays a positional argument.
      {{"-m", "b.py", ""}, [](const CommandLine& a) { return a.output; }, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    // Arguments are quoted so that empty ones show up in the failure message.
    for (const auto& a : c.argv) line += "'" + a + "' ";
    auto r = parse(c.argv);
    ASSERT_EQ(r.outcome, Outcome::Run) << line;
    EXPECT_EQ(c.entry(r.args), c.expected) << line;
    // Every row also checks that the empty value never displaced b.py as the source.
    EXPECT_EQ(r.args.source, "b.py") << line;
  }
}

// By these rows, a value needs a non-empty name with no whitespace before the first '='. It also
// needs a non-empty value that does not start with a space. Past that, a further '=' or an inner
// space is allowed.
TEST(CommandLine, ConfigValueForm) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ENABLE_FEATURE_X=True", true}, {"A=1 B", true},   {"nv.X=(1, 2)", true},
      {"A==", true},                   {"=1", false},     {"A=", false},
      {"A= 1", false},                 {" A=1", false},   {"A", false},
      {"", false},                     {"A\t=1", false},  {"==", false},
  };
  for (const auto& [value, ok] : cases) EXPECT_EQ(config_value_well_formed(value), ok) << value;
}

TEST(CommandLine, ValidationNamesTheFailingEntry) {
  // A real directory and file are needed because validate checks paths against the file system.
  kivo::test::TempDir dir;
  kivo::test::write_file(dir / "lib.r90", "x");
  const std::string d = dir.path().string(), f = (dir / "lib.r90").string();

  // Baseline in which every entry is valid: directories for c_binaries and include, a file for
  // library, and a well-formed config.
  CommandLine ok;
  ok.c_binaries = d;
  ok.include = {d};
  ok.library = {f};
  ok.config = {"A=1 B"};
  // validate returns nullopt when nothing is wrong and a report string otherwise.
  EXPECT_EQ(validate(ok), std::nullopt);

  struct Case {
    std::function<void(CommandLine&)> change;
    std::string expected;
  };
  // Each row breaks one entry: a file where a directory is needed, a missing second include
  // directory, a directory where a library file is needed, and a malformed second config value.
  const std::vector<Case> cases = {
      {[&](CommandLine& a) { a.c_binaries = f; }, "--c-binaries: '" + f + "'"},
      {[&](CommandLine& a) { a.include = {d, d + "/nope"}; }, "--include: '" + d + "/nope'"},
      {[&](CommandLine& a) { a.library = {d}; }, "--library: '" + d + "'"},
      {[&](CommandLine& a) { a.config = {"A=1", "=1"}; }, "--config: '=1'"},
  };
  for (const auto& c : cases) {
    CommandLine a = ok;
    c.change(a);
    auto report = validate(a);
    ASSERT_TRUE(report.has_value()) << c.expected;
    // rfind(expected, 0) == 0 is a prefix test. The report must begin with the option name and the
    // offending value in quotes, and may add detail after it. For lists it names only the bad
    // element.
    EXPECT_EQ(report->rfind(c.expected, 0), 0u) << *report;
  }
}

// nullopt passes through. Text is read as lowercase "0x" hex or signed decimal, and "010" reads as
// decimal ten, not octal.
TEST(CommandLine, FindReading) {
  EXPECT_EQ(read_find(std::nullopt), std::nullopt);
  const std::vector<std::pair<std::string, long long>> good = {
      {"0x1f", 31}, {"31", 31}, {"0x1F", 31}, {"-5", -5}, {"+7", 7}, {"0x0", 0}, {"010", 10}};
  for (const auto& [text, value] : good) EXPECT_EQ(read_find(text), value) << text;
  // Rejected are an uppercase "0X", empty text, a bare prefix, hex digits without the prefix, a
  // sign on hex, a leading space, a fraction, a lone sign and a bad hex digit. The too-large
  // values below also throw kivo::UserError. Because "0x100000000" already fails, the accepted
  // range is narrower than a 64-bit integer.
  for (const char* bad : {"0X1F", "", "0x", "1f", "-0x1", "0x-1", " 1", "1.0", "+", "0xg"})
    EXPECT_THROW(read_find(std::string(bad)), kivo::UserError) << bad;
  // Out of range, down to the most negative 64-bit value: plain errors.
  for (const char* far : {"99999999999999999999", "-9223372036854775808", "0x100000000"})
    EXPECT_THROW(read_find(std::string(far)), kivo::UserError) << far;
}

// With no output, or an empty one, only the source's last extension is replaced by ".kvi", or
// ".kvi" is appended when there is none. Dots in directory names don't count, ".py" becomes
// ".kvi", and a non-ASCII extension is replaced like any other. A non-empty output is returned
// unchanged.
TEST(CommandLine, OutputName) {
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
      {"blink.py", std::nullopt, "blink.kvi"},
      {"script.txt", std::nullopt, "script.kvi"},
      {"ok3.txt", std::nullopt, "ok3.kvi"},
      {"okfile", std::nullopt, "okfile.kvi"},
      {"dir/a.py", std::nullopt, "dir/a.kvi"},
      {"a.d/blink", std::nullopt, "a.d/blink.kvi"},
      {"x.tar.py", std::nullopt, "x.tar.kvi"},
      {"abc", std::nullopt, "abc.kvi"},
      {".py", std::nullopt, ".kvi"},
      {"blink.py", std::string(""), "blink.kvi"},
      {"blink.py", std::string("out/x.img"), "out/x.img"},
      {"x.\xc3\xa9\xc3\xa9", std::nullopt, "x.kvi"},
  };
  for (const auto& [source, output, expected] : cases)
    EXPECT_EQ(output_name(source, output), expected) << source;
}

// --diagnostics goes with any usage line, is never another option's value,
// and sets the form of a usage error found on the same line.
TEST(CommandLine, DiagnosticsForm) {
  using kivo::DiagnosticFormat;
  // Each row gives the expected outcome, the form recorded in ParseResult and the problem text,
  // which is empty unless the row is a usage error.
  struct Case {
    std::vector<std::string> argv;
    Outcome outcome;
    DiagnosticFormat form;
    std::string problem;  // for a usage error
  };
  // The form is read wherever --diagnostics stands, even after an unknown option, so that usage
  // error itself is reported in JSON. An invalid or missing value leaves Text. A repeat keeps the
  // valid json form but still fails.
  const std::vector<Case> cases = {
      {{"x.py"}, Outcome::Run, DiagnosticFormat::Text, ""},
      {{"--diagnostics=json", "x.py"}, Outcome::Run, DiagnosticFormat::Json, ""},
      {{"x.py", "o.kvi", "--diagnostics", "json"}, Outcome::Run, DiagnosticFormat::Json, ""},
      {{"--diagnostics=text", "--find=1", "x.py"}, Outcome::Run, DiagnosticFormat::Text, ""},
      {{"-v", "--diagnostics=json", "--disassemble=f", "x.py"}, Outcome::Run, DiagnosticFormat::Json, ""},
      {{"--diagnostics=json", "-h"}, Outcome::Help, DiagnosticFormat::Json, ""},
      {{"--diagnostics=json", "--bogus", "x.py"}, Outcome::UsageError, DiagnosticFormat::Json,
       "unknown option --bogus"},
      {{"--bogus", "x.py", "--diagnostics=json"}, Outcome::UsageError, DiagnosticFormat::Json,
       "unknown option --bogus"},
      {{"--diagnostics=xml", "x.py"}, Outcome::UsageError, DiagnosticFormat::Text,
       "option --diagnostics takes text or json, not 'xml'"},
      {{"--diagnostics=", "x.py"}, Outcome::UsageError, DiagnosticFormat::Text,
       "option --diagnostics takes text or json, not ''"},
      {{"x.py", "--diagnostics"}, Outcome::UsageError, DiagnosticFormat::Text,
       "option --diagnostics needs a value"},
      {{"--diagnostics=json", "--diagnostics=json", "x.py"}, Outcome::UsageError,
       DiagnosticFormat::Json, "option --diagnostics is given more than once"},
      // Another option's value, however it looks, and everything after "--".
      {{"-D", "--diagnostics=json", "x.py"}, Outcome::Run, DiagnosticFormat::Text, ""},
      {{"--", "--diagnostics=json"}, Outcome::Run, DiagnosticFormat::Text, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.argv) line += a + " ";
    const ParseResult r = parse(c.argv);
    EXPECT_EQ(r.outcome, c.outcome) << line;
    // r.diagnostics is filled in for every outcome, Help and usage errors included.
    EXPECT_EQ(r.diagnostics, c.form) << line;
    EXPECT_EQ(r.problem, c.problem) << line;
    // args is only complete for Run, so its copy of the form is checked only then.
    if (c.outcome == Outcome::Run) {
      EXPECT_EQ(r.args.diagnostics, c.form) << line;
    }
  }
  // Confirms the "-D" row: the option-like text became a define rather than a diagnostics setting.
  EXPECT_EQ(parse({"-D", "--diagnostics=json", "x.py"}).args.define,
            std::vector<std::string>{"--diagnostics=json"});
}
