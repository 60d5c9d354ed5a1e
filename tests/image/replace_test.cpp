// Reading --replace texts: literal parsing only, with clear refusals.
#include <gtest/gtest.h>

#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/image/replace.hpp"

namespace kivo::image {
namespace {

// Each side is trimmed and parsed as a literal, so " 5 = -7 " gives 5 and -7, and py::repr prints
// the canonical form back. Every new pair starts unmatched.
TEST(BuildReplaceList, ReadsBothSidesAsLiterals) {
  const auto pairs = build_replace_list(
      {"b'serial01'=b'xy'", " 5 = -7 ", "'a'=(1, 'b', None)", "True=None"});
  ASSERT_EQ(pairs.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {
      {"b'serial01'", "b'xy'"}, {"5", "-7"}, {"'a'", "(1, 'b', None)"}, {"True", "None"}};
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(py::repr(pairs[i].old_value), expected[i].first);
    EXPECT_EQ(py::repr(pairs[i].new_value), expected[i].second);
    EXPECT_FALSE(pairs[i].matched);
  }
}

// The split counts every '=' character, so one inside a quoted string still counts, as in 'a=b'=1.
// 1.5 and [1, 2] parse but are refused with "is not an integer". Each message quotes the whole
// text as given.
TEST(BuildReplaceList, RefusesMalformedTextsNamingThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"5", "exactly one '='"},
      {"'a=b'=1", "exactly one '='"},
      {"LIMIT=1", "'LIMIT' is not a literal"},
      {"1=__import__('os')", "is not a literal"},
      {"1.5=2", "'1.5' is not an integer"},
      {"[1, 2]=2", "is not an integer"},
      {"1=", "'' is not a literal"},
  };
  for (const auto& [text, fragment] : cases) {
    try {
      build_replace_list({text});
      ADD_FAILURE() << text << " was accepted";
    } catch (const ReplaceError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(std::string("'") + text + "'"), std::string::npos) << what;
      EXPECT_NE(what.find(fragment), std::string::npos) << what;
    }
  }
}

// A new value the node holds otherwise is taken with a warning naming what
// the node holds, as for the script's own constants; one it cannot hold at
// all is refused.
TEST(BuildReplaceList, WarnsAboutValuesTheNodeChanges) {
  const std::string long_text(300, 'x');
  // Integers are kept in 16 bits. 32767 and -32768 fit, 65535 becomes 65535 − 65536 = -1, 70000
  // becomes 4464, and a tuple item 0x10000 becomes 0. Text or bytes longer than 255 are cut to
  // 255.
  const std::pair<std::string, std::string> cases[] = {
      {"1=32767", ""},
      {"1=-32768", ""},
      {"1=65535", "--replace of 1: integer 65535 does not fit in 16 bits; the node holds -1"},
      {"1=70000", "integer 70000 does not fit in 16 bits; the node holds 4464"},
      {"1=(2, 0x10000)", "constant (2, 65536) holds 65536, which does not fit in 16 bits; the node holds 0"},
      {"'a'='" + std::string(255, 'x') + "'", ""},
      {"'a'='" + long_text + "'", "is longer than 255 bytes; the node holds its first 255 bytes"},
      {"b'a'=b'" + long_text + "'", "bytes b'xxxx"},
  };
  for (const auto& [text, warning] : cases) {
    const long before = log::warning_count();
    testing::internal::CaptureStderr();
    build_replace_list({text});
    const std::string err = testing::internal::GetCapturedStderr();
    if (warning.empty()) {
      EXPECT_EQ(log::warning_count(), before) << text << ": " << err;
    } else {
      EXPECT_EQ(log::warning_count(), before + 1) << text;
      EXPECT_NE(err.find(warning), std::string::npos) << text << ": " << err;
      // The message stays under 300 bytes although the value has 300 characters, so long values
      // are shown shortened.
      EXPECT_LT(err.size(), 300u) << text;
    }
  }
  // A tuple of more than 255 items is refused rather than warned about, and its message shows only
  // the first five items and the count.
  try {
    std::string items = "(";
    for (int i = 0; i < 300; ++i) items += "0, ";
    build_replace_list({"1=" + items + ")"});
    ADD_FAILURE() << "a tuple of 300 items was accepted";
  } catch (const ReplaceError& e) {
    EXPECT_NE(std::string(e.what()).find("tuple (0, 0, 0, 0, 0, ...; 300 items) has more than 255 items"),
              std::string::npos)
        << e.what();
  }
}

// find_replacement gives the index of a pair whose old value equals the argument, or -1. True
// matches 1 and (True, 'a') matches (1, 'a'), but text never equals bytes and [1] matches none.
TEST(BuildReplaceList, MatchesUnderTheScriptLanguagesEquality) {
  auto pairs = build_replace_list({"1=2", "b'ab'=b'x'", "(1, 'a')=(2, 'b')"});
  struct Case {
    const char* literal;
    int pair;
  } cases[] = {
      {"True", 0},  // True equals 1
      {"1", 0},         {"'ab'", -1},  // text never equals bytes
      {"b'ab'", 1},     {"(True, 'a')", 2}, {"(1, b'a')", -1}, {"[1]", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_replacement(pairs, py::literal_eval(c.literal)), c.pair) << c.literal;
}

// Both b'x' pairs stay unmatched, yet b'x' is named once. 1 is left out because its pair was
// marked, and names follow the pairs' order.
TEST(BuildReplaceList, ReportsEveryUnmatchedOldValueOnce) {
  auto pairs = build_replace_list({"1=2", "b'x'=b'y'", "b'x'=b'z'", "3=4"});
  pairs[0].matched = true;
  try {
    check_all_replaced(pairs);
    FAIL();
  } catch (const ReplaceError& e) {
    EXPECT_STREQ(e.what(), "Not all expected replacements were made: {b'x', 3}");
  }
  for (auto& p : pairs) p.matched = true;
  EXPECT_NO_THROW(check_all_replaced(pairs));
}

}  // namespace
}  // namespace kivo::image
