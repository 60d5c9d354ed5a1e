// The examples compile, and their map file, a finder listing and a
// disassembly stay exactly as checked in under tests/golden. Set
// KIVO_UPDATE_GOLDEN=1 to rewrite the expectation files after a deliberate
// change of the output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "image/image_fixture.hpp"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

struct Example {
  Built built;
  fs::path dir;
};

Example compile_example(const std::string& dir_name, const std::string& script) {
  Example e;
  e.dir = source_dir() / "examples" / dir_name;
  CurrentDirectory in(e.dir);
  e.built.comp = std::make_unique<KivoCompiler>(script);
  e.built.gen = std::make_unique<KviGenerator>(*e.built.comp);
  e.built.sealed = e.built.gen->compute_kvi();
  return e;
}

void expect_golden(const std::string& actual, const std::string& name) {
  const fs::path path = source_dir() / "tests" / "golden" / name;
  if (std::getenv("KIVO_UPDATE_GOLDEN")) write_file(path, actual);
  ASSERT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(actual, read_file(path)) << "differs from " << path;
}

long address_of(const Built& b, const std::string& function, long kvi_offset) {
  return b.gen->func_addr + b.gen->function_offsets.at(function) + kvi_offset;
}

TEST(Examples, EveryExampleCompilesAndReadsBack) {
  const std::pair<const char*, const char*> examples[] = {
      {"blink", "blink.py"}, {"thermostat", "thermostat.py"}, {"doorbell", "doorbell.py"}};
  for (const auto& [dir, script] : examples) {
    Example e = compile_example(dir, script);
    EXPECT_GE(e.built.image().size(), 982u) << script;
    TempDir out;
    expect_analysable(e.built.sealed, out.path());
  }
}

TEST(Golden, ThermostatWithAModuleOfItsOwn) {
  Example e = compile_example("thermostat", "thermostat.py");
  expect_golden(e.built.gen->dump_map(), "thermostat.kvi.map");
  expect_golden(e.built.gen->find(address_of(e.built, "clamp", 6)) + "\n",
                "thermostat.find.txt");
  std::ostringstream dis;
  e.built.gen->disassemble("poll", dis);
  expect_golden(dis.str(), "thermostat.disassemble.txt");
}

TEST(Golden, DoorbellWithDecoratorsAndComments) {
  Example e = compile_example("doorbell", "doorbell.py");
  expect_golden(e.built.gen->dump_map(), "doorbell.kvi.map");
  expect_golden(e.built.gen->find(address_of(e.built, "bell", 15)) + "\n",
                "doorbell.find.txt");
  std::ostringstream dis;
  e.built.gen->disassemble("bell", dis);
  expect_golden(dis.str(), "doorbell.disassemble.txt");
}

}  // namespace
}  // namespace kivo::test

namespace kivo::test {
namespace {

// Native code: the wrappers lead the data blob, the stubs are carried like
// script functions and are reported under their C file.
TEST(Examples, NativeImportLinksIntoTheImage) {
  TempDir config;
  EnvironmentGuard env;
  env.set("XDG_CONFIG_DIRS", config.path().string());
  Example e;
  e.dir = source_dir() / "examples" / "native";
  {
    CurrentDirectory in(e.dir);
    e.built.comp = std::make_unique<KivoCompiler>("checksum.py");
    CParameters params;
    params.c_bin_dir = (binary_dir() / "share" / "kivo" / "bin").string();
    e.built.gen = std::make_unique<KviGenerator>(*e.built.comp, false, params);
    e.built.sealed = e.built.gen->compute_kvi();
  }
  auto& gen = *e.built.gen;
  ASSERT_TRUE(gen.function_names.count("crc8"));
  const std::string map = gen.dump_map();
  EXPECT_NE(map.find("checksum.c:\n"), std::string::npos) << map;
  EXPECT_NE(map.find("    crc8 "), std::string::npos);
  // A stub has no source lines: its listing is instructions only.
  const std::string listing =
      e.built.gen->find(gen.func_addr + gen.function_offsets.at("crc8"));
  EXPECT_EQ(listing.find("def "), std::string::npos);
  EXPECT_NE(listing.find("LOAD_CONST"), std::string::npos) << listing;
  TempDir out;
  expect_analysable(e.built.sealed, out.path());
}

}  // namespace
}  // namespace kivo::test
