// The native example through the whole compiler: kvi_generator links the C
// file with our AVR layer into the image's data blob, and the image reads
// back.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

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

TEST(ExampleImage, LinkedCodeLeadsTheDataBlob) {
  // A copy under names of its own: other tests compile the example itself,
  // and the toolchain's work files are named after the C file.
  TempDir tmp;
  std::string script = read_file(source_dir() / "examples" / "native" / "checksum.py");
  const std::string import = "import_c('checksum.c')";
  ASSERT_NE(script.find(import), std::string::npos);
  script.replace(script.find(import), import.size(), "import_c('image_checksum.c')");
  write_file(tmp / "native_demo.py", script);
  write_file(tmp / "image_checksum.c", read_file(source_dir() / "examples" / "native" / "checksum.c"));

  const std::map<std::string, std::string> env{{"XDG_CONFIG_DIRS", (tmp / "xdg").string()}};
  auto built = run({program("kvi_generator").string(), "-m", "-c", (paths::package_root() / "bin").string(),
                    "native_demo.py"},
                   tmp.path(), env);
  ASSERT_EQ(built.status, 0) << built.err;
  auto analysed = run({program("kvi_analysis").string(), "native_demo.kvi"}, tmp.path());
  ASSERT_EQ(analysed.status, 0) << analysed.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(analysed.out, m, std::regex("'d_off': (\\d+)"))) << analysed.out;
  const long d_off = std::stol(m[1]);

  // The linker's own outputs for this import, and where the image put them.
  const std::string linker_map = read_file(work_dir() / "image_checksum.map");
  const std::string code = read_file(work_dir() / "image_checksum.bin");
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
  for (const char* line : {"\ncrc8 +17\n", "\nchoose +17\n", "\nis_even +13\n", "\nversion +11\n"})
    EXPECT_TRUE(std::regex_search(kvi_map, std::regex(line))) << line << "\n" << kvi_map;
}

}  // namespace
}  // namespace kivo::native
