// Reading --replace texts: literal parsing only, with clear refusals.
#include <gtest/gtest.h>

#include "kivo_compiler/image/replace.hpp"

namespace kivo::image {
namespace {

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
