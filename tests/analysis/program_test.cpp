/*
 * Runs the built kvi_analysis program as a child process and checks its exit status, stdout and
 * stderr. It checks the exact analysis of the hand-built illustration image, sealed with the
 * default key or with a key given in KVI_ENCRYPT_KEY. It checks the single stderr line and empty
 * stdout for each kind of failure, and the help, version and usage-error output. It also uses
 * readelf and nm to check that the binary is position-independent and links neither libpython nor
 * the interpreter or translator symbols. Every image file passes through seal_image first, as a
 * .kvi file holds it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "analysis/golden.hpp"
#include "analysis/image_fixture.hpp"
#include "kivo_compiler/analysis/command_line.hpp"
#include "kivo_compiler/envelope/envelope.hpp"
#include "kivo_compiler/envelope/settings.hpp"
#include "support/support.hpp"

using namespace kivo::test;
using testing::HasSubstr;
using testing::Not;

namespace {

// Appends args to the program path and passes env to the child.
RunResult analyse(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv = {program("kvi_analysis").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {}, env);
}

// With the default key, a sealed file needs no KVI_ENCRYPT_KEY to be read back.
std::string sealed(const Bytes& image, const std::string& key = kivo::envelope::ENCRYPT_KEY_DEFAULT) {
  const Bytes s = kivo::envelope::seal_image(image, key);
  return std::string(s.begin(), s.end());
}

// Every bad command line must print these lines on stderr; the help text holds them too, under its
// own heading.
const char* const USAGE_LINES =
    "Usage:\n"
    "        kvi_analysis [--help]\n"
    "        kvi_analysis [-v] KVI_FILE\n";

}  // namespace

// The analyser only reads images: it must start without the embedded
// interpreter and carry none of the translator.
TEST(KviAnalysis, LinksNeitherTheInterpreterNorTheTranslator) {
  const std::string exe = program("kvi_analysis").string();
  // Linked whole or not, it stays position-independent.
  const auto dynamic = run({"/usr/bin/readelf", "-d", "-W", exe});
  // readelf -d prints the PIE flag for a position-independent executable; a libpython entry would
  // appear in the same dynamic section listing.
  ASSERT_EQ(dynamic.status, 0) << dynamic.err;
  ASSERT_THAT(dynamic.out, HasSubstr("Flags: PIE"));
  EXPECT_THAT(dynamic.out, Not(HasSubstr("libpython")));
  const auto symbols = run({"/usr/bin/nm", "-C", "--defined-only", exe});
  ASSERT_EQ(symbols.status, 0) << symbols.err;
  // The decoder's symbol must be listed, so the absence checks below cannot pass on an empty or
  // stripped symbol list.
  ASSERT_THAT(symbols.out, HasSubstr("kivo::analysis::decode_image"));
  EXPECT_THAT(symbols.out, Not(HasSubstr("kivo::KivoFunc")));
  EXPECT_THAT(symbols.out, Not(HasSubstr("Py_Initialize")));
}

TEST(KviAnalysis, PrintsTheAnalysisOfAnImage) {
  TempDir dir;
  write_file(dir / "t.kvi", sealed(illustration_image()));
  for (const auto& args : {std::vector<std::string>{(dir / "t.kvi").string()},
                           std::vector<std::string>{"-v", (dir / "t.kvi").string()}}) {
    // With or without -v, the output for this image is the same.
    const auto r = analyse(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ILLUSTRATION_ANALYSIS);
    EXPECT_EQ(r.err, "");
  }
  // Both programs read the key setting.
  write_file(dir / "k.kvi", sealed(illustration_image(), "site key"));
  // Sealed with another key, the file reads only when KVI_ENCRYPT_KEY gives that same key.
  const auto r = analyse({(dir / "k.kvi").string()}, {{"KVI_ENCRYPT_KEY", "site key"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ILLUSTRATION_ANALYSIS);
}

TEST(KviAnalysis, FailuresPrintOneLineAndNothingOnStdout) {
  TempDir dir;
  Bytes bad_crc = illustration_image();
  // One byte of the image is changed before sealing, so the file unseals but the CRC check fails.
  bad_crc[976] = 1;
  write_file(dir / "good.kvi", sealed(illustration_image()));
  write_file(dir / "crc.kvi", sealed(bad_crc));
  write_file(dir / "text.kvi", "def foo():\n    return 'hello'\n");
  write_file(dir / "empty.kvi", "");
  struct Case {
    const char* what;
    std::string file;
    std::map<std::string, std::string> env;
    const char* message;
  };
  // Each case pairs a file and environment with part of the expected message. The empty key fails
  // on the setting itself; the other cases fail on the file or the image.
  const Case cases[] = {
      {"wrong key",
       "good.kvi",
       {{"KVI_ENCRYPT_KEY", "other"}},
       "not a .kvi image, or one made with another key"},
      {"empty key", "good.kvi", {{"KVI_ENCRYPT_KEY", ""}}, "KVI_ENCRYPT_KEY: The key must be between at least 1 character"},
      {"no image", "text.kvi", {}, "not a .kvi image, or one made with another key: not a bzip2 stream"},
      {"empty file", "empty.kvi", {}, "not a .kvi image"},
      {"failed check", "crc.kvi", {}, "CRC check failed"},
      {"missing file", "absent.kvi", {}, "cannot read the image file"},
  };
  for (const auto& c : cases) {
    const auto r = analyse({(dir / c.file).string()}, c.env);
    // Every failure exits with status 1 and leaves stdout empty.
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.what;
    // A bad key setting is named with the file it was used on; image faults name the file last.
    if (c.env.contains("KVI_ENCRYPT_KEY") && c.env.at("KVI_ENCRYPT_KEY").empty())
      EXPECT_EQ(r.err.rfind((dir / c.file).string() + ": ", 0), 0u) << r.err;
    else
      EXPECT_THAT(r.err, HasSubstr("(" + c.file + ")\n")) << c.what;
    // One newline in all: the message is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
  }
}

TEST(KviAnalysis, CommandLine) {
  const auto help = analyse({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out,
            "KVI analyzer\n"
            "\n"
            "    Usage:\n"
            "        kvi_analysis [--help]\n"
            "        kvi_analysis [-v] KVI_FILE\n"
            "\n"
            "    Options:\n"
            "    -h --help     Show help\n"
            "    -v --verbose  Verbose output\n");
  // -h anywhere on the line, even after a file, prints the help text and nothing else.
  EXPECT_EQ(analyse({"-v", "x.kvi", "-h"}).out, help.out);
  // usage_text fills in the program name, so no %(prog)s placeholder is left.
  EXPECT_EQ(kivo::analysis::usage_text("prog").find("%(prog)s"), std::string::npos);

  const auto version = analyse({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "1.1.2.dev4513\n");

  // Two files, an unknown option and no file at all each exit with status 1 and print the usage
  // lines on stderr.
  for (const auto& args : {std::vector<std::string>{"a.kvi", "b.kvi"},
                           std::vector<std::string>{"--bogus", "a.kvi"}, std::vector<std::string>{}}) {
    const auto r = analyse(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(USAGE_LINES));
  }
}
