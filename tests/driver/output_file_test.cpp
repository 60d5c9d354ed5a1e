#include <gtest/gtest.h>
#include <sys/stat.h>

#include <system_error>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/driver/output_file.hpp"
#include "support/support.hpp"

using kivo::driver::write_file_replacing;
namespace fs = std::filesystem;

namespace {
size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(OutputFile, ReplacesWholeAndKeepsPermissions) {
  kivo::test::TempDir dir;
  const fs::path p = dir / "a.kvi";
  write_file_replacing(p, std::string("\0\1binary", 8));
  EXPECT_EQ(kivo::test::read_file(p), std::string("\0\1binary", 8));
  ::chmod(p.c_str(), 0640);
  write_file_replacing(p, "x");
  EXPECT_EQ(kivo::test::read_file(p), "x");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(dir.path()), 1u);  // no temporary file left behind
}

TEST(OutputFile, WritesThroughASymbolicLink) {
  kivo::test::TempDir dir;
  kivo::test::write_file(dir / "real.kvi", "old");
  fs::create_symlink(dir / "real.kvi", dir / "link.kvi");
  write_file_replacing(dir / "link.kvi", "new");
  EXPECT_TRUE(fs::is_symlink(dir / "link.kvi"));
  EXPECT_EQ(kivo::test::read_file(dir / "real.kvi"), "new");
}

TEST(OutputFile, FailureNamesTheFileAndLeavesNothing) {
  kivo::test::TempDir dir;
  fs::create_directory(dir / "out.kvi");
  try {
    write_file_replacing(dir / "out.kvi", "data");
    FAIL() << "no error";
  } catch (const kivo::UserError& e) {
    EXPECT_NE(std::string(e.what()).find((dir / "out.kvi").string()), std::string::npos);
  }
  EXPECT_TRUE(fs::is_directory(dir / "out.kvi"));
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_THROW(write_file_replacing(dir / "no" / "such" / "x.kvi", "d"), kivo::UserError);
}
