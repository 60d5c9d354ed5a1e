/*
 * End-to-end tests of the kvi_sim program. Each test compiles a script with kvi_generator, or
 * builds and seals an image by hand, then runs the simulator as a child process and checks its
 * exit status, standard output, standard error and any events file. NODE_SCRIPT is shared by most
 * tests: its hooks print on the virtual clock and its exported functions serve --call. Failing
 * runs must give status 1 and exactly one line on standard error, and for images the analyser
 * rejects, the simulator's message must equal kvi_analysis's.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "analysis/image_fixture.hpp"
#include "kivo_compiler/envelope/envelope.hpp"
#include "kivo_compiler/envelope/settings.hpp"
#include "kivo_compiler/sim/scenario.hpp"
#include "support/support.hpp"

namespace kivo::test {
namespace {

using testing::HasSubstr;

// Runs the built kvi_sim binary with args after its own path, in an optional environment,
// capturing status and both streams.
RunResult sim(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv = {program("kvi_sim").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {}, env);
}

// Compiles `source` as NAME.py in `dir`; the image's path.
std::string compile(const TempDir& dir, const std::string& name, const std::string& source) {
  write_file(dir / (name + ".py"), source);
  // The generator runs inside dir with relative names, so the image takes the script's name; a
  // failed compile is reported, but the path is still returned.
  const auto r = run({program("kvi_generator").string(), name + ".py", name + ".kvi"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return (dir / (name + ".kvi")).string();
}

// Each hook prints its name and arguments, so output shows the order in which the virtual clock
// fires them. boom divides by its argument for fault tests. pair returns SETTINGS, a tuple of
// every constant kind, when a is false; me returns pair itself so a function reference gets
// printed.
const char* const NODE_SCRIPT = R"(
API('bump', 'stored', 'boom', 'pair', 'me')
count = 0
PATTERN = [1, 2]

@setHook(HOOK_STARTUP)
def start():
    print('start', getMs(), imageName())

@setHook(HOOK_100MS)
def tenth(ms):
    print('100ms', ms)

@setHook(HOOK_1S)
def second(ms):
    print('1s', ms, readPin(5), readAdc(0))

@setHook(HOOK_GPIN)
def edge(pin, level):
    print('edge', pin, level)

@setHook(HOOK_STDIN)
def got(text):
    print('stdin', text)

def bump(n):
    global count
    count += n
    print('poked', n, count)
    return count

def stored():
    saveNvParam(4, 'x')
    print(loadNvParam(3), loadNvParam(4), loadNvParam(5))

def boom(x):
    return 10 / x

SETTINGS = (1, 'a', None, b'\x01', PATTERN)

def me():
    return pair

def pair(a, b):
    if a:
        return b
    return SETTINGS
)";

TEST(KviSim, RunsHooksAndScenarioEventsOnTheVirtualClock) {
  TempDir dir;
  const std::string image = compile(dir, "node", NODE_SCRIPT);
  // Pin 5 is low, then high from 500 ms; ADC 0 reads 100, then 700 from 900 ms; NV parameter 3
  // holds 10; bump is called by RPC at 250 ms; a GPIN edge and stdin text both arrive at 300 ms.
  write_file(dir / "s.json", R"({"pins": {"5": [[0, false], [500, true]]}, "adc": {"0": [[0, 100], [900, 700]]},
    "nv": {"3": 10}, "rpc": [[250, "bump", [2]]], "gpin": [[300, 7, true]], "stdin": [[300, "hi"]]})");
  // Runs 1000 virtual ms and then calls stored, whose line and result come after all hook output.
  const auto r = sim({image, "--for=1000", "--scenario=" + (dir / "s.json").string(),
                      "--events=" + (dir / "e.jsonl").string(), "--call=stored"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The 100ms hook fires ten times up to 1000, and the 1s hook once at 1000, after that tick's
  // 100ms line, when pin 5 reads True and ADC 0 reads 700. The 300 ms inputs print before "100ms
  // 300", so at equal times scenario inputs run before the hook.
  EXPECT_EQ(r.out,
            "start 0 node\n100ms 100\n100ms 200\npoked 2 2\nedge 7 True\nstdin hi\n100ms 300\n100ms 400\n"
            "100ms 500\n100ms 600\n100ms 700\n100ms 800\n100ms 900\n100ms 1000\n1s 1000 True 700\n"
            "10 x None\n=> None\n");
  // Every input is in the log, in time order among the calls.
  EXPECT_EQ(read_file(dir / "e.jsonl"),
            "{\"ms\":0,\"input\":\"nv\",\"id\":3,\"value\":10}\n"
            "{\"ms\":0,\"input\":\"pin\",\"pin\":5,\"level\":false}\n"
            "{\"ms\":0,\"input\":\"adc\",\"channel\":0,\"reading\":100}\n"
            "{\"ms\":0,\"call\":\"getMs\",\"args\":[],\"result\":0}\n"
            "{\"ms\":0,\"call\":\"imageName\",\"args\":[],\"result\":\"node\"}\n"
            "{\"ms\":250,\"input\":\"rpc\",\"name\":\"bump\",\"args\":[2],\"result\":2}\n"
            "{\"ms\":300,\"input\":\"gpin\",\"pin\":7,\"level\":true}\n"
            "{\"ms\":300,\"input\":\"stdin\",\"text\":\"hi\"}\n"
            "{\"ms\":500,\"input\":\"pin\",\"pin\":5,\"level\":true}\n"
            "{\"ms\":900,\"input\":\"adc\",\"channel\":0,\"reading\":700}\n"
            "{\"ms\":1000,\"call\":\"readPin\",\"args\":[5],\"result\":true}\n"
            "{\"ms\":1000,\"call\":\"readAdc\",\"args\":[0],\"result\":700}\n"
            "{\"ms\":1000,\"call\":\"saveNvParam\",\"args\":[4,\"x\"],\"result\":null}\n"
            "{\"ms\":1000,\"call\":\"loadNvParam\",\"args\":[3],\"result\":10}\n"
            "{\"ms\":1000,\"call\":\"loadNvParam\",\"args\":[4],\"result\":\"x\"}\n"
            "{\"ms\":1000,\"call\":\"loadNvParam\",\"args\":[5],\"result\":null}\n");
}

// Arguments after --call are read as literals: hex ints, a negative after --, tuples, bytes and
// escaped strs. With a false first argument pair returns SETTINGS, where PATTERN prints as [1, 2];
// with a true one it returns the second argument. Results use kvi_analysis notation, so a function
// shows as a kind, offset and name.
TEST(KviSim, CallsTakeLiteralArgumentsAndPrintTheResultInTheAnalysersNotation) {
  TempDir dir;
  const std::string image = compile(dir, "node", NODE_SCRIPT);
  struct Case {
    std::vector<std::string> args;
    const char* result;
  };
  const Case cases[] = {
      {{"--call=pair", "0", "'a'"}, "=> (1, 'a', None, b'\\x01', [1, 2])"},
      {{"--call=pair", "--", "-32768", "(True, None, b'\\x02', 'it\\'s')"}, "=> (True, None, b'\\x02', \"it's\")"},
      {{"--call=pair", "0x7fff", "()"}, "=> ()"},
      {{"--call=me"}, "=> 'script-func @ 71 (pair)'"},
      {{"--call=bump", "3"}, "poked 3 3\n=> 3"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = sim(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Each run first executes the startup hook, whose line comes before the result.
    EXPECT_EQ(r.out, "start 0 node\n" + std::string(c.result) + "\n") << c.args[0];
  }
}

TEST(KviSim, FaultsAndRefusedRunsGiveOneLineAndStatusOne) {
  TempDir dir;
  const std::string image = compile(dir, "node", NODE_SCRIPT);
  write_file(dir / "unknown.json", R"({"pins": {}, "radio": []})");
  write_file(dir / "broken.json", R"({"pins": {"5": [[0, true]})");
  write_file(dir / "badtime.json", R"({"gpin": [[-1, 7, true]]})");
  write_file(dir / "badrpc.json", R"({"rpc": [[5, "nothere", []]]})");
  write_file(dir / "deep.json", R"({"rpc": [[5, "bump", )" + std::string(100000, '[') + std::string(100000, ']') + "]]}");
  // The two bytes of {} plus MAX_SCENARIO_BYTES - 1 spaces make valid JSON exactly one byte over
  // the cap.
  write_file(dir / "big.json", "{}" + std::string(sim::MAX_SCENARIO_BYTES - 1, ' '));
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // Faults name the function, the code offset and the opcode, and note that source lines need -g.
  // Too many arguments fault at offset 0 of the call, but with none passed boom runs and faults at
  // the first load of local 0. --max-steps=3 stops the startup hook, so the fault is in start, not
  // bump. /dev/zero never ends and hits the size cap.
  const Case cases[] = {
      {{"--call=boom", "0"}, "kvi_sim: fault in boom at 5 (INPLACE_DIVIDE): division by zero (compile with -g for source lines)\n"},
      {{"--call=boom", "'a'"}, "kvi_sim: fault in boom at 5 (INPLACE_DIVIDE): type mismatch: int / str (compile with -g for source lines)\n"},
      {{"--call=boom"}, "kvi_sim: fault in boom at 3 (LOAD_FAST): unbound local 0 (compile with -g for source lines)\n"},
      {{"--call=boom", "1", "2"}, "kvi_sim: fault in boom at 0 (call): wrong number of arguments\n"},
      {{"--call=nothere"}, "kvi_sim: the image exports no function nothere (it exports: boom, bump, edge, got, me, pair, second, start, stored, tenth)\n"},
      {{"--call=boom", "1+1"}, "kvi_sim: cannot read 1+1 as a literal: unexpected text after the value\n"},
      {{"--call=boom", "70000"}, "kvi_sim: cannot read 70000 as a literal: the number does not fit 16 bits (-32768 to 32767)\n"},
      {{"--call=boom", "__import__('os')"}, "kvi_sim: cannot read __import__('os') as a literal: expected an int, a text, bytes, True, False, None or a tuple\n"},
      {{"--for=10x"}, "kvi_sim: --for wants a whole number, 0 or more, not 10x\n"},
      {{"--scenario=" + (dir / "unknown.json").string()},
       "\"radio\": unknown key (known: pins, adc, nv, rpc, gpin, stdin)\n"},
      {{"--scenario=" + (dir / "broken.json").string()}, ": not valid JSON: parse error at line 1, column 26"},
      {{"--scenario=" + (dir / "badtime.json").string()},
       "\"gpin\"[0][0]: expected a time in ms (a whole number, 0 or more)\n"},
      {{"--scenario=" + (dir / "badrpc.json").string()}, "kvi_sim: the image exports no function nothere"},
      {{"--scenario=" + (dir / "absent.json").string()}, "absent.json: cannot read the scenario file\n"},
      {{"--scenario=" + (dir / "deep.json").string()},
       "deep.json: lists and objects are nested more than 64 deep\n"},
      {{"--scenario=" + (dir / "big.json").string()}, "big.json: the scenario file is larger than 8 MiB\n"},
      {{"--scenario=/dev/zero"}, "kvi_sim: /dev/zero: the scenario file is larger than 8 MiB\n"},
      {{"--max-steps=3", "--call=bump", "1"}, "kvi_sim: fault in start at 5 (LOAD_CONST): step limit exceeded (compile with -g for source lines)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = sim(args);
    // Each case must give status 1 and one newline on stderr; stdout may be empty, hold the
    // startup line, or hold just "start" when the step limit stops the hook partway through its
    // print.
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args[0];
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(r.out, testing::AnyOf("", "start 0 node\n", "start")) << c.args[0];
  }
}

// Checked by file identity before anything is opened for writing, so a link
// or another spelling of the path is caught too.
TEST(KviSim, AnEventsFileThatIsAnInputIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string image = compile(dir, "node", NODE_SCRIPT);
  // A map file beside the image is also one of the inputs protected from being the events file.
  write_file(image + ".map", "the map\n");
  write_file(dir / "s.json", R"({"nv": {"3": 1}})");
  // The hard link and the path through "." name the image in other spellings, and both are
  // reported as the image under its given path.
  std::filesystem::create_hard_link(image, dir / "link.kvi");
  const std::string scenario = (dir / "s.json").string();
  const std::string image_bytes = read_file(image);
  const std::pair<std::string, std::string> cases[] = {
      {image, "the image " + image},
      {(dir / "." / "node.kvi").string(), "the image " + image},
      {(dir / "link.kvi").string(), "the image " + image},
      {image + ".map", "the image's map file " + image + ".map"},
      {scenario, "the scenario file " + scenario},
  };
  for (const auto& [events, what] : cases) {
    const auto r = sim({image, "--for=2000", "--scenario=" + scenario, "--events=" + events});
    EXPECT_EQ(r.status, 1) << events;
    EXPECT_EQ(r.out, "") << events;
    EXPECT_EQ(r.err, "kvi_sim: the events file " + events + " is " + what + "; nothing was written\n");
  }
  EXPECT_EQ(read_file(image), image_bytes);
  EXPECT_EQ(read_file(image + ".map"), "the map\n");
  EXPECT_EQ(read_file(scenario), R"({"nv": {"3": 1}})");
  // A new events path is accepted, so the refusals come from the identity check and not from
  // --events itself.
  EXPECT_EQ(sim({image, "--events=" + (dir / "new.jsonl").string()}).status, 0);
}

TEST(KviSim, OutputThatCannotBeWrittenFailsTheRun) {
  TempDir dir;
  const std::string image = compile(dir, "node", NODE_SCRIPT);
  const std::string full = "No space left on device\n";
  struct Case {
    std::vector<std::string> args;
    std::string stdout_file;
    std::string err;
  };
  // /dev/full fails every write with no space left, so write errors surface even for --help. A
  // missing parent directory fails the events file when it is opened.
  const Case cases[] = {
      {{image, "--call=bump", "1"}, "/dev/full", "kvi_sim: cannot write standard output: " + full},
      {{image, "--events=/dev/full"}, "", "kvi_sim: cannot write the events file /dev/full: " + full},
      {{"--help"}, "/dev/full", "kvi_sim: cannot write standard output: " + full},
      {{image, "--events=" + (dir / "no" / "e.jsonl").string()}, "",
       "kvi_sim: cannot write the events file " + (dir / "no" / "e.jsonl").string() + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{program("kvi_sim").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Cases that name a stdout_file send standard output there; the others capture it.
    const auto r = c.stdout_file.empty() ? run(argv) : run_to_file(argv, c.stdout_file);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// The image goes through the analyser's decoder: every check it makes
// stops the simulator with the analyser's own message.
TEST(KviSim, ImagesThatFailTheAnalysersChecksDoNotRun) {
  TempDir dir;
  Bytes bad_crc = illustration_image();
  // The byte is changed before sealing, so the damage lies inside the sealed content.
  bad_crc[976] = 1;
  // Seals with the default key unless another is given; the first case then opens the good image
  // under a different KVI_ENCRYPT_KEY.
  auto seal = [](const Bytes& b, const std::string& key = envelope::ENCRYPT_KEY_DEFAULT) {
    const Bytes s = envelope::seal_image(b, key);
    return std::string(s.begin(), s.end());
  };
  write_file(dir / "good.kvi", seal(illustration_image()));
  write_file(dir / "crc.kvi", seal(bad_crc));
  write_file(dir / "text.kvi", "def foo():\n    return 'hello'\n");
  const std::pair<std::string, std::map<std::string, std::string>> cases[] = {
      {"good.kvi", {{"KVI_ENCRYPT_KEY", "other"}}},
      {"crc.kvi", {}},
      {"text.kvi", {}},
      {"absent.kvi", {}},
  };
  for (const auto& [file, env] : cases) {
    const std::string path = (dir / file).string();
    const auto a = run({program("kvi_analysis").string(), path}, {}, env);
    const auto r = sim({path, "--call=foo"}, env);
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_EQ(r.out, "") << file;
    EXPECT_EQ(a.status, 1) << file;
    // Whichever check fails, the simulator's stderr must match the analyser's byte for byte.
    EXPECT_EQ(r.err, a.err) << file;
  }
  // The same good image under the default key runs and returns foo's str.
  const auto ok = sim({(dir / "good.kvi").string(), "--call=foo"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "=> 'hello'\n");
}

// Code the verifier refuses never runs: not even HOOK_STARTUP. A name from
// the image with control bytes keeps the message on one line.
TEST(KviSim, ImagesThatFailTheVerifierDoNotRun) {
  // The second name holds a newline and an escape byte, which must appear as \x0a and \x1b.
  const std::vector<std::pair<std::string, std::string>> names = {{"foo", "foo"}, {"f\no\x1b", "f\\x0ao\\x1b"}};
  for (const auto& [name, shown] : names) {
    TempDir dir;
    ImageParts p;
    p.names = {name, "start"};
    p.hooks[0] = 1;  // HOOK_STARTUP runs start
    p.constants = {triple(3, 0), triple(3, 4)};
    // foo: JUMP_ABSOLUTE 64, far outside its three bytes; start: PRINT_NEWLINE, LOAD_CONST 0, RETURN_VALUE.
    p.functions = {0, 0x75, 0x00, 0x40, 0, 0x48, 0x7C, 0x00, 0x00, 0x53};
    // build_image assembles the parts, and seal_image with its default key produces a file the
    // simulator can open.
    const Bytes sealed = envelope::seal_image(build_image(p));
    write_file(dir / "bad.kvi", std::string(sealed.begin(), sealed.end()));
    const auto r = sim({(dir / "bad.kvi").string(), "--call=start"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The fault names foo at offset 0, the jump, even though --call asks for start; the empty
    // output shows start never ran.
    EXPECT_THAT(r.err, testing::StartsWith("kvi_sim: invalid node code in function " + shown +
                                           " at offset 0 (JUMP_ABSOLUTE"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Code the node could not run soundly is refused before anything executes.
TEST(KviSim, ImagesWithInvalidNodeCodeDoNotRun) {
  TempDir dir;
  ImageParts parts;
  parts.blob = {0x05, 'h', 'e', 'l', 'l', 'o'};
  parts.constants = {triple(3, 0), triple(0x42, 0)};
  parts.names = {"foo"};
  parts.functions = {0x00, 0x7C, 0x00, 0x05, 0x53};  // LOAD_CONST 5 of 2 constants
  const Bytes sealed = envelope::seal_image(build_image(parts), envelope::ENCRYPT_KEY_DEFAULT);
  write_file(dir / "bad.kvi", std::string(sealed.begin(), sealed.end()));
  const auto r = sim({(dir / "bad.kvi").string(), "--call=foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message gives the bad index and the constant count, 2 here from parts.constants.
  EXPECT_EQ(r.err,
            "kvi_sim: invalid node code in function foo at offset 0 (LOAD_CONST 5): constant index 5 "
            "is out of range (the image has 2 constants)\n");
}

// --help and --version succeed on standard output; no arguments, or an unknown option, give status
// 1, and the bare run prints usage text on stderr.
TEST(KviSim, CommandLine) {
  const auto help = sim({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("  kvi_sim [options] IMAGE --call=NAME [ARG...]\n"));
  EXPECT_THAT(help.out, HasSubstr("  --max-steps=N     instructions one hook run or call may execute [default: 1000000]\n"));
  const auto version = sim({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+.*\n"));
  const auto bare = sim({});
  EXPECT_EQ(bare.status, 1);
  EXPECT_THAT(bare.err, HasSubstr("Usage:"));
  EXPECT_EQ(sim({"a.kvi", "--bogus"}).status, 1);
}

// Byte lists written at module level are constants of the image, read-only
// on the node: equal ones may share one image entry, and still no store
// through one name shows through another. Lists made while running change.
TEST(KviSim, ConstantByteListsAreReadOnlyAndListsMadeWhileRunningChange) {
  TempDir dir;
  const std::string image = compile(dir, "lists", R"(
API('touch', 'seen', 'alias', 'fresh', 'copied')
A = [1, 2]
B = [1, 2]

def touch():
    A[0] = 9

def seen():
    return B

def alias():
    c = B
    del c[1:]

def fresh():
    c = [1, 2]
    c[0] = 9
    c += [3]
    return c

def copied():
    c = A[:]
    c[1] = 7
    print(c, A)
    return B
)");
  struct Case {
    const char* call;
    int status;
    const char* out;
    const char* err;
  };
  // touch faults at its store and alias at its delete: a local bound to B is still read-only.
  // copied prints a changed copy beside an unchanged A, and B still reads [1, 2].
  const Case cases[] = {
      {"touch", 1, "", "kvi_sim: fault in touch at 9 (STORE_SUBSCR): read-only byte list: a constant of the image cannot change (compile with -g for source lines)\n"},
      {"alias", 1, "", "kvi_sim: fault in alias at 10 (DELETE_SLICE+1): read-only byte list: a constant of the image cannot change (compile with -g for source lines)\n"},
      {"seen", 0, "=> [1, 2]\n", ""},
      {"fresh", 0, "=> [9, 2, 3]\n", ""},
      {"copied", 0, "[1, 7] [1, 2]\n=> [1, 2]\n", ""},
  };
  for (const auto& c : cases) {
    const auto r = sim({image, std::string("--call=") + c.call});
    EXPECT_EQ(r.status, c.status) << c.call;
    EXPECT_EQ(r.out, c.out) << c.call;
    EXPECT_EQ(r.err, c.err) << c.call;
  }
  // A and B are one entry of the image.
  const auto analysis = run({program("kvi_analysis").string(), image});
  // Each use reads 'blob-bytelist @ OFFSET [1, 2]'.
  const std::string head = "'blob-bytelist @ ", tail = " [1, 2]'";
  std::set<std::string> offsets;
  int constants = 0;
  // Finds each occurrence of head, takes the digits after it, and counts it only when tail follows
  // at once, collecting the offsets in a set.
  for (auto at = analysis.out.find(head); at != std::string::npos; at = analysis.out.find(head, at + 1)) {
    const auto digits = at + head.size();
    const auto end = analysis.out.find_first_not_of("0123456789", digits);
    if (end == digits || analysis.out.compare(end, tail.size(), tail) != 0) continue;
    offsets.insert(analysis.out.substr(digits, end - digits));
    ++constants;
  }
  // Two uses, A and B, but one distinct offset between them.
  EXPECT_EQ(constants, 2) << analysis.out;
  EXPECT_EQ(offsets.size(), 1u) << analysis.out;
}

// The simulator is a program of its own: no embedded interpreter. It may
// be linked whole, but stays position-independent.
TEST(KviSim, LinksNoPythonLibrary) {
  // readelf -d lists the dynamic section: PIE appears in its Flags entry, and a libpython
  // dependency would appear as a NEEDED entry.
  const auto r = run({"/usr/bin/readelf", "-d", "-W", program("kvi_sim").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Flags: PIE"));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("libpython")));
}

}  // namespace
}  // namespace kivo::test
