// Compiles and links through our AVR toolchain layer in the package root
// (bin/iccavr.exe, bin/xlink.exe over avr-gcc) and checks the machine code.
#include <gtest/gtest.h>

#include <cstdio>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/paths.hpp"
#include "kivo_compiler/native/c_compiler.hpp"
#include "native/native_fixture.hpp"

namespace kivo::native {
namespace {

using namespace kivo::native::test;
using kivo::test::TempDir;
using kivo::test::write_file;

// Each test points XDG_CONFIG_DIRS into its temp folder and unsets the three AVR_* variables
// before anything is compiled.
class AvrLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_CONFIG_DIRS", (tmp / "xdg").string());
    for (const char* v : {"AVR_BIN_DIR", "AVR_INCLUDE", "AVR_LIBRARY"}) env.set(v, std::nullopt);
  }
  // Writes the C file under scripts/, then builds the stub with the package's bin folder as
  // c_bin_dir. The caller's defines travel in cmd.
  CCompiler prepared(const std::string& file, const std::string& text, CParameters cmd = {}) {
    write_file(tmp / "scripts" / file, text);
    CCompiler c(file, {}, (tmp / "scripts").string());
    cmd.c_bin_dir = (paths::package_root() / "bin").string();
    c.create_stub(cmd);
    return c;
  }
  // Compiles at 3900 without a pad byte and returns the exception text, or 'no error'.
  std::string compile_error(CCompiler& c) {
    try {
      c.compile(3900, 0);
    } catch (const KivoscriptException& e) {
      return e.what();
    }
    return "no error";
  }

  TempDir tmp;
  kivo::test::EnvironmentGuard env;
};

TEST_F(AvrLayerTest, CompilesLinksAndDisassemblesTheExample) {
  // A name of its own: other tests may compile the example at the same
  // time, and the work files are named after the C file.
  CCompiler c = prepared("layer_checksum.c",
                         kivo::test::read_file(kivo::test::source_dir() / "examples" / "native" / "checksum.c"));
  ASSERT_EQ(c.api.size(), 4u);
  // With four API functions the top function is _junk_stub. With one it is that function's
  // wrapper, as the next test shows.
  EXPECT_EQ(c.top_function, "_junk_stub");

  CompiledCode out = c.compile(3900, 1);
  ASSERT_GT(out.code.size(), 20u);
  EXPECT_EQ(out.code[0], 0) << "pad byte";
  // With pad byte 1 the zero at index 0 is dropped, and the remaining size-1 bytes start at 0xF3E,
  // so end is one past the last byte.
  const std::uint32_t start = 0xF3E, end = start + static_cast<std::uint32_t>(out.code.size() - 1);
  const char* names[] = {"crc8", "is_even", "version", "choose"};
  ASSERT_EQ(out.addresses.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out.addresses[i].first, names[i]);
    EXPECT_GE(out.addresses[i].second, start);
    EXPECT_LT(out.addresses[i].second, end);
    // Each wrapper lies inside the code at an even address, as AVR instructions are word aligned.
    EXPECT_EQ(out.addresses[i].second % 2, 0u);
  }

  const fs::path bin = tmp / "code.bin";
  write_file(bin, std::string(out.code.begin() + 1, out.code.end()));
  // avr-objdump lists the raw bytes as avr51 code at the same base address, so its address labels
  // can be matched with the wrapper addresses.
  auto dis = kivo::test::run({"avr-objdump", "-D", "-b", "binary", "-m", "avr51", "--adjust-vma=0xf3e", bin.string()});
  ASSERT_EQ(dis.status, 0) << dis.err;
  // Every wrapper starts on an instruction, and the code holds returns.
  for (const auto& [name, address] : out.addresses) {
    char label[16];
    // Builds the listing's line prefix: a newline, the address in hex padded to eight columns, a
    // colon and a tab.
    std::snprintf(label, sizeof label, "\n%8x:\t", address);
    EXPECT_NE(dis.out.find(label), std::string::npos) << name << " at " << label << "\n" << dis.out;
  }
  EXPECT_NE(dis.out.find("\tret\n"), std::string::npos) << dis.out;
}

TEST_F(AvrLayerTest, SingleWrapperIsTheEntryAndDefinesReachTheCompiler) {
  CParameters cmd;
  cmd.define = {"FACTOR=3"};
  CCompiler c = prepared("layerone.c",
                         "// API: int times(int x)\n"
                         "#ifndef FACTOR\n#error FACTOR is not defined\n#endif\n"
                         "int16_t times(int16_t x) { return FACTOR * x; }\n",
                         cmd);
  EXPECT_EQ(c.top_function, "_wrapped_times");
  CompiledCode out = c.compile(3900, 0);
  ASSERT_EQ(out.addresses.size(), 1u);
  // Without a pad byte the code starts at 3900, which is 0xF3C, and the one wrapper lies at or
  // above it.
  EXPECT_GE(out.addresses[0].second, 0xF3Cu);
  EXPECT_NE(out.code.front(), 0) << "no pad byte at an even address";
}

TEST_F(AvrLayerTest, ToolchainErrorsReachTheUser) {
  struct Case {
    const char* file;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"layersyntax.c", "// API: int f(int a)\nint16_t f(int16_t a) { return a +; }\n", "error: expected expression"},
      {"layerundef.c", "// API: int missing(int a)\n", "undefined reference to `missing'"},
      {"layerram.c", "// API: int f()\nint16_t counter;\nint16_t f(void) { return ++counter; }\n",
       "needs RAM or EEPROM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CCompiler compiler = prepared(c.file, c.text);
    const std::string error = compile_error(compiler);
    // The error text starts with 'C compiler error:' and carries the toolchain's own message after
    // it.
    EXPECT_EQ(error.rfind("C compiler error:\n", 0), 0u) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace kivo::native
