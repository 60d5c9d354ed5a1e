/*
 * Tests how loader options reach the script through the kivostack.constants package. The platform
 * and each config entry of the form name=literal are set on the package, or on a named submodule,
 * before the script runs. The script then reads them back as globals. A bad entry aborts
 * construction with a KivoscriptException that quotes the entry. Names a million characters long
 * are accepted or rejected like short ones.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kivo_compiler/core/errors.hpp"

using namespace kivo;
using kivo::test::global;

class Configuration : public kivo::test::LoaderTest {
 protected:
  static py::Ref constants() { return py::import("kivostack.constants"); }
};

TEST_F(Configuration, PlatformAndAssignmentsReachTheConstantsPackage) {
  write("cfg.py",
        "from kivostack import constants\nfrom kivostack.constants import nvparams\n"
        "P = constants.PLATFORM\nA = constants.KIVO_TEST_A\nB = nvparams.KIVO_TEST_B\n"
        "C = constants.KIVO_TEST_C\n");
  // The entry aimed at nvparams needs that submodule to exist, so it is imported before the loader
  // runs.
  py::import("kivostack.constants.nvparams");
  LoaderOptions o;
  o.platform = "SM220";
  // The text after the first '=' is read as a literal: a negative int, a tuple of int, str, bytes,
  // None and bool, or a quoted string that itself holds '='. Spaces around the '=' are allowed.
  o.config = {"KIVO_TEST_A=-5", "nvparams.KIVO_TEST_B = (1, 'x', b'\\x00', None, True)",
              "KIVO_TEST_C='a=b'"};
  KivoCompiler c("cfg.py", o);
  EXPECT_EQ(global(c, "P"), "<KivoString 'SM220'>");
  EXPECT_EQ(global(c, "A"), "<KivoInt -5>");
  EXPECT_EQ(global(c, "B"), "<KivoTuple (1, 'x', b'\\x00', None, True)>");
  EXPECT_EQ(global(c, "C"), "<KivoString 'a=b'>");  // split at the first '='

  KivoCompiler none("cfg.py");  // no --platform: PLATFORM is None again
  EXPECT_EQ(global(none, "P"), "<KivoNone>");
}

TEST_F(Configuration, BadEntriesFailNamingTheEntry) {
  write("cfg.py", "X = 1\n");
  // Each entry fails for its own reason: no '=', a name that starts with a digit or ends in a dot,
  // an empty value, a bare name, a call, a list, a float, a tuple holding a list, a dict, an
  // unknown module, or an expression.
  for (const char* entry :
       {"KIVO_TEST", "1X=2", "X.=1", "X=", "X=foo", "X=__import__('os').getcwd()", "X=[1]",
        "X=1.5", "X=(1, [2])", "X={1: 2}", "no_such_module.Y=1", "X=1 + 1"}) {
    LoaderOptions o;
    o.config = {entry};
    try {
      KivoCompiler c("cfg.py", o);
      ADD_FAILURE() << entry;
    } catch (const KivoscriptException& e) {
      // The message must hold the entry in Python repr form, quotes included, so it names the
      // offending entry exactly.
      std::string quoted = py::repr(py::str_obj(entry));
      EXPECT_NE(std::string(e.what()).find(quoted), std::string::npos) << e.what();
    }
  }
  // Nothing was created by the failed entries.
  EXPECT_FALSE(py::attr_opt(constants(), "KIVO_TEST"));
}

TEST_F(Configuration, LongNamesAreReadWithoutDeepRecursion) {
  write("cfg.py", "X = 1\n");
  // One name of a million characters is used both as a top-level constant and on nvparams. It also
  // appears in three malformed forms that must throw.
  const std::string longest(1000000, 'K');
  struct Case {
    std::string entry;
    bool ok;
  };
  const std::vector<Case> cases = {
      {longest + "=1", true},
      {"nvparams." + longest + "=2", true},
      {"9" + longest + "=1", false},
      {longest + "-=1", false},
      {longest + ".X=1", false},  // no such submodule
  };
  for (const auto& c : cases) {
    LoaderOptions o;
    o.config = {c.entry};
    if (c.ok) {
      EXPECT_NO_THROW(KivoCompiler("cfg.py", o)) << c.entry.substr(0, 12);
    } else {
      EXPECT_THROW(KivoCompiler("cfg.py", o), KivoscriptException) << c.entry.substr(0, 12);
    }
  }
  // The two accepted entries left their values behind: 1 on the package and 2 on nvparams.
  EXPECT_EQ(py::repr(*py::attr_opt(constants(), longest.c_str())), "1");
  EXPECT_EQ(py::repr(*py::attr_opt(py::import("kivostack.constants.nvparams"), longest.c_str())), "2");
}
