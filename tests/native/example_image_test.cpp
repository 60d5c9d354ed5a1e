// The native example through the whole compiler: kvi_generator links the C
// file with our AVR layer into the image's data blob, and the image reads
// back.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivo_compiler/core/paths.hpp"
#include "kivo_compiler/envelope/envelope.hpp"
#include "kivo_compiler/native/toolchain.hpp"
#include "native/native_fixture.hpp"

namespace kivo::native {
namespace {

using namespace kivo::native::test;
using kivo::test::program;
using kivo::test::read_file;
using kivo::test::run;
using kivo::test::source_dir;
using kivo::test::TempDir;
using kivo::test::write_file;

constexpr long BASE_IMAGE_ADDR = 3840;

// The text that follows `label` in `text`, up to (not including) `end`.
std::optional<std::string> text_after(const std::string& text, const std::string& label, char end) {
  const auto start = text.find(label);
  if (start == std::string::npos) return std::nullopt;
  const auto from = start + label.size();
  const auto stop = text.find(end, from);
  if (stop == std::string::npos) return std::nullopt;
  return text.substr(from, stop - from);
}

TEST(ExampleImage, LinkedCodeLeadsTheDataBlob) {
  // A copy under names of its own: the toolchain's work files are named
  // after the C file.
  TempDir tmp;
  std::string script = read_file(source_dir() / "examples" / "native" / "checksum.py");
  const std::string import = "import_c('checksum.c')";
  ASSERT_NE(script.find(import), std::string::npos);
  script.replace(script.find(import), import.size(), "import_c('image_checksum.c')");
  write_file(tmp / "native_demo.py", script);
  write_file(tmp / "image_checksum.c", read_file(source_dir() / "examples" / "native" / "checksum.c"));

  const std::map<std::string, std::string> env{{"XDG_CONFIG_DIRS", (tmp / "xdg").string()}};
  // -v keeps the toolchain's work directory and says where it is.
  auto built = run({program("kvi_generator").string(), "-v", "-m", "-c",
                    (paths::package_root() / "bin").string(), "native_demo.py"},
                   tmp.path(), env);
  ASSERT_EQ(built.status, 0) << built.err;
  const auto kept = text_after(built.err, "C compiler work files are kept in ", '\n');
  ASSERT_TRUE(kept) << built.err;
  const fs::path work = *kept;
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } remove_work{work};
  auto analysed = run({program("kvi_analysis").string(), "native_demo.kvi"}, tmp.path());
  ASSERT_EQ(analysed.status, 0) << analysed.err;
  const auto d_off_text = text_after(analysed.out, "'d_off': ", ',');
  ASSERT_TRUE(d_off_text) << analysed.out;
  const long d_off = std::stol(*d_off_text);

  // The linker's own outputs for this import, and where the image put them.
  const std::string linker_map = read_file(work / "image_checksum.map");
  const std::string code = read_file(work / "image_checksum.bin");
  const long pad = (BASE_IMAGE_ADDR + d_off) % 2;
  const long code_start = BASE_IMAGE_ADDR + d_off + pad;
  const std::string sealed = read_file(tmp / "native_demo.kvi");
  const auto image = envelope::open_image(
      envelope::ByteView(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()));
  ASSERT_GE(image.size(), static_cast<size_t>(d_off + pad) + code.size());
  EXPECT_EQ(std::string(image.begin() + d_off + pad, image.begin() + d_off + pad + static_cast<long>(code.size())),
            code);

  write_file(tmp / "blob_code.bin", code);
  char vma[32];
  std::snprintf(vma, sizeof vma, "--adjust-vma=0x%lx", code_start);
  auto dis = run({"avr-objdump", "-D", "-b", "binary", "-m", "avr51", vma, (tmp / "blob_code.bin").string()});
  ASSERT_EQ(dis.status, 0) << dis.err;
  for (const char* name : {"crc8", "is_even", "version", "choose"}) {
    auto address = find_map_address(linker_map, std::string("_wrapped_") + name);
    ASSERT_TRUE(address) << name;
    EXPECT_GE(static_cast<long>(*address), code_start);
    char label[16];
    std::snprintf(label, sizeof label, "\n%8x:\t", *address);
    EXPECT_NE(dis.out.find(label), std::string::npos) << name << "\n" << dis.out;
  }

  // Script-side stubs: 11 bytes and 2 per parameter.
  const std::string kvi_map = read_file(tmp / "native_demo.kvi.map");
  for (const auto& [name, width] : std::vector<std::pair<std::string, std::string>>{
           {"crc8", "17"}, {"choose", "17"}, {"is_even", "13"}, {"version", "11"}}) {
    const auto line = text_after(kvi_map, "\n" + name + " ", '\n');
    ASSERT_TRUE(line) << name << "\n" << kvi_map;
    EXPECT_EQ(line->substr(line->find_first_not_of(' ')), width) << name << "\n" << kvi_map;
  }
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// A fresh install, read-only, found through KIVO_PACKAGE_ROOT: nothing on
// PATH, nothing saved, no -c. The compiler finds the package's own
// toolchain, works in a temporary directory of its own and removes it.
TEST(NativeOutOfTheBox, ImportCompilesFromAReadOnlyPackage) {
  TempDir tmp;
  const fs::path package = tmp / "package";
  fs::copy(paths::package_root(), package, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(package))
    if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write |
                                                       fs::perms::others_write,
                                         fs::perm_options::remove);
  fs::permissions(package, fs::perms::owner_write, fs::perm_options::remove);
  struct Writable {
    fs::path p;
    ~Writable() {
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
      for (const auto& e : fs::recursive_directory_iterator(p))
        if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    }
  } writable{package};

  fs::create_directories(tmp / "project");
  fs::create_directories(tmp / "scratch");
  write_file(tmp / "project" / "n.py", read_file(source_dir() / "examples" / "native" / "checksum.py"));
  write_file(tmp / "project" / "checksum.c", read_file(source_dir() / "examples" / "native" / "checksum.c"));
  const std::map<std::string, std::string> env{{"KIVO_PACKAGE_ROOT", package.string()},
                                               {"PATH", "/usr/bin:/bin"},
                                               {"XDG_CONFIG_DIRS", (tmp / "xdg").string()},
                                               {"TMPDIR", (tmp / "scratch").string()}};
  auto built = run({program("kvi_generator").string(), "n.py"}, tmp / "project", env);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(fs::exists(tmp / "project" / "n.kvi"));
  EXPECT_TRUE(entries(tmp / "scratch").empty());
  EXPECT_EQ(read_file(tmp / "xdg" / "kivo_simulator" / "c_compiler_params.json")
                .rfind("{\"C_BINARIES\": \"" + (package / "bin").string() + "\"", 0),
            0u);

  // Nothing to be found anywhere: the message says where it looked.
  fs::remove_all(tmp / "xdg");
  const fs::path no_bin = tmp / "no_bin";
  fs::create_directories(no_bin);
  for (const char* part : {"kivostack", "kivo_compiler", "inc", "lib"})
    fs::create_directory_symlink(package / part, no_bin / part);
  auto env_elsewhere = env;
  env_elsewhere["KIVO_PACKAGE_ROOT"] = no_bin.string();
  auto missing = run({program("kvi_generator").string(), "n.py", "m.kvi"}, tmp / "project", env_elsewhere);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("not found: iccavr.exe\nnote: looked in " + (no_bin / "bin").string() +
                             " and along PATH"),
            std::string::npos)
      << missing.err;
  EXPECT_FALSE(fs::exists(tmp / "project" / "m.kvi"));
}

// Two projects with their own C file of one name, compiled at the same
// time over and over: each image always holds its own project's code.
TEST(NativeOutOfTheBox, ConcurrentCompilesKeepTheirOwnCode) {
  TempDir tmp;
  const std::string script = read_file(source_dir() / "examples" / "native" / "checksum.py");
  const std::string c_text = read_file(source_dir() / "examples" / "native" / "checksum.c");
  ASSERT_NE(c_text.find("0x07"), std::string::npos);
  for (const char* project : {"one", "two"}) {
    fs::create_directories(tmp / project);
    write_file(tmp / project / "n.py", script);
    // The second project's C differs in code, not in names.
    std::string own = c_text;
    if (std::string(project) == "two") own.replace(own.find("0x07"), 4, "0x31");
    write_file(tmp / project / "checksum.c", own);
  }
  const std::map<std::string, std::string> env{{"XDG_CONFIG_DIRS", (tmp / "xdg").string()}};
  auto compile = [&](const char* project, const std::string& out) {
    return run({program("kvi_generator").string(), "n.py", out}, tmp / project, env);
  };
  std::map<std::string, std::string> alone;
  for (const char* project : {"one", "two"}) {
    auto r = compile(project, "alone.kvi");
    ASSERT_EQ(r.status, 0) << r.err;
    alone[project] = read_file(tmp / project / "alone.kvi");
  }
  ASSERT_NE(alone["one"], alone["two"]);

  // Both compiles start together from one shell, which reports both statuses.
  const std::string both =
      "K='" + program("kvi_generator").string() + "'; "
      "(cd one && \"$K\" n.py together.kvi) >one.log 2>&1 & a=$!; "
      "(cd two && \"$K\" n.py together.kvi) >two.log 2>&1 & b=$!; "
      "wait $a; sa=$?; wait $b; echo \"$sa $?\"";
  constexpr int ROUNDS = 6;
  for (int round = 0; round < ROUNDS; ++round) {
    auto r = run({"/bin/sh", "-c", both}, tmp.path(), env);
    ASSERT_EQ(r.out, "0 0\n") << "round " << round << ": " << read_file(tmp / "one.log")
                              << read_file(tmp / "two.log");
    for (const char* project : {"one", "two"})
      EXPECT_EQ(read_file(tmp / project / "together.kvi"), alone[project]) << project << " round " << round;
  }
}

}  // namespace
}  // namespace kivo::native
