// kvi_sim --mesh: nodes on one clock with the radio between them
// (docs/mesh.md). One small test node, driven by each node's scenario.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "kivo_compiler/sim/mesh_file.hpp"
#include "support/support.hpp"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Scenario rpcs make it send; what arrives it prints.
const char* const NODE = R"(
sents = 0


@setHook(HOOK_STARTUP)
def init():
    print('up', ord(localAddr()[2]))


@setHook(HOOK_RPC_SENT)
def on_sent():
    global sents
    sents += 1


def at(n):
    return '\x00\x00' + chr(n)


def hello(tag):
    print('hello', tag, 'from', ord(rpcSourceAddr()[2]), 'lq', getLq(), 'at', getMs())


def send(n, name, tag):
    print('rpc', rpc(at(n), name, tag))


def cast(group, ttl, tag):
    print('cast', mcastRpc(group, ttl, 'hello', tag))


def dcast(n, ttl, tag):
    print('dcast', dmcastRpc(at(n), -1, ttl, 'hello', tag))


def setchan(c):
    setChannel(c)


def ask(n):
    rpc(at(n), 'callback', 'got', 'value', 2)


def value(k):
    return ord(localAddr()[2]) * 10 + k


def got(v):
    print('got', v, 'from', ord(rpcSourceAddr()[2]), 'at', getMs())


def report():
    print('sent', sents)


def boom():
    return 1 // 0


@setHook(HOOK_1S)
def tick(now):
    print('tick', now)
)";

// Fixture shared by the radio-model tests: NODE is compiled once per suite into node.kvi inside
// one temporary folder, and each case then writes its mesh file and scenarios there and runs
// kvi_sim on them. File names carry the case name, so every case in the suite needs a distinct
// name.
class MeshRun : public ::testing::Test {
 protected:
  // The image is built with the temporary folder as working directory, so the bare names node.py
  // and node.kvi resolve there. -c points the generator at share/kivo/bin under the build tree.
  // Every test in the suite needs this build to succeed.
  static void SetUpTestSuite() {
    // The folder is created here and deleted in TearDownTestSuite, so it and every file the cases
    // leave behind last for the whole suite.
    dir_ = new TempDir;
    write_file(*dir_ / "node.py", NODE);
    const auto built = run({program("kvi_generator").string(), "-c", (binary_dir() / "share/kivo/bin").string(),
                            "node.py", "node.kvi"},
                           dir_->path());
    ASSERT_EQ(built.status, 0) << built.err;
  }
  static void TearDownTestSuite() { delete dir_; }

  // Writes the mesh file and the scenarios it names, then runs it.
  static RunResult mesh(const std::string& name, const std::string& text,
                        const std::map<std::string, std::string>& scenarios, std::vector<std::string> args) {
    // Scenarios and the mesh file go into the same folder as node.kvi, because the mesh text names
    // images and scenarios by bare file names.
    for (const auto& [file, s] : scenarios) write_file(*dir_ / file, s);
    write_file(*dir_ / (name + ".json"), text);
    // The event log is named after the case, so events(name) can read back what this run wrote.
    std::vector<std::string> argv{program("kvi_sim").string(), "--mesh=" + (*dir_ / (name + ".json")).string(),
                                  "--events=" + (*dir_ / (name + ".jsonl")).string()};
    // Case arguments such as --for come after --mesh and --events; run gets no working directory
    // here.
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }
  // Reads the JSON-lines log left by the last run of this case name, one event per line.
  static std::string events(const std::string& name) { return read_file(*dir_ / (name + ".jsonl")); }
  static TempDir* dir_;
};
// The static member starts null and is set only by SetUpTestSuite.
TempDir* MeshRun::dir_ = nullptr;

// The number is printed with %02d, so node(3) gives "00.00.03". `more` is spliced in just before
// the closing brace, so it must begin with a comma, as in R"(, "channel": 5)".
std::string node(int n, const std::string& more = "") {
  char text[160];
  std::snprintf(text, sizeof text, R"({"address": "00.00.%02d", "image": "node.kvi"%s})", n, more.c_str());
  return text;
}
// Same layout as node(): a and b become "00.00.NN", and `more` (latency_ms, lq, loss, one_way)
// must begin with a comma.
std::string link(int a, int b, const std::string& more = "") {
  char text[160];
  std::snprintf(text, sizeof text, R"({"a": "00.00.%02d", "b": "00.00.%02d"%s})", a, b, more.c_str());
  return text;
}
// The seed is fixed at 7, so loss draws repeat from run to run. Node and link objects are joined
// with ", ". `more` lands after the links list as extra top-level keys such as "schedule". For
// example, mesh_text({node(1)}, {}) gives {"seed": 7, "nodes": [{"address": "00.00.01", "image":
// "node.kvi"}], "links": []}.
std::string mesh_text(const std::vector<std::string>& nodes, const std::vector<std::string>& links,
                      const std::string& more = "") {
  std::string t = R"({"seed": 7, "nodes": [)";
  for (std::size_t i = 0; i < nodes.size(); ++i) t += (i ? ", " : "") + nodes[i];
  t += R"(], "links": [)";
  for (std::size_t i = 0; i < links.size(); ++i) t += (i ? ", " : "") + links[i];
  return t + "]" + more + "}";
}
// Wraps comma-separated [ms, function, [args]] entries into a scenario. For example,
// calls(R"([100, "report", []])") gives {"rpc": [[100, "report", []]]}, so the node calls report()
// at 100 ms.
std::string calls(const std::string& rpcs) { return R"({"rpc": [)" + rpcs + "]}"; }

// One mesh run of RadioModel together with everything it must print and log.
struct Case {
  // Names the case's .json and .jsonl files and labels each failure message.
  const char* name;
  std::string mesh;
  // Scenario file name to contents; each entry is written before the run.
  std::map<std::string, std::string> scenarios;
  std::vector<std::string> args;
  const char* out;                  // after the start-up lines
  std::vector<const char*> events;  // lines the event log holds, in order
  // The exit status kvi_sim must return; the fault cases expect 1.
  int status = 0;
  const char* start = nullptr;  // the start-up lines, when not every node's
};

// What every node prints at start-up.
std::string ups(const std::string& mesh) {
  // Builds the start-up lines from the number of "address" keys in the mesh text, not from the
  // addresses themselves. The n-th node found gets "00.00.0n| up n", so the nodes must be listed
  // as 1, 2, 3… with single digits. Link objects use "a" and "b", so they are not counted. Three
  // nodes give three lines, ending with "00.00.03| up 3".
  std::string out;
  int n = 0;
  // The next search starts one past the last match, so each key is counted once.
  for (auto at = mesh.find("\"address\""); at != std::string::npos; at = mesh.find("\"address\"", at + 1)) {
    ++n;
    out += "00.00.0" + std::to_string(n) + "| up " + std::to_string(n) + "\n";
  }
  return out;
}

// Each case runs a whole mesh. Stdout must match exactly, stderr must be empty unless the case
// faults, and the listed event lines must appear in the log in the given order.
TEST_F(MeshRun, RadioModel) {
  // Worked timings the cases expect. In delivery, latencies 5 and 7 add up, so the send at 100
  // arrives at 112 with the last hop's lq of 60. Links without latency_ms take 1 ms per hop (ttl:
  // 101 and 102, while ttl 2 never reaches node 4). In route, 1→2→4 is taken at 110 although 1→3→4
  // would be quicker. In link_down, the send at 200 detours 1→3→2 and arrives at 202 after 2 hops,
  // and the direct path is back at 301. In channels, node 3's network_id 9 keeps it from hearing
  // the cast.
  const std::vector<Case> cases = {
      {"delivery",  // latency adds up per hop; source and lq at the receiver; HOOK_RPC_SENT
       mesh_text({node(1, R"(, "scenario": "delivery1.json")"), node(2), node(3)},
                 {link(1, 2, R"(, "latency_ms": 5, "lq": 40)"), link(2, 3, R"(, "latency_ms": 7, "lq": 60)")}),
       {{"delivery1.json", calls(R"([100, "send", [3, "hello", "a"]], [150, "report", []])")}},
       {"--for=200"},
       "00.00.01| rpc True\n00.00.03| hello a from 1 lq 60 at 112\n00.00.01| sent 1\n",
       {R"({"ms":100,"node":"00.00.01","packet":"sent","id":1,"call":"rpc","from":"00.00.01","to":"00.00.03","name":"hello","args":["a"]})",
        R"({"ms":100,"node":"00.00.01","call":"rpc","args":["\u0000\u0000\u0003","hello","a"],"result":true})",
        R"({"ms":112,"node":"00.00.03","packet":"delivered","id":1,"name":"hello","from":"00.00.01","hops":2,"lq":60})"}},
      {"loss",
       mesh_text({node(1, R"(, "scenario": "loss1.json")"), node(2), node(3)}, {link(1, 2, R"(, "loss": 1)")}),
       {{"loss1.json", calls(R"([100, "send", [2, "hello", "a"]])")}},
       {"--for=200"},
       "00.00.01| rpc True\n",
       {R"({"ms":100,"node":"00.00.01","packet":"lost","id":1,"name":"hello","hop_to":"00.00.02"})"}},
      {"route",  // fewest hops, then the lowest neighbour, whatever the latency
       mesh_text({node(1, R"(, "scenario": "route1.json")"), node(2), node(3), node(4)},
                 {link(1, 2, R"(, "latency_ms": 5)"), link(2, 4, R"(, "latency_ms": 5)"), link(1, 3), link(3, 4),
                  link(4, 1, R"(, "one_way": true)")}),
       {{"route1.json", calls(R"([100, "send", [4, "hello", "a"]], [200, "report", []])")}},
       {"--for=300"},
       "00.00.01| rpc True\n00.00.04| hello a from 1 lq 0 at 110\n00.00.01| sent 1\n",
       {}},
      {"ttl",
       mesh_text({node(1, R"(, "scenario": "ttl1.json")"), node(2), node(3), node(4)},
                 {link(1, 2), link(2, 3), link(3, 4)}),
       {{"ttl1.json", calls(R"([100, "cast", [-1, 2, "x"]])")}},
       {"--for=200"},
       "00.00.01| cast True\n00.00.02| hello x from 1 lq 0 at 101\n00.00.03| hello x from 1 lq 0 at 102\n",
       {}},
      {"groups",  // a node outside the group relays what it does not take
       mesh_text({node(1, R"(, "scenario": "groups1.json")"), node(2, R"(, "groups": 2)"), node(3, R"(, "groups": 5)")},
                 {link(1, 2), link(2, 3)}),
       {{"groups1.json", calls(R"([100, "cast", [1, 3, "g"]])")}},
       {"--for=200"},
       "00.00.01| cast True\n00.00.03| hello g from 1 lq 0 at 102\n",
       {R"({"ms":101,"node":"00.00.02","packet":"dropped","id":1,"name":"hello","reason":"not in group"})"}},
      {"dmcast",
       mesh_text({node(1, R"(, "scenario": "dmcast1.json")"), node(2), node(3)}, {link(1, 2), link(2, 3)}),
       {{"dmcast1.json", calls(R"([100, "dcast", [3, 2, "d"]])")}},
       {"--for=200"},
       "00.00.01| dcast True\n00.00.03| hello d from 1 lq 0 at 102\n",
       {R"({"ms":101,"node":"00.00.02","packet":"dropped","id":1,"name":"hello","reason":"not addressed"})"}},
      {"channels",  // heard only on one channel and network id; setChannel counts for later packets
       mesh_text({node(1, R"(, "scenario": "channels1.json")"), node(2, R"(, "channel": 5)"),
                  node(3, R"(, "channel": 5, "network_id": 9)")},
                 {link(1, 2), link(1, 3)}),
       {{"channels1.json", calls(R"([100, "send", [2, "hello", "a"]], [200, "setchan", [5]],)"
                                 R"([300, "send", [2, "hello", "b"]], [400, "cast", [-1, 1, "c"]])")}},
       {"--for=500"},
       "00.00.01| rpc True\n00.00.01| rpc True\n00.00.02| hello b from 1 lq 0 at 301\n00.00.01| cast True\n"
       "00.00.02| hello c from 1 lq 0 at 401\n",
       {R"({"ms":100,"node":"00.00.01","packet":"dropped","id":1,"name":"hello","reason":"no route"})"}},
      {"link_down",
       mesh_text({node(1, R"(, "scenario": "down1.json")"), node(2), node(3)}, {link(1, 2), link(1, 3), link(3, 2)},
                 R"(, "schedule": [{"ms": 150, "link_down": ["00.00.02", "00.00.01"]},)"
                 R"( {"ms": 250, "link_up": ["00.00.01", "00.00.02"]}])"),
       {{"down1.json", calls(R"([100, "send", [2, "hello", 1]], [200, "send", [2, "hello", 2]],)"
                             R"([300, "send", [2, "hello", 3]])")}},
       {"--for=400"},
       "00.00.01| rpc True\n00.00.02| hello 1 from 1 lq 0 at 101\n00.00.01| rpc True\n"
       "00.00.02| hello 2 from 1 lq 0 at 202\n00.00.01| rpc True\n00.00.02| hello 3 from 1 lq 0 at 301\n",
       {R"({"ms":150,"mesh":"link_down","link":["00.00.02","00.00.01"]})",
        R"({"ms":202,"node":"00.00.02","packet":"delivered","id":2,"name":"hello","from":"00.00.01","hops":2,"lq":0})"}},
      {"reboot",  // a rebooted node starts afresh; one powered off takes nothing, from 0 ms on too
       mesh_text({node(1, R"(, "scenario": "reboot1.json")"), node(2, R"(, "scenario": "reboot2.json")"), node(3)},
                 {link(1, 2)},
                 R"(, "schedule": [{"ms": 500, "reboot": "00.00.02"}, {"ms": 700, "power_off": "00.00.02"},)"
                 R"( {"ms": 900, "power_on": "00.00.02"}, {"ms": 0, "power_off": "00.00.03"}])"),
       {{"reboot1.json", calls(R"([800, "send", [2, "hello", "z"]])")},
        {"reboot2.json", calls(R"([100, "send", [1, "hello", "a"]], [200, "report", []], [600, "report", []])")}},
       {"--for=950"},
       "00.00.02| rpc True\n00.00.01| hello a from 2 lq 0 at 101\n00.00.02| sent 1\n00.00.02| up 2\n"
       "00.00.02| sent 0\n00.00.01| rpc True\n00.00.02| up 2\n",
       {R"({"ms":500,"node":"00.00.02","mesh":"reboot"})",
        R"({"ms":800,"node":"00.00.01","packet":"dropped","id":2,"name":"hello","reason":"no route"})",
        R"({"ms":900,"node":"00.00.02","mesh":"power_on"})"},
       0,
       "00.00.01| up 1\n00.00.02| up 2\n"},
      {"limits",  // the payload limit (100 bytes: 'hello' 6, a text of n 2 + n); an unreachable node; no such function
       mesh_text({node(1, R"(, "scenario": "limits1.json")"), node(2), node(3)}, {link(1, 2)}),
       {{"limits1.json", calls("[100, \"send\", [9, \"hello\", \"" + std::string(92, 'x') +
                               "\"]], [101, \"send\", [9, \"hello\", \"" + std::string(93, 'x') +
                               "\"]], [102, \"send\", [2, \"nosuch\", 1]], [103, \"send\", [1, \"hello\", \"me\"]]")}},
       {"--for=200"},
       "00.00.01| rpc True\n00.00.01| rpc False\n00.00.01| rpc True\n00.00.01| rpc True\n"
       "00.00.01| hello me from 1 lq 0 at 103\n",
       {R"({"ms":100,"node":"00.00.01","packet":"dropped","id":1,"name":"hello","reason":"no route"})",
        R"({"ms":103,"node":"00.00.02","packet":"dropped","id":2,"name":"nosuch","reason":"not exported"})"}},
      {"callback",  // the remote function's result comes back to the caller's function
       mesh_text({node(1, R"(, "scenario": "callback1.json")"), node(2), node(3)},
                 {link(1, 2, R"(, "latency_ms": 3)")}),
       {{"callback1.json", calls(R"([100, "ask", [2]])")}},
       {"--for=200"},
       "00.00.01| got 22 from 2 at 106\n",
       {}},
      {"fault",  // the others run on; the status tells
       mesh_text({node(1), node(2, R"(, "scenario": "fault2.json")"), node(3)}, {}),
       {{"fault2.json", calls(R"([1500, "boom", []])")}},
       {"--for=2000"},
       "00.00.01| tick 1000\n00.00.02| tick 1000\n00.00.03| tick 1000\n00.00.01| tick 2000\n00.00.03| tick 2000\n",
       {R"({"ms":1500,"node":"00.00.02","fault":)"},
       1},
      {"stop_on_fault",
       mesh_text({node(1), node(2, R"(, "scenario": "fault2.json")"), node(3)}, {}),
       {},
       {"--for=2000", "--stop-on-fault"},
       "00.00.01| tick 1000\n00.00.02| tick 1000\n00.00.03| tick 1000\n",
       {},
       1},
  };
  // The cases run in list order and share the folder. This matters for stop_on_fault: its scenario
  // map is empty, yet node 2 still reads fault2.json, which the fault case wrote before it.
  for (const auto& c : cases) {
    // Each case's scenario files are written before its mesh file, then kvi_sim runs with the
    // case's arguments.
    const auto r = mesh(c.name, c.mesh, c.scenarios, c.args);
    // Cases that expect a fault must exit with 1 even though the other nodes ran on.
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    // More expected numbers. In limits, 'hello' costs 6 bytes and a text of n costs 2 + n, so 92
    // x's make exactly 100 and go out, while 93 make 101 and rpc returns False. In callback, node
    // 2 answers 2*10+2 = 22, which arrives 3 + 3 ms later at 106. reboot supplies its own start
    // lines, because node 3 is off from 0 ms and never prints "up 3".
    EXPECT_EQ(r.out, (c.start ? c.start : ups(c.mesh)) + c.out) << c.name;
    // Every status-1 case in this list faults on node 2 in boom, so a single message check covers
    // them all.
    if (c.status) EXPECT_THAT(r.err, HasSubstr("kvi_sim: 00.00.02: fault in boom at ")) << c.name;
    else EXPECT_EQ(r.err, "") << c.name;
    // The log is read after the run has ended, so it holds every event of that case.
    const std::string log = events(c.name);
    std::size_t at = 0;
    // Each expected line is searched for from the offset of the previous match, which makes the
    // listed order binding. A line may be a prefix of an event, as in the fault case.
    for (const char* line : c.events) {
      const auto found = log.find(std::string(line), at);
      EXPECT_NE(found, std::string::npos) << c.name << ": no event " << line << " after offset " << at << "\n" << log;
      // The offset moves to the start of the match, not past it. On a miss it stays put, so the
      // later lines are still checked from the last one found.
      if (found != std::string::npos) at = found;
    }
  }
}

// The example network under loss: the gateway's answers count and average
// the sensors' readings (20 and 30) that came through, and a run is the same
// byte for byte with the same seed.
TEST(MeshExample, GatewayAnswersFromTheReadingsThatArrive) {
  // Builds the example's sensor, relay and gateway scripts from their source folder into the
  // temporary folder, then runs the example mesh three times.
  TempDir dir;
  const fs::path folder = source_dir() / "examples" / "mesh";
  // Each script is compiled with examples/mesh as the working directory, so the .py names resolve
  // there while the .kvi output goes to the temporary folder.
  for (const char* script : {"sensor", "relay", "gateway"}) {
    const auto built = run({program("kvi_generator").string(), "-c", (binary_dir() / "share/kivo/bin").string(),
                            std::string(script) + ".py", (dir / (std::string(script) + ".kvi")).string()},
                           folder);
    ASSERT_EQ(built.status, 0) << script << ": " << built.err;
  }
  // The example's mesh file is copied into the temporary folder, next to the images just built.
  fs::copy_file(folder / "mesh.json", dir / "mesh.json");
  // Each run lasts 20000 ms with the given seed and writes to its own events file, so the runs can
  // be compared.
  auto run_once = [&](const std::string& seed, const std::string& events) {
    return run({program("kvi_sim").string(), "--mesh=" + (dir / "mesh.json").string(), "--for=20000",
                "--seed=" + seed, "--events=" + (dir / events).string()});
  };
  // Seed 7 twice must give identical stdout and an identical event log, and seed 8 must give a
  // different log, so the seed is what drives loss.
  const auto first = run_once("7", "a.jsonl");
  ASSERT_EQ(first.status, 0) << first.err;
  const auto again = run_once("7", "b.jsonl");
  const auto other = run_once("8", "c.jsonl");
  EXPECT_EQ(first.out, again.out);
  EXPECT_EQ(read_file(dir / "a.jsonl"), read_file(dir / "b.jsonl"));
  EXPECT_NE(read_file(dir / "a.jsonl"), read_file(dir / "c.jsonl"));

  // Each answer gives the count of readings delivered to the gateway by
  // then, some lost on the way, and their mean.
  const std::string log = read_file(dir / "a.jsonl");
  // At least one loss is required, so that matching the gateway's count against the deliveries
  // really tests something.
  EXPECT_THAT(log, HasSubstr(R"("packet":"lost")"));
  // Deliveries at node 00.00.04, the node whose rpc answers are checked below.
  const std::string delivered = R"("node":"00.00.04","packet":"delivered",)";
  const std::string answer = R"("node":"00.00.04","call":"rpc","args":["\u0000\u0000\u000)";
  // readings counts report packets delivered to node 4 so far, sent counts every report packet
  // sent, and answers counts the gateway's answers.
  int readings = 0, sent = 0, answers = 0;
  std::size_t start = 0;
  // Walks the log line by line in time order; a final line without a trailing newline is not
  // visited.
  for (std::size_t end = log.find('\n'); end != std::string::npos; start = end + 1, end = log.find('\n', start)) {
    const std::string line = log.substr(start, end - start);
    if (line.find(R"("packet":"sent")") != std::string::npos && line.find(R"("name":"report")") != std::string::npos)
      ++sent;
    if (line.find(delivered) != std::string::npos && line.find(R"("name":"report")") != std::string::npos)
      ++readings;
    if (const auto at = line.find(answer); at != std::string::npos) {
      int count = -1, mean = -1;
      // The format's leading \" matches the quote that closes the address. Both numbers must
      // parse, and the ASSERT ends the test on the first line where they do not.
      ASSERT_EQ(std::sscanf(line.c_str() + at + answer.size() + 1, "\",\"answer\",%d,%d", &count, &mean), 2) << line;
      // The log is in time order, so each answer's count must equal the deliveries seen up to that
      // line. The mean of readings of 20 and 30 lies between the two.
      EXPECT_EQ(count, readings) << line;
      EXPECT_GE(mean, 20) << line;
      EXPECT_LE(mean, 30) << line;
      ++answers;
    }
  }
  // At least three answers, some readings delivered and fewer delivered than sent: loss must be
  // real but not total.
  EXPECT_GE(answers, 3) << log;
  EXPECT_GT(readings, 0);
  EXPECT_LT(readings, sent);
  EXPECT_THAT(first.out, HasSubstr("gateway heard "));
}

// A node script compiled with -g: a fault in its timer hook (once armed) or
// in a function an rpc runs; the line numbers below are this text's.
const char* const DEBUGGED = R"(armed = False


@setHook(HOOK_STARTUP)
def init():
    print('up')


@setHook(HOOK_1S)
def tick(now):
    print('tick', now)
    if armed:
        word = now + 'x'


def arm():
    global armed
    armed = True


def send(n, name, arg):
    rpc('\x00\x00' + chr(n), name, arg)


def divide(n):
    return 100 // n
)";

class MeshDebug : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    write_file(*dir_ / "dbg.py", DEBUGGED);
    write_file(*dir_ / "other.py", "@setHook(HOOK_1S)\ndef beat(now):\n    print('beat')\n");
    // The tuple lists script, output image and whether to compile with -g.
    for (const auto& [script, image, debug] : {std::tuple{"dbg.py", "dbg.kvi", true}, {"dbg.py", "plain.kvi", false},
                                               {"other.py", "other.kvi", true}, {"dbg.py", "stale.kvi", false}}) {
      std::vector<std::string> argv{program("kvi_generator").string(), script, image};
      // -g goes right after the program name, before the script.
      if (debug) argv.insert(argv.begin() + 1, "-g");
      const auto built = run(argv, dir_->path());
      ASSERT_EQ(built.status, 0) << built.err;
    }
    // Debug information of another image beside this one.
    fs::copy_file(*dir_ / "other.kvi.dbg", *dir_ / "stale.kvi.dbg");
  }
  static void TearDownTestSuite() { delete dir_; }

  // No events file here. The program and --mesh are put in front of the case arguments, and the
  // run starts in the system temp directory, so source lookup cannot rely on the working
  // directory.
  static RunResult mesh(const std::string& name, const std::string& text, std::vector<std::string> args) {
    write_file(*dir_ / (name + ".json"), text);
    args.insert(args.begin(), {program("kvi_sim").string(), "--mesh=" + (*dir_ / (name + ".json")).string()});
    // Sources are found beside the .dbg file, wherever kvi_sim runs.
    return run(args, fs::temp_directory_path());
  }
  static TempDir* dir_;
};
TempDir* MeshDebug::dir_ = nullptr;

// The address is built as "00.00.0" + n, so only single-digit n give a valid address.
std::string debug_node(int n, const char* image, const std::string& more = "") {
  return R"({"address": "00.00.0)" + std::to_string(n) + R"(", "image": ")" + image + "\"" + more + "}";
}

// Node 2 faults in every case, while nodes 1 and 3 must keep ticking until 3000.
TEST_F(MeshDebug, AFaultIsATracebackOfItsNodeAndTheOthersRunOn) {
  const std::string armed = R"(, "scenario": "arm.json")";
  write_file(*dir_ / "arm.json", calls(R"([1500, "arm", []])"));
  write_file(*dir_ / "divide.json", calls(R"([1500, "send", [2, "divide", 0]])"));
  const struct {
    const char* name;
    std::string mesh;
    std::vector<std::string> args;
    std::vector<std::string> err;  // in order; "!TEXT": TEXT nowhere
  } cases[] = {
      {"hook", mesh_text({debug_node(1, "dbg.kvi"), debug_node(2, "dbg.kvi", armed), debug_node(3, "other.kvi")}, {}),
       {},
       {"00.00.02| Traceback (node call stack):\n"
        "00.00.02|   File \"dbg.py\", line 13, in tick\n"
        "00.00.02|     word = now + 'x'\n"
        "kvi_sim: 00.00.02: fault: type mismatch: int + str (",
        "00.00.02|   locals of tick: now = 2000\n"}},
      {"rpc",  // the function a packet runs, and FILE:LINE in the trace of each node
       mesh_text({debug_node(1, "dbg.kvi", R"(, "scenario": "divide.json")"), debug_node(2, "dbg.kvi"),
                  debug_node(3, "other.kvi")},
                 {link(1, 2)}),
       {"--trace"},
       {"dbg.py:6: init ", "other.py:3: beat ", "dbg.py:26: divide ",
        "00.00.02| Traceback (node call stack):\n"
        "00.00.02|   File \"dbg.py\", line 26, in divide\n"
        "00.00.02|     return 100 // n\n"
        "kvi_sim: 00.00.02: fault: division by zero (",
        "00.00.02|   locals of divide: n = 0\n"}},
      {"without debug information",
       mesh_text({debug_node(1, "dbg.kvi"), debug_node(2, "plain.kvi", armed), debug_node(3, "other.kvi")}, {}),
       {},
       {"kvi_sim: 00.00.02: fault in tick at ", "type mismatch: int + str (compile with -g for source lines)\n",
        "!Traceback"}},
      {"another image's debug information",
       mesh_text({debug_node(1, "dbg.kvi"), debug_node(2, "stale.kvi", armed), debug_node(3, "stale.kvi")}, {}),
       {},
       {"kvi_sim: warning: 00.00.02, 00.00.03: " + (*dir_ / "stale.kvi.dbg").string() + " describes an image with CRC ",
        "; ignoring it\n", "kvi_sim: 00.00.02: fault in tick at ", "(compile with -g for source lines)\n",
        "!Traceback"}},
  };
  // --for=3000 is appended to each case's arguments. Every case expects status 1 because node 2
  // always faults.
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back("--for=3000");
    const auto r = mesh(c.name, c.mesh, args);
    EXPECT_EQ(r.status, 1) << c.name;
    // Node 2 stopped at its fault, the others ran on.
    EXPECT_THAT(r.out, HasSubstr("00.00.01| tick 3000\n")) << c.name;
    EXPECT_THAT(r.out, Not(HasSubstr("00.00.02| tick 3000"))) << c.name;
    std::size_t at = 0;
    // Ordinary parts must appear in order, each searched for after the end of the previous match.
    // Parts starting with '!' must appear nowhere in stderr.
    for (const auto& part : c.err) {
      if (part[0] == '!') {
        EXPECT_THAT(r.err, Not(HasSubstr(part.substr(1)))) << c.name;
        continue;
      }
      const auto found = r.err.find(part, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": no " << part << " after offset " << at << " in\n"
                                          << r.err.substr(0, 4000);
      // Unlike RadioModel, the offset moves past the whole match, so two equal parts need two
      // occurrences.
      if (found != std::string::npos) at = found + part.size();
    }
  }
}

// One tracefile over every node's image, a record per script; the counts of an image several
// nodes run add up, over a reboot too.
TEST_F(MeshDebug, CoverageCoversEveryNodesImages) {
  // Nodes 1 and 2 run dbg.kvi and node 3 runs other.kvi; node 2 reboots at 1500.
  const std::string info = (*dir_ / "mesh.info").string();
  const auto r = mesh("coverage",
                      mesh_text({debug_node(1, "dbg.kvi"), debug_node(2, "dbg.kvi"), debug_node(3, "other.kvi")}, {},
                                R"(, "schedule": [{"ms": 1500, "reboot": "00.00.02"}])"),
                      {"--for=3000", "--coverage=" + info});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(info);
  // Ticks at 1, 2 and 3 s on both nodes; start-ups at 0 on both and at the reboot.
  for (const char* line : {"FNDA:6,tick\n", "FNDA:3,init\n", "FNDA:0,divide\n", "DA:6,3\n", "DA:11,6\n", "DA:12,6\n",
                           "DA:13,0\n", "DA:26,0\n"})
    EXPECT_THAT(text, HasSubstr(line)) << text;
  const std::string dbg = "SF:" + (*dir_ / "dbg.py").string() + "\n";
  // find equal to rfind means the dbg.py SF line appears at most once, even though two nodes run
  // its image.
  EXPECT_EQ(text.find(dbg), text.rfind(dbg)) << "one record per script\n" << text;
  EXPECT_THAT(text, HasSubstr("SF:" + (*dir_ / "other.py").string() + "\nFN:1,beat\nFNDA:3,beat\n"));

  // Every node's image needs its debug information; nothing runs without.
  const std::string lacking = (*dir_ / "lacking.info").string();
  // plain.kvi has no debug information, so the run is refused before any node starts. There is no
  // stdout and no tracefile.
  const auto refused = mesh("lacking", mesh_text({debug_node(1, "dbg.kvi"), debug_node(2, "plain.kvi")}, {}),
                            {"--for=3000", "--coverage=" + lacking});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("00.00.02: --coverage needs the debug information of every node's image"));
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(fs::exists(lacking));
}

// A node whose image or scenario is bad stops the run before it starts, by
// node and key, and leaves no events file.
TEST_F(MeshRun, BadNodeFilesAreNamed) {
  // An empty image file and a scenario that calls a function the image does not export, one per
  // case.
  write_file(*dir_ / "empty.kvi", "");
  write_file(*dir_ / "typo.json", R"({"rpc": [[5, "nosuch", []]]})");
  const struct {
    const char* name;
    std::string mesh;
    const char* message;
  } cases[] = {
      {"bad_image", mesh_text({node(1), R"({"address": "00.00.02", "image": "empty.kvi"})"}, {}),
       R"(bad_image.json: nodes[1] (00.00.02): "image": )"},
      {"bad_scenario", mesh_text({node(1, R"(, "scenario": "typo.json")")}, {}),
       "bad_scenario.json: 00.00.01: the image exports no function nosuch"},
  };
  for (const auto& c : cases) {
    // No scenario files are written here; typo.json is already in the folder.
    const auto r = mesh(c.name, c.mesh, {}, {"--for=10"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
    // The event log would be named after the case, so its absence shows that the run never began.
    EXPECT_FALSE(fs::exists(*dir_ / (std::string(c.name) + ".jsonl"))) << c.name;
  }
}

// A mesh text paired with a substring its MeshError message must contain.
struct BadMesh {
  std::string text;
  const char* message;
};

// Only parse_mesh is exercised. It gets the text, the file name used in messages, and the folder
// that image names are looked up in. a.kvi exists there, so each case reports only the one error
// it sets up.
TEST(MeshFile, MessagesNameTheKeyAndTheNode) {
  TempDir dir;
  write_file(dir / "a.kvi", "");
  const std::string A = R"({"address": "00.00.01", "image": "a.kvi"})";
  const BadMesh cases[] = {
      {R"({"nodes": [{"address": "00.00.01", "image": "a.kvi"}, {"address": "00.00.02", "image": "gw.kvi"}]})",
       R"(m.json: nodes[1] (00.00.02): "image": no such file 'gw.kvi')"},
      {R"({"nodes": [{"address": "0.0.1", "image": "a.kvi"}]})",
       R"(m.json: nodes[0]: "address": expected an address of 3 hex bytes such as "00.00.01", not "0.0.1")"},
      {R"({"nodes": [)" + A + ", " + A + "]}",
       R"(m.json: nodes[1] (00.00.01): "address": nodes[0] has that address too)"},
      {R"({"nodes": [{"address": "00.00.01", "image": "a.kvi", "chanel": 3}]})",
       R"(m.json: nodes[0] (00.00.01): "chanel": unknown key (known: address, image, scenario, nv, channel, network_id, groups, position))"},
      {R"({"nodes": [{"address": "00.00.01", "image": "a.kvi", "nv": {"5": 70000}}]})",
       R"(m.json: nodes[0] (00.00.01): "nv"."5": a number must fit 16 bits)"},
      {R"({"nodes": [)" + A + R"(], "links": [{"a": "00.00.01", "b": "00.00.09"}]})",
       R"(m.json: links[0]: "b": no node 00.00.09)"},
      {R"({"nodes": [)" + A + R"(], "links": [{"a": "00.00.01", "b": "00.00.01"}]})",
       R"(m.json: links[0]: a link needs two different nodes)"},
      {R"({"nodes": [{"address": "00.00.01", "image": "a.kvi"}, {"address": "00.00.02", "image": "a.kvi"}],)"
       R"( "links": [{"a": "00.00.01", "b": "00.00.02", "loss": 1.5}]})",
       R"(m.json: links[0]: "loss": expected a probability from 0 to 1, not 1.5)"},
      {R"({"nodes": [{"address": "00.00.01", "image": "a.kvi"}, {"address": "00.00.02", "image": "a.kvi"}],)"
       R"( "links": [{"a": "00.00.01", "b": "00.00.02"}, {"a": "00.00.02", "b": "00.00.01", "one_way": true}]})",
       R"(m.json: links[1]: a link from 00.00.02 to 00.00.01 is given twice)"},
      {R"({"nodes": [)" + A + R"(], "range": {"distance": 5}})",
       R"(m.json: nodes[0] (00.00.01): "position" is missing ("range" places every node))"},
      {R"({"nodes": [)" + A + R"(], "schedule": [{"ms": 5, "reboot": "00.00.04"}]})",
       R"(m.json: schedule[0]: "reboot": no node 00.00.04)"},
      {R"({"nodes": [)" + A + R"(], "schedule": [{"ms": 5, "link_down": ["00.00.01", "00.00.01"]}]})",
       R"(m.json: schedule[0]: "link_down": no link between 00.00.01 and 00.00.01)"},
      {R"({"nodes": []})", R"(m.json: "nodes": expected a list of at least one node)"},
      {R"({"nodes": [], "sed": 1})", R"(m.json: "sed": unknown key (known: seed, nodes, links, range, schedule))"},
  };
  for (const auto& c : cases) {
    try {
      // Returning normally is a test failure; each case must throw MeshError, and any other
      // exception type leaves the test.
      sim::parse_mesh(c.text, "m.json", dir.path().string());
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const sim::MeshError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.text;
    }
  }
}

// The range model links the nodes within reach both ways, with the link
// quality growing with distance; an explicit link replaces it.
TEST(MeshFile, RangeLinksNodesWithinReach) {
  // Range 10 with 3 ms latency. Node 1 at (0,0) and node 2 at (6,8) are 10 apart, giving lq 100.
  // Nodes 2 and 3 are √(36+6.25) = 6.5 apart, giving lq 65. Nodes 1 and 3 are 10.5 apart, beyond
  // reach, so the explicit one-way 3→1 link (9 ms, lq 0) is the only link between them.
  TempDir dir;
  write_file(dir / "a.kvi", "");
  const auto m = sim::parse_mesh(
      R"({"range": {"distance": 10, "latency_ms": 3}, "nodes": [)"
      R"({"address": "00.00.01", "image": "a.kvi", "position": [0, 0]},)"
      R"({"address": "00.00.02", "image": "a.kvi", "position": [6, 8]},)"
      R"({"address": "00.00.03", "image": "a.kvi", "position": [0, 10.5]}],)"
      R"("links": [{"a": "00.00.03", "b": "00.00.01", "latency_ms": 9, "one_way": true}]})",
      "m.json", dir.path().string());
  // Each link is rendered as "A>B latency lq". ElementsAre also fixes the order, which is by
  // source and then by destination.
  std::vector<std::string> links;
  for (const auto& l : m.links)
    links.push_back(sim::address_text(l.a) + ">" + sim::address_text(l.b) + " " + std::to_string(l.latency_ms) +
                    " " + std::to_string(l.lq));
  EXPECT_THAT(links, ::testing::ElementsAre("00.00.01>00.00.02 3 100", "00.00.02>00.00.01 3 100",
                                            "00.00.02>00.00.03 3 65", "00.00.03>00.00.01 9 0",
                                            "00.00.03>00.00.02 3 65"));
}

}  // namespace
}  // namespace kivo::test
