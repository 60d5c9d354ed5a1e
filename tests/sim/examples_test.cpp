// Every example runs under kvi_sim with the scenario in its folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/support.hpp"

namespace kivo::test {
namespace {

// One expected run: the script path under examples/, the extra arguments passed to kvi_sim after
// the image, scenario and events options, the exact standard output, and event log lines in their
// required order.
struct Example {
  const char* script;  // under examples/
  std::vector<std::string> args;
  const char* out;
  std::vector<const char*> events;  // lines the event log holds, in order
};

// Each script path begins with its folder name and a slash; the folder scan below finds an entry
// for each folder by that prefix.
const Example EXAMPLES[] = {
    {"blink/blink.py",
     {"--for=3000", "--call=get_count"},
     "blink ready\npresses:  1\nporch  pin  5  magic  4\npresses:  2\n=> 2\n",
     {R"({"ms":0,"call":"monitorPin","args":[7,true],"result":null})",
      R"({"ms":1000,"call":"writePin","args":[5,true],"result":null})",
      R"({"ms":2000,"call":"loadNvParam","args":[8],"result":"porch"})",
      R"({"ms":3000,"call":"writePin","args":[5,true],"result":null})"}},
    {"doorbell/doorbell.py",
     {"--for=2500", "--call=bell", "4", "False"},
     "=> True\n",
     {R"({"ms":500,"call":"rpc","args":["\u0000\u0000\u0001","rang",1],"result":true})",
      R"({"ms":1200,"call":"rpc","args":["\u0000\u0000\u0001","rang",2],"result":true})",
      R"({"ms":2000,"call":"writePin","args":[3,false],"result":null})",
      R"({"ms":2500,"call":"rpc","args":["\u0000\u0000\u0001","rang",1],"result":true})"}},
    {"thermostat/thermostat.py",
     {"--for=500", "--call=status"},
     "target  210  heating  False\n=> '63dC'\n",
     {R"({"ms":100,"call":"readAdc","args":[0],"result":190})",
      R"({"ms":100,"call":"writePin","args":[12,true],"result":null})",
      R"({"ms":300,"call":"readAdc","args":[1],"result":250})",
      R"({"ms":500,"call":"writePin","args":[12,false],"result":null})"}},
    {"native/checksum.py",
     {"--for=300", "--call=pattern", "True"},
     "crc  0  native  0\n=> 0\n",
     {R"({"ms":0,"call":"call","native":true,"address":4022,"args":["hello node",0,10],"result":0})",
      R"({"ms":100,"call":"call","native":true,"address":4090,"args":[6],"result":0})",
      R"({"ms":300,"call":"call","native":true,"address":4142,"args":[[1,2,3],[4,5],true],"result":0})"}},
};

TEST(Examples, EveryExampleRunsWithItsScenario) {
  namespace fs = std::filesystem;
  // Every folder of examples/ has its scenario and its expected run here.
  std::size_t folders = 0;
  for (const auto& e : fs::directory_iterator(source_dir() / "examples")) {
    if (!e.is_directory()) continue;
    if (fs::exists(e.path() / "mesh.json")) continue;  // a network of nodes: mesh_test.cpp runs it
    ++folders;
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(fs::exists(e.path() / "scenario.json")) << name;
    // rfind at position 0 is a prefix test, and the slash belongs to the prefix, so the folder
    // "blink" matches "blink/blink.py" but not "blinker/x.py".
    EXPECT_TRUE(std::any_of(std::begin(EXAMPLES), std::end(EXAMPLES),
                            [&](const Example& x) { return std::string(x.script).rfind(name + "/", 0) == 0; }))
        << name << " has no expected run";
  }
  // Every counted folder already has an entry, so equal counts leave each entry exactly one folder
  // and no folder two entries.
  EXPECT_EQ(folders, std::size(EXAMPLES));

  // Each run's image and event log go into this directory under the script's stem, e.g. blink.kvi
  // and blink.jsonl for blink/blink.py.
  TempDir dir;
  for (const auto& ex : EXAMPLES) {
    const fs::path script = source_dir() / "examples" / ex.script;
    const fs::path image = dir / (script.stem().string() + ".kvi");
    const fs::path events = dir / (script.stem().string() + ".jsonl");
    // kvi_generator compiles the script, named by file name alone and run from its own folder,
    // into the image; ASSERT ends the whole test on a failed build.
    const auto built = run({program("kvi_generator").string(), "-c", (binary_dir() / "share/kivo/bin").string(),
                            script.filename().string(), image.string()},
                           script.parent_path());
    ASSERT_EQ(built.status, 0) << ex.script << ": " << built.err;
    std::vector<std::string> argv{program("kvi_sim").string(), image.string(),
                                  "--scenario=" + (script.parent_path() / "scenario.json").string(),
                                  "--events=" + events.string()};
    // The example's own arguments follow the fixed ones, e.g. --for=3000 and --call=get_count for
    // blink.
    argv.insert(argv.end(), ex.args.begin(), ex.args.end());
    const auto r = run(argv);
    EXPECT_EQ(r.status, 0) << ex.script << ": " << r.err;
    EXPECT_EQ(r.err, "") << ex.script;
    EXPECT_EQ(r.out, ex.out) << ex.script;
    const std::string log = read_file(events);
    std::size_t at = 0;
    for (const char* line : ex.events) {
      // Each expected line, with its newline, is searched from where the previous one was found,
      // so the lines must keep the listed order; other lines may lie between them.
      const auto found = log.find(std::string(line) + "\n", at);
      EXPECT_NE(found, std::string::npos) << ex.script << ": no event " << line << " after offset " << at;
      // After a miss the position stays, so later lines are still checked from the last match.
      if (found != std::string::npos) at = found;
    }
  }
}

}  // namespace
}  // namespace kivo::test
