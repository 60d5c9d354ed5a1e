#include <docopt/docopt.h>
#include <gtest/gtest.h>

#include "kivo_compiler/sim/command_line.hpp"

namespace kivo::test {
namespace {

// A plain command line is read as docopt reads it; any other is left to
// docopt, so that its readings and messages stay the only ones.
TEST(CommandLine, PlainLinesReadAsDocoptReadsThem) {
  struct Case {
    std::vector<std::string> given;
    bool plain;
  };
  const Case cases[] = {
      {{"a.kvi"}, true},
      {{"a.kvi", "--max-steps=1000000000", "--call=work", "30000"}, true},
      {{"--call=f", "a.kvi", "1", "'x'", "(2,)"}, true},
      {{"a.kvi", "--call=f", "1", "--for=5", "2"}, true},
      {{"--trace", "--for=10", "--seed=3", "--scenario=s.json", "--events=e=1.jsonl", "a.kvi"}, true},
      {{"a.kvi", "--call=f", "--", "-1"}, false},
      {{"a.kvi", "--for", "5"}, false},
      {{"a.kvi", "--max=5"}, false},
      {{"a.kvi", "--for=1", "--for=2"}, false},
      {{"a.kvi", "--for="}, false},
      {{"a.kvi", "--trace=1"}, false},
      {{"a.kvi", "b.kvi"}, false},
      {{"--help"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    const auto plain = sim::plain_arguments(c.given);
    std::string line;
    for (const auto& a : c.given) line += a + " ";
    EXPECT_EQ(plain.has_value(), c.plain) << line;
    if (plain) {
      EXPECT_EQ(*plain, docopt::docopt_parse(sim::usage_text(), c.given, true, true)) << line;
    }
  }
}

}  // namespace
}  // namespace kivo::test
