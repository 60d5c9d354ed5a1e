/*
 * Checks parse_scenario's refusals by their exact messages: numbers and keys beyond what the node
 * holds, and nesting past MAX_SCENARIO_DEPTH, alongside values accepted at each bound.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kivo_compiler/sim/scenario.hpp"

namespace kivo::test {
namespace {

using sim::parse_scenario;
using sim::ScenarioError;

// Returns the ScenarioError message, or "accepted" when parsing succeeds; any other exception
// escapes.
std::string refusal(const std::string& text) {
  try {
    parse_scenario(text, "s.json");
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "accepted";
}

// nested(3) is "[[[]]]": depth levels of empty lists.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Scenario, KeysAndNumbersOutsideWhatTheNodeHoldsAreRefusedByName) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"adc": {"0": [[0, 18446744073709551615]]}})",
       R"(s.json: "adc"."0"[0][1]: expected a whole number from -32768 to 65535, not 18446744073709551615)"},
      {R"({"adc": {"0": [[0, -9223372036854775808]]}})",
       R"(s.json: "adc"."0"[0][1]: expected a whole number from -32768 to 65535, not -9223372036854775808)"},
      {R"({"gpin": [[0, 256, true]]})", R"(s.json: "gpin"[0][1]: expected a whole number from 0 to 255, not 256)"},
      {R"({"pins": {"5": [[0, 18446744073709551615]]}})",
       R"(s.json: "pins"."5"[0][1]: expected a whole number from 0 to 1, not 18446744073709551615)"},
      {R"({"nv": {"1": 18446744073709551615}})",
       R"(s.json: "nv"."1": a number must fit 16 bits (-32768 to 32767), not 18446744073709551615)"},
      {R"({"rpc": [[0, "f", [[1, -32769]]]]})",
       R"(s.json: "rpc"[0][2][0]: a number must fit 16 bits (-32768 to 32767), not -32769)"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(refusal(text), message) << text;

  // Spaces, signs, leading zeros, hex, fractions, the empty key and values past 255 are all
  // refused; pins is checked word for word, nv by the shared phrase.
  for (const std::string key : {" 5", "5 ", "+5", "-0", "05", "0x5", "5.0", "", "256", "1000"}) {
    EXPECT_EQ(refusal(R"({"pins": {")" + key + R"(": [[0, true]]}})"),
              "s.json: \"pins\".\"" + key + "\": expected a number from 0 to 255 in plain digits as the key")
        << key;
    EXPECT_THAT(refusal(R"({"nv": {")" + key + R"(": 1}})"), testing::HasSubstr("in plain digits as the key")) << key;
  }

  // The bounds themselves are accepted: pins 0 and 255, levels 1 and false, ADC readings -32768
  // and 65535, and nv 32767.
  const auto s = parse_scenario(R"({"pins": {"0": [[0, 1]], "255": [[3, false]]},
    "adc": {"7": [[0, -32768], [1, 65535]]}, "nv": {"10": 32767}})", "s.json");
  EXPECT_EQ(s.pins.size(), 2u);
  // A level of 1 reads back as true.
  EXPECT_TRUE(s.pins.at(0).at(0).value);
  EXPECT_FALSE(s.pins.at(255).at(0).value);
  EXPECT_EQ(s.adc.at(7).at(0).value, -32768);
  EXPECT_EQ(s.adc.at(7).at(1).value, 65535);
  EXPECT_EQ(s.nv.at(10).num(), 32767);
}

// Nesting is bounded while parsing: neither the parser nor the reading of
// values may recurse without end.
TEST(Scenario, NestingIsBounded) {
  const std::string too_deep = "s.json: lists and objects are nested more than 64 deep";
  // A bare deep list gets the depth message rather than a not-an-object one, so depth is refused
  // first.
  EXPECT_EQ(refusal(nested(100000)), too_deep);
  EXPECT_EQ(refusal(R"({"rpc": [[0, "f", )" + nested(100000) + "]]}"), too_deep);
  // Levels count from the outer object: it, "rpc", the entry, its arguments, then tuples.
  const std::string rpc_nesting = R"({"rpc": [[0, "f", [)";
  // Four levels come before nested: the object, "rpc", the entry and the argument list; MAX-3 more
  // makes MAX+1, one level too many.
  EXPECT_EQ(refusal(rpc_nesting + nested(sim::MAX_SCENARIO_DEPTH - 3) + "]]]}"), too_deep);
  const auto s = parse_scenario(rpc_nesting + nested(sim::MAX_SCENARIO_DEPTH - 4) + "]]]}", "s.json");
  ASSERT_EQ(s.rpc.size(), 1u);
  // The arguments hold a single value: the outermost nested tuple.
  EXPECT_EQ(s.rpc[0].value.args.size(), 1u);
}

}  // namespace
}  // namespace kivo::test
