#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <vector>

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

TEST(OutputFile, RemovesOnlyStaleTemporariesOfTheSameOutput) {
  kivo::test::TempDir dir;
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  struct Case {
    std::string name;
    bool old, directory, removed;
  };
  const std::vector<Case> cases = {
      {".out.kvi.Ab3xZ9", true, false, true},    // a killed compile's leftover
      {".out.kvi.abcdef", false, false, false},  // may belong to a compile running now
      {".other.kvi.Ab3xZ9", true, false, false}, {".out.kvi.Ab3xZ", true, false, false},
      {".out.kvi.Ab3xZ99", true, false, false},  {".out.kvi.Ab3-Z9", true, false, false},
      {"out.kvi.Ab3xZ9", true, false, false},    {".out.kvi.map.Ab3xZ9", true, false, false},
      {".out.kvi.DIR123", true, true, false},
  };
  for (const auto& c : cases) {
    if (c.directory)
      fs::create_directory(dir / c.name);
    else
      kivo::test::write_file(dir / c.name, "x");
    if (c.old) fs::last_write_time(dir / c.name, old_time);
  }
  write_file_replacing(dir / "out.kvi", "image");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_EQ(kivo::test::read_file(dir / "out.kvi"), "image");
  EXPECT_EQ(entries(dir.path()), cases.size());  // one removed, the image added, no new temporary
}

// Temporaries named after their process are a killed compile's once that
// process is gone, however new; never while it lives, however old.
TEST(OutputFile, RemovesTemporariesOfGoneProcessesOnly) {
  kivo::test::TempDir dir;
  const std::string gone = std::to_string(kivo::test::gone_pid());
  const std::string me = std::to_string(::getpid());
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  struct Case {
    std::string name;
    bool old, locked, removed;
  };
  const std::vector<Case> cases = {
      {".out.kvi." + gone + ".Ab3xZ9", false, false, true},  // killed just now
      {".out.kvi." + gone + ".Cd4yW0", true, false, true},
      {".out.kvi." + me + ".Ab3xZ9", true, false, false},     // its process lives
      {".out.kvi.1.Ab3xZ9", true, false, false},
      {".out.kvi." + gone + ".Ef5zV1", false, true, false},   // locked: its writer lives elsewhere
      {".out.kvi." + gone + ".Ab3xZ", true, false, false},    // other names
      {".out.kvi.0" + gone + ".Ab3xZ9", true, false, false},
      {".other.kvi." + gone + ".Ab3xZ9", true, false, false},
  };
  std::vector<int> locks;
  for (const auto& c : cases) {
    kivo::test::write_file(dir / c.name, "x");
    if (c.old) fs::last_write_time(dir / c.name, old_time);
    if (c.locked) {
      locks.push_back(::open((dir / c.name).c_str(), O_RDONLY));
      ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
    }
  }
  write_file_replacing(dir / "out.kvi", "image");
  for (int fd : locks) ::close(fd);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_EQ(kivo::test::read_file(dir / "out.kvi"), "image");
}

// A FIFO, a socket or a device would be replaced by the rename: refused
// before anything is written. A directory refuses the rename itself.
TEST(OutputFile, RefusesANodeThatIsNoRegularFile) {
  kivo::test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  try {
    kivo::driver::PendingFile pending(dir / "pipe", "data");
    FAIL() << "no error";
  } catch (const kivo::UserError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + (dir / "pipe").string() + ": it is a FIFO, not a regular file");
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(dir.path()), 1u);
}

// A pair committed together: when one cannot be put in place, the other is
// taken back, and an older file of either name is as it was.
TEST(OutputFile, PairCommitsTogetherOrNotAtAll) {
  using kivo::driver::PendingFile;
  // "-": no such file; "dir": a directory in the way; else the content.
  auto state = [](const fs::path& p) -> std::string {
    if (fs::is_directory(p)) return "dir";
    return fs::exists(p) ? kivo::test::read_file(p) : "-";
  };
  auto make = [](const fs::path& p, const std::string& s) {
    if (s == "dir")
      fs::create_directory(p);
    else if (s != "-")
      kivo::test::write_file(p, s);
  };
  struct Case {
    std::string map, image;              // before
    std::string map_after, image_after;  // after the commit of "new map" and "new image"
  };
  const std::vector<Case> cases = {
      {"-", "-", "new map", "new image"},
      {"old map", "old image", "new map", "new image"},
      {"old map", "dir", "old map", "dir"},  // the image fails after the map was put in place
      {"-", "dir", "-", "dir"},
      {"dir", "old image", "dir", "old image"},
  };
  for (const auto& c : cases) {
    kivo::test::TempDir dir;
    const fs::path map = dir / "a.kvi.map", image = dir / "a.kvi";
    make(map, c.map);
    make(image, c.image);
    const size_t before = entries(dir.path());
    const bool fails = c.map_after != "new map";
    {
      PendingFile m(map, "new map"), i(image, "new image");
      std::vector<PendingFile*> files{&m, &i};
      if (fails)
        EXPECT_THROW(kivo::driver::commit_together(files), kivo::UserError) << c.map << ", " << c.image;
      else
        kivo::driver::commit_together(files);
    }
    EXPECT_EQ(state(map), c.map_after) << c.map << ", " << c.image;
    EXPECT_EQ(state(image), c.image_after) << c.map << ", " << c.image;
    // No temporary or set-aside file is left.
    EXPECT_EQ(entries(dir.path()), fails ? before : 2u) << c.map << ", " << c.image;
  }
}

// A file removed with a commit goes only when the commit succeeds; a
// directory of that name is left alone, a symbolic link goes (not its target).
TEST(OutputFile, RemovalGoesWithTheCommit) {
  using kivo::driver::PendingFile;
  // "-": no such file; "dir": a directory; "link": a link to "target".
  auto state = [](const fs::path& p) -> std::string {
    if (fs::is_symlink(p)) return "link";
    if (fs::is_directory(p)) return "dir";
    return fs::exists(p) ? kivo::test::read_file(p) : "-";
  };
  auto make = [](const fs::path& p, const std::string& s) {
    if (s == "dir")
      fs::create_directory(p);
    else if (s == "link")
      fs::create_symlink("target", p);
    else if (s != "-")
      kivo::test::write_file(p, s);
  };
  struct Case {
    std::string removed, image;              // before
    std::string removed_after, image_after;  // after committing "new image"
  };
  const std::vector<Case> cases = {
      {"old", "-", "-", "new image"},
      {"old", "old image", "-", "new image"},
      {"old", "dir", "old", "dir"},  // the image fails: the removed file returns
      {"link", "-", "-", "new image"},
      {"link", "dir", "link", "dir"},
      {"-", "-", "-", "new image"},
      {"dir", "-", "dir", "new image"},
  };
  for (const auto& c : cases) {
    const std::string name = c.removed + ", " + c.image;
    kivo::test::TempDir dir;
    const fs::path removed = dir / "a.kvi.dbg", image = dir / "a.kvi";
    kivo::test::write_file(dir / "target", "kept");
    make(removed, c.removed);
    make(image, c.image);
    const bool fails = c.image_after != "new image";
    {
      PendingFile i(image, "new image");
      std::vector<PendingFile*> files{&i};
      const std::vector<fs::path> gone{removed};
      if (fails)
        EXPECT_THROW(kivo::driver::commit_together(files, gone), kivo::UserError) << name;
      else
        kivo::driver::commit_together(files, gone);
    }
    EXPECT_EQ(state(removed), c.removed_after) << name;
    EXPECT_EQ(state(image), c.image_after) << name;
    EXPECT_EQ(kivo::test::read_file(dir / "target"), "kept") << name;
    // No temporary or set-aside file is left.
    EXPECT_EQ(entries(dir.path()), 2u + (c.removed_after != "-")) << name;
  }
}
