// What a run makes of the scenario's inputs: their lines in the event log,
// the pin levels readPin gives, and the warning for inputs after --for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/support.hpp"

namespace kivo::test {
namespace {

const char* const SCRIPT = R"(
API('f', 'boom')

@setHook(HOOK_GPIN)
def edge(pin, level):
    print('edge', pin, level, readPin(pin))

@setHook(HOOK_100MS)
def tick(ms):
    print(ms, readPin(7))

def f(a, b):
    return b

def boom(x):
    return 10 / x
)";

class ScenarioInputs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    write_file(*dir_ / "node.py", SCRIPT);
    const auto r = run({program("kvi_generator").string(), "node.py", "node.kvi"}, dir_->path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Runs the image for `for_ms` with `scenario`; the event log is left in events().
  static RunResult sim(const std::string& scenario, const std::string& for_ms) {
    write_file(*dir_ / "s.json", scenario);
    return run({program("kvi_sim").string(), (*dir_ / "node.kvi").string(), "--for=" + for_ms,
                "--scenario=" + (*dir_ / "s.json").string(), "--events=" + (*dir_ / "e.jsonl").string()});
  }
  // The log's input lines, in order.
  static std::vector<std::string> input_lines() {
    std::istringstream log(read_file(*dir_ / "e.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
      if (line.find("\"input\":") != std::string::npos) lines.push_back(line);
    return lines;
  }
  static std::string path() { return (*dir_ / "s.json").string(); }

  static TempDir* dir_;
};
TempDir* ScenarioInputs::dir_ = nullptr;

TEST_F(ScenarioInputs, EachInputIsALineOfTheEventLogWithItsValues) {
  struct Case {
    const char* scenario;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // Values as the node holds them: texts byte by byte, lists as tuples.
      {R"({"rpc": [[0, "f", [null, ["\u00ff", true]]]], "stdin": [[5, "a\u0000\u00ff"]],
          "nv": {"9": [1, "x"], "2": false}})",
       {R"({"ms":0,"input":"nv","id":2,"value":false})", R"({"ms":0,"input":"nv","id":9,"value":[1,"x"]})",
        R"({"ms":0,"input":"rpc","name":"f","args":[null,["ÿ",true]],"result":["ÿ",true]})",
        R"({"ms":5,"input":"stdin","text":"a\u0000ÿ"})"}},
      // One ms: pins and ADC, then rpc, gpin and stdin, each key in file order
      // (a list given out of time order is run in time order).
      {R"({"stdin": [[3, "s"]], "gpin": [[3, 1, 1], [3, 2, 0]], "rpc": [[3, "f", [1, 2]]],
          "adc": {"4": [[3, 65535]]}, "pins": {"6": [[3, 1]], "5": [[9, true], [3, false]]}})",
       {R"({"ms":3,"input":"pin","pin":5,"level":false})", R"({"ms":3,"input":"pin","pin":6,"level":true})",
        R"({"ms":3,"input":"adc","channel":4,"reading":65535})",
        R"({"ms":3,"input":"rpc","name":"f","args":[1,2],"result":2})",
        R"({"ms":3,"input":"gpin","pin":1,"level":true})", R"({"ms":3,"input":"gpin","pin":2,"level":false})",
        R"({"ms":3,"input":"stdin","text":"s"})", R"({"ms":9,"input":"pin","pin":5,"level":true})"}},
  };
  for (const auto& c : cases) {
    const auto r = sim(c.scenario, "50");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(input_lines(), c.lines) << c.scenario;
  }

  // An rpc whose call faults is still in the log, with the fault for a result.
  const auto r = sim(R"({"rpc": [[20, "boom", [0]]]})", "50");
  EXPECT_EQ(r.status, 1);
  const auto lines = input_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0],
              testing::StartsWith(R"({"ms":20,"input":"rpc","name":"boom","args":[0],"fault":"fault in boom at )"));
  EXPECT_THAT(lines[0], testing::EndsWith(R"(: division by zero"})"));
}

TEST_F(ScenarioInputs, AGpinEdgeIsThePinsLevelUntilTheNextChange) {
  struct Case {
    const char* scenario;
    const char* out;  // the 100 ms hook prints readPin(7); the edge hook readPin(pin)
  };
  const Case cases[] = {
      {R"({"gpin": [[100, 7, true], [150, 7, false], [200, 7, true]]})",
       "edge 7 True True\n100 True\nedge 7 False False\nedge 7 True True\n200 True\n300 True\n"},
      // A later level from "pins" replaces the edge's, and the other way round.
      {R"({"gpin": [[50, 7, 1], [250, 7, 0]], "pins": {"7": [[200, false], [250, true]]}})",
       "edge 7 True True\n100 True\n200 False\nedge 7 False False\n300 False\n"},
      // An edge on another pin leaves pin 7 alone.
      {R"({"pins": {"7": [[0, true]]}, "gpin": [[100, 6, false]]})",
       "edge 6 False False\n100 True\n200 True\n300 True\n"},
  };
  for (const auto& c : cases) {
    const auto r = sim(c.scenario, "300");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.scenario;
  }
}

TEST_F(ScenarioInputs, InputsAfterTheRunsEndAreNamedInOneWarningEach) {
  struct Case {
    const char* scenario;
    const char* for_ms;
    std::vector<std::string> late;  // place, kind, ms
  };
  const Case cases[] = {
      // At --for itself an input still arrives.
      {R"({"gpin": [[100, 7, true], [101, 7, false]], "pins": {"7": [[100, 1]]}, "stdin": [[100, "x"]]})", "100",
       {R"("gpin"[1]: the gpin input at 101 ms)"}},
      // The place is the entry's in the file, whatever the time order.
      {R"({"gpin": [[300, 7, true], [0, 7, true], [200, 7, false]], "rpc": [[1, "f", [1, 2]]]})", "0",
       {R"("rpc"[0]: the rpc input at 1 ms)", R"("gpin"[0]: the gpin input at 300 ms)",
        R"("gpin"[2]: the gpin input at 200 ms)"}},
      {R"({"adc": {"3": [[18446744073709551615, 1]]}, "pins": {"255": [[0, 1], [7, 0]]}, "nv": {"1": 2},
          "stdin": [[6, "y"]]})", "5",
       {R"("pins"."255"[1]: the pin input at 7 ms)", R"("adc"."3"[0]: the adc input at 18446744073709551615 ms)",
        R"("stdin"[0]: the stdin input at 6 ms)"}},
      {R"({"rpc": [[9, "f", [1, 2]]], "gpin": [[10, 7, true]]})", "10", {}},
  };
  for (const auto& c : cases) {
    const auto r = sim(c.scenario, c.for_ms);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const auto& l : c.late)
      expected += "kvi_sim: warning: " + path() + ": " + l + " comes after the end of the run (--for=" + c.for_ms +
                  ") and is never applied\n";
    EXPECT_EQ(r.err, expected) << c.scenario;
  }
}

}  // namespace
}  // namespace kivo::test
