/*
 * Tests how find_params resolves the C toolchain settings from several sources in order of
 * precedence: the binaries directory, libraries, include directories and defines. It also tests
 * how a successful resolution is saved for later runs, and how the compiler and linker command
 * lines and map-file lookups are built. The fixture keeps the environment in a guard, points
 * XDG_CONFIG_DIRS at a temporary directory and clears the AVR_* variables. It also leaves PATH
 * with only an empty directory and points KIVO_PACKAGE_ROOT at a directory with no toolchain, so
 * each test adds exactly the sources it examines.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/native/toolchain.hpp"
#include "native/native_fixture.hpp"

namespace kivo::native {
namespace {

using namespace kivo::native::test;
using kivo::test::read_file;
using kivo::test::TempDir;
using kivo::test::write_file;

// Every source of the parameters under the test's control: no AVR_*
// variables, a PATH without iccavr.exe, the saved file in a temporary
// XDG_CONFIG_DIRS.
class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "empty");
    // Two config directories; the saved file is expected in the first one, as saved_file() shows.
    env.set("XDG_CONFIG_DIRS", (tmp / "xdg").string() + ":" + (tmp / "second").string());
    env.set("PATH", (tmp / "empty").string());
    for (const char* v : {"AVR_BIN_DIR", "AVR_INCLUDE", "AVR_LIBRARY"}) env.set(v, std::nullopt);
    // A package root whose bin/ holds no toolchain unless a test puts one there.
    env.set("KIVO_PACKAGE_ROOT", (tmp / "package").string());
  }
  fs::path saved_file() const { return tmp / "xdg" / "kivo_simulator" / "c_compiler_params.json"; }
  void save(const std::string& json) {
    fs::create_directories(saved_file().parent_path());
    write_file(saved_file(), json);
  }
  // Libraries come back as canonical paths of bin/../lib/clib, so expected values are built the
  // same way to compare equal.
  std::string lib(const fs::path& bin, const std::string& name) const {
    return (fs::canonical(bin / ".." / "lib" / "clib") / name).string();
  }

  TempDir tmp;
  kivo::test::EnvironmentGuard env;
};

// With XDG_CONFIG_DIRS unset, the path falls back to /etc/xdg.
TEST_F(ParamsTest, SavedFileFollowsXdgConfigDirs) {
  EXPECT_EQ(saved_params_path(), saved_file());
  env.set("XDG_CONFIG_DIRS", std::nullopt);
  EXPECT_EQ(saved_params_path(), fs::path("/etc/xdg/kivo_simulator/c_compiler_params.json"));
}

struct BinCase {
  const char* label;
  std::optional<std::string> command_line, environment, saved;
  bool on_path;
  // An empty winner means the result is an empty string rather than a toolchain directory.
  std::string winner;  // toolchain name, or "" for the empty directory
};

TEST_F(ParamsTest, BinariesDirectoryFirstSourceWins) {
  std::map<std::string, fs::path> bins;
  // Each source gets its own complete fake toolchain, so the resolved directory names which source
  // won; "package" lands at the package root set in SetUp.
  for (const char* name : {"cmd", "env", "saved", "path", "path2", "package"}) bins[name] = make_toolchain(tmp / name);
  const std::vector<BinCase> cases{
      {"command line first", "cmd", "env", "saved", true, "cmd"},
      {"empty command line is not given", "", "env", "saved", true, "env"},
      {"environment before saved file", std::nullopt, "env", "saved", true, "env"},
      {"empty AVR_BIN_DIR still wins", std::nullopt, "", "saved", true, ""},
      {"saved file before the package's own", std::nullopt, std::nullopt, "saved", true, "saved"},
      {"the package's own before program path", std::nullopt, std::nullopt, std::nullopt, true, "package"},
  };
  auto dir = [&](const std::string& name) { return name.empty() ? std::string() : bins.at(name).string(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CParameters cmd;
    // An empty command-line value counts as not given (second case), while an empty AVR_BIN_DIR
    // still wins and yields an empty directory (fourth case).
    if (c.command_line) cmd.c_bin_dir = dir(*c.command_line);
    // An absolute library keeps the empty binaries directory resolvable.
    cmd.library = {lib(bins["cmd"], "cl3s-ec_mul.r90")};
    // Every source is set or removed on each pass, so nothing is left over from an earlier case.
    env.set("AVR_BIN_DIR", c.environment ? std::optional(dir(*c.environment)) : std::nullopt);
    if (c.saved) save("{\"C_BINARIES\": \"" + dir(*c.saved) + "\"}");
    else fs::remove(saved_file());
    // The PATH has the empty directory, then an empty entry (the "::"), then two toolchains; in
    // these cases it never wins, because the package's own toolchain comes first.
    env.set("PATH", c.on_path ? (tmp / "empty").string() + "::" + bins["path"].string() + ":" +
                                    bins["path2"].string()
                              : (tmp / "empty").string());

    CParameters p = find_params(cmd, {}, "scripts");
    EXPECT_EQ(p.c_bin_dir, dir(c.winner));
  }
  // Without the package's own toolchain, the first program path entry.
  fs::remove_all(tmp / "package");
  fs::remove(saved_file());
  CParameters cmd;
  cmd.library = {lib(bins["cmd"], "cl3s-ec_mul.r90")};
  env.set("AVR_BIN_DIR", std::nullopt);
  env.set("PATH", (tmp / "empty").string() + "::" + bins["path"].string() + ":" + bins["path2"].string());
  EXPECT_EQ(find_params(cmd, {}, "scripts").c_bin_dir, bins["path"].string());
}

TEST_F(ParamsTest, EmptyBinariesDirectoryStartsTheBareProgramName) {
  CParameters p;
  p.c_bin_dir = "";
  // With no directory, both commands start with the bare program names.
  EXPECT_EQ(compiler_command(p, "stub_x.c", 0).front(), "iccavr.exe");
  EXPECT_EQ(linker_command(p, "stub_x.c", "x", "_junk_stub", 0).front(), "xlink.exe");
}

// Nothing names a toolchain and nothing is found, so find_params throws NotFoundError, whose text
// lists the package bin directory it checked.
TEST_F(ParamsTest, CompilerNotFoundAnywhere) {
  try {
    find_params(std::nullopt, {}, "");
    FAIL() << "no error";
  } catch (const NotFoundError& e) {
    // The specified text first, then where it looked and how to say where.
    EXPECT_EQ(std::string(e.what()),
              "not found: iccavr.exe\nnote: looked in " + (tmp / "package" / "bin").string() +
                  " and along PATH; name the directory that holds iccavr.exe and xlink.exe with "
                  "-c/--c-binaries or AVR_BIN_DIR");
  }
  // A non-executable file of that name is no compiler.
  kivo::test::write_file(tmp / "empty" / "iccavr.exe", "");
  // The file exists on PATH but is not executable, so it is still not found.
  EXPECT_THROW(find_params(std::nullopt, {}, ""), NotFoundError);
}

struct LibCase {
  const char* label;
  std::vector<std::string> command_line, overrides;
  std::optional<std::string> environment;
  std::optional<std::string> saved;  // one library path
  std::vector<std::string> expected;  // names in the library directory, or absolute paths
};

// Libraries resolve in this order: command line, then the import's overrides, then AVR_LIBRARY
// split at ':', then the saved file, then the single default. Relative names gain ".r90" unless
// they already have it, and resolve inside the library directory.
TEST_F(ParamsTest, LibrariesFirstSourceWins) {
  const fs::path bin = make_toolchain(tmp / "tc", {"one.r90", "two.r90", "three.r90", "sub/four.r90"});
  const fs::path elsewhere = tmp / "own" / "five.r90";
  fs::create_directories(elsewhere.parent_path());
  write_file(elsewhere, "");
  const std::vector<LibCase> cases{
      {"command line first", {"one"}, {"two"}, "three", elsewhere.string(), {"one.r90"}},
      {"import overrides next", {}, {"two", "one.r90"}, "three", elsewhere.string(), {"two.r90", "one.r90"}},
      {"AVR_LIBRARY split at ':'", {}, {}, "three:sub/four", elsewhere.string(), {"three.r90", "sub/four.r90"}},
      {"saved full paths", {}, {}, std::nullopt, elsewhere.string(), {elsewhere.string()}},
      {"default library", {}, {}, std::nullopt, std::nullopt, {"cl3s-ec_mul.r90"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CParameters cmd, overrides;
    cmd.c_bin_dir = bin.string();
    cmd.include = {"only-includes-given"};  // --include alone leaves the libraries to the others
    cmd.library = c.command_line;
    overrides.library = c.overrides;
    env.set("AVR_LIBRARY", c.environment);
    // The saved C_BINARIES is a bogus directory; the command-line directory outranks it, so only
    // C_LIBRARY is exercised here.
    if (c.saved) save("{\"C_BINARIES\": \"/nowhere\", \"C_LIBRARY\": [\"" + *c.saved + "\"]}");
    else fs::remove(saved_file());

    std::vector<std::string> expected;
    // Relative expectations are library names; absolute ones, from the saved file, are kept as
    // they are.
    for (const auto& e : c.expected) expected.push_back(fs::path(e).is_absolute() ? e : lib(bin, e));
    EXPECT_EQ(find_params(cmd, overrides, "").library, expected);
  }
}

TEST_F(ParamsTest, LibraryDirectoryIsTheRealPathBesideTheBinaries) {
  make_toolchain(tmp / "real" / "tc");
  // The binaries directory is reached through a symlink; the library directory must be that of the
  // real toolchain, canonical real/tc/lib/clib.
  fs::create_directory_symlink(tmp / "real" / "tc" / "bin", tmp / "linked-bin");
  CParameters cmd;
  cmd.c_bin_dir = (tmp / "linked-bin").string();
  EXPECT_EQ(find_params(cmd, {}, "").library,
            std::vector<std::string>{(fs::canonical(tmp / "real" / "tc" / "lib" / "clib") / "cl3s-ec_mul.r90").string()});
}

// Relative library names are looked for only in the toolchain's library directory: a file of that
// name in the current directory is not found, and the error names it with the ".r90" suffix added.
TEST_F(ParamsTest, RelativeLibraryIsOnlyLookedUpInTheLibraryDirectory) {
  const fs::path bin = make_toolchain(tmp / "tc", {"sub/mine.r90"});
  write_file(tmp / "cwd" / "local.r90", "");
  kivo::test::CurrentDirectory in(tmp / "cwd");
  CParameters cmd;
  cmd.c_bin_dir = bin.string();
  cmd.library = {"sub/mine"};
  EXPECT_EQ(find_params(cmd, {}, "").library, std::vector<std::string>{lib(bin, "sub/mine.r90")});
  cmd.library = {"local"};
  try {
    find_params(cmd, {}, "");
    FAIL() << "no error";
  } catch (const NotFoundError& e) {
    EXPECT_STREQ(e.what(), "not found: local.r90");
  }
  // An absolute library path that does not exist also throws.
  cmd.library = {(tmp / "cwd" / "gone.r90").string()};
  EXPECT_THROW(find_params(cmd, {}, ""), NotFoundError);
}

TEST_F(ParamsTest, IncludesAndDefines) {
  const fs::path bin = make_toolchain(tmp / "tc");
  const std::string inc = package_include_dir().string();
  CParameters cmd, overrides;
  cmd.c_bin_dir = bin.string();
  overrides.include = {"from-script"};
  overrides.define = {"SCRIPT=1"};
  // The empty entry between /e1 and /e2 is dropped in the third result.
  env.set("AVR_INCLUDE", "/e1::/e2");

  // The import's include directories and defines apply when the command line gives none; the
  // package include directory and the script directory always follow.
  auto p = find_params(cmd, overrides, "scripts");
  EXPECT_EQ(p.include, (std::vector<std::string>{"from-script", inc, "scripts"}));
  EXPECT_EQ(p.define, std::vector<std::string>{"SCRIPT=1"});

  cmd.include = {"from-command"};
  cmd.define = {"CMD"};
  p = find_params(cmd, overrides, "scripts");
  EXPECT_EQ(p.include, (std::vector<std::string>{"from-command", inc, "scripts"}));
  EXPECT_EQ(p.define, std::vector<std::string>{"CMD"});

  // The fields are ordered binaries, defines, includes, libraries, so this gives only a binaries
  // directory. AVR_INCLUDE then supplies the includes, and the empty script directory is still
  // appended as "".
  p = find_params(CParameters{bin.string(), {}, {}, {}}, {}, "");
  EXPECT_EQ(p.include, (std::vector<std::string>{"/e1", "/e2", inc, ""}));
  EXPECT_TRUE(p.define.empty());
}

// A successful resolution writes the binaries directory and canonical library paths to the saved
// file, and a run with no command-line values reads both back.
TEST_F(ParamsTest, ResolutionSavesFullPathsForTheNextRun) {
  const fs::path bin = make_toolchain(tmp / "tc", {"extra.r90"});
  CParameters cmd;
  cmd.c_bin_dir = bin.string();
  cmd.library = {"extra", "cl3s-ec_mul"};
  find_params(cmd, {}, "");
  EXPECT_EQ(read_file(saved_file()), "{\"C_BINARIES\": \"" + bin.string() + "\", \"C_LIBRARY\": [\"" +
                                         lib(bin, "extra.r90") + "\", \"" + lib(bin, "cl3s-ec_mul.r90") + "\"]}");

  // A later run without command-line values takes both from the file; the
  // libraries are absolute paths now.
  auto p = find_params(std::nullopt, {}, "");
  EXPECT_EQ(p.c_bin_dir, bin.string());
  EXPECT_EQ(p.library, (std::vector<std::string>{lib(bin, "extra.r90"), lib(bin, "cl3s-ec_mul.r90")}));
}

// A plain file sits where the config directory would be created, so saving fails; the resolved
// parameters are still returned.
TEST_F(ParamsTest, UnwritableSaveLocationDoesNotStopTheCompile) {
  const fs::path bin = make_toolchain(tmp / "tc");
  write_file(tmp / "blocker", "");  // a file where the directory would go
  env.set("XDG_CONFIG_DIRS", (tmp / "blocker").string());
  CParameters cmd;
  cmd.c_bin_dir = bin.string();
  EXPECT_EQ(find_params(cmd, {}, "").c_bin_dir, bin.string());
}

TEST_F(ParamsTest, UnusableSavedFileCountsAsAbsentWithAWarning) {
  const fs::path bin = make_toolchain(tmp / "tc");
  // Each text is unusable: truncated JSON, an array, a non-string C_BINARIES, a C_LIBRARY that is
  // not a list, a list of non-strings, and two raw bytes.
  for (const char* text : {"{\"C_BINARIES\": ", "[1, 2]", "{\"C_BINARIES\": 5}", "{\"C_LIBRARY\": \"x\"}",
                           "{\"C_LIBRARY\": [1]}", "\xff\xfe"}) {
    SCOPED_TRACE(text);
    save(text);
    // Nothing else names a toolchain: the file's C_BINARIES, if any, is not used.
    testing::internal::CaptureStderr();
    // Throwing here shows that a C_BINARIES read from the broken file is not used.
    EXPECT_THROW(find_params(std::nullopt, {}, ""), NotFoundError);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING:kivo_compiler.c_compiler:ignoring the saved C compiler parameters " +
                       saved_file().string()),
              std::string::npos)
        << err;
    // A resolution that succeeds writes it afresh, whole, with nothing left beside it.
    CParameters cmd;
    cmd.c_bin_dir = bin.string();
    testing::internal::CaptureStderr();
    find_params(cmd, {}, "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(saved_file()).rfind("{\"C_BINARIES\": \"" + bin.string() + "\"", 0), 0u);
    // After the rewrite the directory holds exactly one entry, the saved file, with no temporary
    // file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(saved_file().parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(ToolchainCommands, PadAndCodeStart) {
  // A pad is needed when address plus offset is odd: 3900 + 1 = 3901 pads, 3900 + 0 does not, and
  // 3901 + 0 does.
  EXPECT_TRUE(needs_pad(3900, 1));
  EXPECT_FALSE(needs_pad(3900, 0));
  EXPECT_TRUE(needs_pad(3901, 0));

  CParameters p{"/opt/avr/bin", {"X"}, {"/i1", "scripts"}, {"/l/a.r90", "/l/b.r90"}};
  const fs::path work = work_dir();
  EXPECT_EQ(compiler_command(p, work / "stub_crc.c", 3900),
            (std::vector<std::string>{"/opt/avr/bin/iccavr.exe", "--cpu=m128rfa1", "-ms", "-e", "--clib", "-Ohz",
                                      (work / "stub_crc.c").string(), "-I", "/i1", "-I", "scripts",
                                      "-DBLOB=3900", "-o", work.string()}));
  // CODE_START is the address in uppercase hex without a prefix: 3902 is F3E. The compiler gets
  // BLOB in decimal.
  EXPECT_EQ(linker_command(p, work / "stub_crc.c", "crc", "_wrapped_crc", 3902),
            (std::vector<std::string>{"/opt/avr/bin/xlink.exe", "-xes", "-Fraw-binary",
                                      (work / "stub_crc.r90").string(), "/l/a.r90", "/l/b.r90", "-o",
                                      (work / "crc.bin").string(), "-f",
                                      (package_library_dir() / "avr.xcl").string(), "-s", "_wrapped_crc",
                                      "-DCODE_START=F3E", "-l", (work / "crc.map").string()}));
  const auto even = linker_command(p, work / "stub_crc.c", "crc", "_junk_stub", 3900);
  // 3900 gives F3C, the third-last argument.
  EXPECT_EQ(even[even.size() - 3], "-DCODE_START=F3C");
}

TEST(ToolchainCommands, MapLines) {
  struct Case {
    const char* map;
    std::optional<std::uint32_t> address;
  };
  // A match needs leading spaces (not a tab), the exact symbol, the CODE segment and exactly three
  // fields. The hex is read in either case, a trailing carriage return is accepted, and the first
  // match wins.
  const std::vector<Case> cases{
      {"  _wrapped_crc  CODE  000F40\n", 0xF40},
      {"ENTRIES\n   _wrapped_crc CODE 00f40\r\n", 0xF40},
      {"  _wrapped_crc  CODE  000F40\n  _wrapped_crc  CODE  000F80\n", 0xF40},
      {"_wrapped_crc  CODE  000F40\n", std::nullopt},
      {"  _wrapped_crc2  CODE  000F40\n", std::nullopt},
      {"  _wrapped_crc  DATA  000F40\n", std::nullopt},
      {"  _wrapped_crc  CODE  000F40  12 bytes\n", std::nullopt},
      {"\t_wrapped_crc  CODE  000F40\n", std::nullopt},
      {"  x_wrapped_crc  CODE  000F40\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_map_address(c.map, "_wrapped_crc"), c.address) << c.map;
  // A malformed address throws instead of returning no match.
  EXPECT_THROW(find_map_address("  _wrapped_crc  CODE  00XF40\n", "_wrapped_crc"), KivoscriptException);
}

}  // namespace
}  // namespace kivo::native
