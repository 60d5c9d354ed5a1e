/*
 * Tests CCompiler against a fake toolchain. Two shell scripts serve as iccavr.exe and xlink.exe
 * and log their arguments and KIVO_CC_DEFINES under FAKE_LOG; the linker writes four fixed bytes
 * and copies the test's map file. create_stub must read the API comment of the C file and write
 * the stub. compile must issue the compiler_command and linker_command lines and read wrapper
 * addresses from the map. Failures are checked by message: a map without the wrapper, a linker
 * that writes nothing, a failing compiler, a source not found, and a parameter type without
 * conversion.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/native/c_compiler.hpp"
#include "kivo_compiler/native/stub_source.hpp"
#include "kivo_compiler/native/toolchain.hpp"
#include "native/native_fixture.hpp"

namespace kivo::native {
namespace {

using namespace kivo::native::test;
using kivo::test::read_file;
using kivo::test::TempDir;
using kivo::test::write_file;

// A toolchain of two scripts that record their arguments (and the defines
// handed to the compiler) and write the output and map the test chose.
class FakeToolchainTest : public ::testing::Test {
 protected:
  // FAKE_CC_FAIL and FAKE_LINK_SILENT start unset, so both fake tools succeed unless a test sets
  // them.
  void SetUp() override {
    env.set("XDG_CONFIG_DIRS", (tmp / "xdg").string());
    env.set("FAKE_LOG", tmp.path().string());
    env.set("FAKE_CC_FAIL", std::nullopt);
    env.set("FAKE_LINK_SILENT", std::nullopt);
    for (const char* v : {"AVR_BIN_DIR", "AVR_INCLUDE", "AVR_LIBRARY"}) env.set(v, std::nullopt);
    bin = make_toolchain(tmp / "tc");
    write_executable(bin / "iccavr.exe",
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"$FAKE_LOG/iccavr.args\"\n"
                     "printf '%s' \"$KIVO_CC_DEFINES\" > \"$FAKE_LOG/defines\"\n"
                     "if [ -n \"$FAKE_CC_FAIL\" ]; then echo \"$FAKE_CC_FAIL\" >&2; exit 1; fi\n");
    // The fake linker scans its arguments for -o, the code file, and -l, the map. It writes bytes
    // 1 to 4 to the first and copies tmp/map to the second.
    write_executable(bin / "xlink.exe",
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"$FAKE_LOG/xlink.args\"\n"
                     "if [ -n \"$FAKE_LINK_SILENT\" ]; then exit 0; fi\n"
                     "while [ $# -gt 0 ]; do\n"
                     "  case \"$1\" in -o) out=$2; shift;; -l) map=$2; shift;; esac; shift\n"
                     "done\n"
                     "printf '\\001\\002\\003\\004' > \"$out\"\n"
                     "cp \"$FAKE_LOG/map\" \"$map\"\n");
    // The default map places _wrapped_crc at 0xF40, which compile reports as crc's address.
    write_file(tmp / "map", "ENTRIES\n  fakecrc  CODE  000F3E\n  _wrapped_crc  CODE  000F40\n");
    // One API line declares crc. The fake compiler never reads the body.
    write_file(tmp / "scripts" / "fakecrc.c", "// API: int crc(str data, int n)\nint16_t crc(x) {}\n");
  }
  // The recorded command line, the program itself first.
  std::vector<std::string> args(const char* tool) {
    std::vector<std::string> lines{(bin / (std::string(tool) + ".exe")).string()};
    std::istringstream in(read_file(tmp / (std::string(tool) + ".args")));
    // The fake tool printed one argument per line, so each line read back is one argument.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The overrides act as the script's C parameters. The bin folder goes separately into
  // create_stub's command parameters.
  CCompiler prepared(CParameters overrides = {}) {
    CCompiler c("fakecrc.c", std::move(overrides), (tmp / "scripts").string());
    CParameters cmd;
    cmd.c_bin_dir = bin.string();
    c.create_stub(cmd);
    return c;
  }

  TempDir tmp;
  kivo::test::EnvironmentGuard env;
  fs::path bin;
};

TEST_F(FakeToolchainTest, CreateStubWritesTheStubSource) {
  CCompiler c("fakecrc.c", {}, (tmp / "scripts").string());
  EXPECT_EQ(c.base_name, "fakecrc");
  CParameters cmd;
  cmd.c_bin_dir = bin.string();
  c.create_stub(cmd);
  ASSERT_EQ(c.api.size(), 1u);
  EXPECT_EQ(c.api[0].kind, "API");
  EXPECT_EQ(c.top_function, "_wrapped_crc");
  // The stub is written to the work folder as stub_ plus the base name.
  EXPECT_EQ(c.stub_path, work_dir() / "stub_fakecrc.c");
  EXPECT_EQ(read_file(c.stub_path), stub_source("fakecrc", c.api));
  EXPECT_EQ(c.c_source, tmp / "scripts" / "fakecrc.c");
}

TEST_F(FakeToolchainTest, CompileWithPadByte) {
  CParameters overrides;
  overrides.define = {"FROM_SCRIPT", "LEVEL=2"};
  CCompiler c = prepared(overrides);
  CompiledCode out = c.compile(3900, 1);

  // The logged compiler line equals compiler_command for these parameters at 3900, with
  // -DBLOB=3900 third from the end.
  EXPECT_EQ(args("iccavr"), compiler_command(c.c_params, c.stub_path, 3900));
  EXPECT_EQ(args("iccavr")[args("iccavr").size() - 3], "-DBLOB=3900");
  // The script's defines reach the compiler through KIVO_CC_DEFINES, one per line.
  EXPECT_EQ(read_file(tmp / "defines"), "FROM_SCRIPT\nLEVEL=2\n");
  // With pad byte 1 the linker is given 3902, shown as CODE_START=F3E, and the code gains a
  // leading zero byte.
  EXPECT_EQ(args("xlink"), linker_command(c.c_params, c.stub_path, "fakecrc", "_wrapped_crc", 3902));
  EXPECT_EQ(args("xlink")[args("xlink").size() - 3], "-DCODE_START=F3E");
  EXPECT_EQ(out.code, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(out.addresses, (std::vector<std::pair<std::string, std::uint32_t>>{{"crc", 0xF40}}));

  // Without the pad byte the start is 3900, which is 0xF3C, and the code is just the linker's four
  // bytes.
  out = c.compile(3900, 0);
  EXPECT_EQ(args("xlink")[args("xlink").size() - 3], "-DCODE_START=F3C");
  EXPECT_EQ(out.code, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST_F(FakeToolchainTest, Failures) {
  {
    SCOPED_TRACE("wrapper missing from the map");
    // The map holds only a longer name that begins with _wrapped_crc, and that must not count as
    // the wrapper.
    write_file(tmp / "map", "ENTRIES\n  _wrapped_crc_other  CODE  000F40\n");
    CCompiler c = prepared();
    try {
      c.compile(3900, 0);
      FAIL() << "no error";
    } catch (const KivoscriptException& e) {
      EXPECT_NE(std::string(e.what()).find("_wrapped_crc is missing from the linker map"), std::string::npos)
          << e.what();
    }
  }
  {
    SCOPED_TRACE("linker succeeds without writing its outputs");
    write_file(tmp / "map", "  _wrapped_crc  CODE  000F40\n");
    CCompiler c = prepared();
    // A first compile succeeds and leaves its outputs behind. The silent linker then writes
    // nothing, and compile must fail rather than read the older files.
    c.compile(3900, 0);
    env.set("FAKE_LINK_SILENT", "1");
    try {
      c.compile(3900, 0);
      FAIL() << "the previous compile's outputs were taken";
    } catch (const KivoscriptException& e) {
      EXPECT_NE(std::string(e.what()).find("wrote no map file"), std::string::npos) << e.what();
    }
    env.set("FAKE_LINK_SILENT", std::nullopt);
  }
  {
    SCOPED_TRACE("compiler exits with an error");
    env.set("FAKE_CC_FAIL", "stub_fakecrc.c:3: syntax error");
    CCompiler c = prepared();
    try {
      c.compile(3900, 0);
      FAIL() << "no error";
    } catch (const KivoscriptException& e) {
      // The compiler's stderr follows the 'C compiler error:' line unchanged.
      EXPECT_STREQ(e.what(), "C compiler error:\nstub_fakecrc.c:3: syntax error\n");
    }
  }
  {
    SCOPED_TRACE("C source not found");
    CCompiler c("nothere.c", {}, (tmp / "scripts").string());
    try {
      c.create_stub(CParameters{bin.string(), {}, {}, {}});
      FAIL() << "no error";
    } catch (const NotFoundError& e) {
      // A C file found neither in the scripts folder nor in any include folder raises
      // NotFoundError naming it.
      EXPECT_STREQ(e.what(), "not found: nothere.c");
    }
  }
  {
    SCOPED_TRACE("parameter type without conversion");
    write_file(tmp / "scripts" / "odd.c", "// API: int scale(float x)\n");
    CCompiler c("odd.c", {}, (tmp / "scripts").string());
    try {
      c.create_stub(CParameters{bin.string(), {}, {}, {}});
      FAIL() << "no error";
    } catch (const KivoscriptException& e) {
      // float has no conversion. The message lists the types that do and ends with the C file
      // name.
      EXPECT_STREQ(e.what(),
                   "unsupported type 'float' of parameter x of native function scale() "
                   "(use int, bool, str or byte_list) (odd.c)");
    }
  }
}

TEST_F(FakeToolchainTest, CSourceFoundAlongTheIncludeList) {
  write_file(tmp / "shared" / "fakecrc.c", "/* API: bool shared() */\n");
  CParameters overrides;
  overrides.include = {(tmp / "shared").string()};
  CCompiler c = prepared(overrides);
  // scripts/ also holds fakecrc.c, yet the copy in the include folder is chosen, and its
  // block-comment API line declares shared.
  EXPECT_EQ(c.c_source, tmp / "shared" / "fakecrc.c");
  ASSERT_EQ(c.api.size(), 1u);
  EXPECT_EQ(c.api[0].name(), "shared");
}

}  // namespace
}  // namespace kivo::native
