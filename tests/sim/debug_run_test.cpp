// kvi_sim with an image's debug information: tracebacks in the script's
// terms, FILE:LINE in traces, line coverage; and without it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/support.hpp"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

const char* const SCRIPT = R"(API('outer')


@setHook(HOOK_1S)
def tick(ms):
    label = 'x'
    return ms + label


def inner(n, word):
    total = n * 2
    return total + word


def outer(word):
    return inner(3, word)
)";

// Compiles `source` as NAME.py in `dir` (with -g when `debug`); the image's path.
std::string compile(const TempDir& dir, const std::string& name, const std::string& source, bool debug) {
  write_file(dir / (name + ".py"), source);
  std::vector<std::string> argv{program("kvi_generator").string(), name + ".py", name + ".kvi"};
  if (debug) argv.insert(argv.begin() + 1, "-g");
  const auto r = run(argv, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return (dir / (name + ".kvi")).string();
}

RunResult sim(std::vector<std::string> args, const fs::path& cwd = {}) {
  args.insert(args.begin(), program("kvi_sim").string());
  return run(args, cwd);
}

TEST(DebugRun, FaultsWithAndWithoutDebugInformation) {
  TempDir dir;
  const std::string image = compile(dir, "debugged", SCRIPT, true);
  const std::string plain = compile(dir, "plain", SCRIPT, false);
  // Another image's information: same names, other code.
  compile(dir, "other", std::string(SCRIPT) + "\n\ndef more():\n    return 1\n", true);
  write_file(dir / "broken.dbg", "{");
  const std::string other = (dir / "other.kvi.dbg").string();
  const std::string hint = " (compile with -g for source lines)\n";
  const std::string old_inner = "kvi_sim: fault in ANONYMOUS @ 0 at 12 (INPLACE_ADD): type mismatch: int + str" + hint;

  struct Case {
    const char* what;
    std::string image;
    std::vector<std::string> args;
    std::string err;  // all of it; "~" before a part the rest must hold
  };
  const Case cases[] = {
      {"a nested call into a function that is not exported", image, {"--call=outer", "'w'"},
       "Traceback (node call stack):\n"
       "  File \"debugged.py\", line 16, in outer\n"
       "    return inner(3, word)\n"
       "  File \"debugged.py\", line 12, in inner\n"
       "    return total + word\n"
       "kvi_sim: fault: type mismatch: int + str (INPLACE_ADD at node offset 12)\n"
       "  locals of inner: n = 3, word = 'w', total = 6\n"},
      {"a hook", image, {"--for=1000"},
       "Traceback (node call stack):\n"
       "  File \"debugged.py\", line 7, in tick\n"
       "    return ms + label\n"
       "kvi_sim: fault: type mismatch: int + str (INPLACE_ADD at node offset 9)\n"
       "  locals of tick: ms = 1000, label = 'x'\n"},
      // Without it the function the image does not name keeps the analyser's name.
      {"no debug information", plain, {"--call=outer", "'w'"}, old_inner},
      {"locals never set are left out", image, {"--call=outer"},
       "Traceback (node call stack):\n"
       "  File \"debugged.py\", line 16, in outer\n"
       "    return inner(3, word)\n"
       "kvi_sim: fault: unbound local 0 (LOAD_FAST at node offset 6)\n"
       "  locals of outer: none\n"},
      {"another image's debug information", image, {"--debug-info=" + other, "--call=outer", "'w'"},
       "kvi_sim: warning: " + other + " describes an image with CRC ~, not this one (CRC ~); ignoring it\n" +
           old_inner},
      {"malformed debug information", image, {"--debug-info=" + (dir / "broken.dbg").string(), "--call=outer", "'w'"},
       "kvi_sim: warning: " + (dir / "broken.dbg").string() +
           ": malformed debug information: not a JSON document; running without it\n" + old_inner},
      {"a call the function cannot take has no place in the script", image, {"--call=outer", "1", "2"},
       "kvi_sim: fault in outer at 0 (call): wrong number of arguments\n"},
      {"coverage without debug information", plain, {"--coverage=" + (dir / "c.info").string(), "--for=1000"},
       "kvi_sim: --coverage needs the image's debug information (compile with kvi_generator -g, or name it with "
       "--debug-info=FILE); nothing was run\n"},
      {"coverage over the debug information", image, {"--coverage=" + image + ".dbg"},
       "kvi_sim: the coverage file " + image + ".dbg is the debug information file " + image +
           ".dbg; nothing was written\n"},
      {"coverage over the image", image, {"--coverage=" + image},
       "kvi_sim: the coverage file " + image + " is the image " + image + "; nothing was written\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{c.image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Sources are found beside the .dbg file, wherever kvi_sim runs.
    const auto r = sim(args, fs::temp_directory_path());
    EXPECT_EQ(r.status, 1) << c.what;
    // Each "~" stands for any text; the rest must match in full, in order.
    std::size_t at = 0, from = 0;
    bool matched = true;
    for (std::size_t tilde; matched; from = tilde + 1) {
      tilde = c.err.find('~', from);
      const std::string part = c.err.substr(from, tilde == std::string::npos ? std::string::npos : tilde - from);
      const std::size_t found = from == 0 ? (r.err.rfind(part, 0) == 0 ? 0 : std::string::npos) : r.err.find(part, at);
      matched = found != std::string::npos;
      at = found + part.size();
      if (tilde == std::string::npos) {
        matched = matched && at == r.err.size();
        break;
      }
    }
    EXPECT_TRUE(matched) << c.what << ":\n" << r.err;
  }
  // A mesh run would pass it over in silence: each node's image has its own.
  const auto mesh = sim({"--mesh=" + (dir / "mesh.json").string(), "--debug-info=" + image + ".dbg",
                         "--coverage=" + (dir / "c.info").string()});
  EXPECT_EQ(mesh.err, "kvi_sim: --debug-info is for a run of one image; a mesh run reads each image's IMAGE.dbg\n");
  EXPECT_FALSE(fs::exists(dir / "c.info"));
  EXPECT_TRUE(fs::exists(image + ".dbg")) << "the refused coverage file was written over";
}

TEST(DebugRun, TraceLinesStartWithFileAndLine) {
  TempDir dir;
  const std::string image = compile(dir, "debugged", SCRIPT, true);
  const auto r = sim({image, "--trace", "--call=outer", "'w'"});
  std::istringstream lines(r.err);
  int traced_lines = 0;
  bool in_inner = false;
  for (std::string line; std::getline(lines, line) && line != "Traceback (node call stack):";) {
    const bool place = line.rfind("debugged.py:16: outer ", 0) == 0 || line.rfind("debugged.py:11: inner ", 0) == 0 ||
                       line.rfind("debugged.py:12: inner ", 0) == 0;
    EXPECT_TRUE(place) << line;
    in_inner |= line.rfind("debugged.py:11: inner 0 ", 0) == 0;
    ++traced_lines;
  }
  EXPECT_GT(traced_lines, 5) << r.err;
  EXPECT_TRUE(in_inner) << r.err;
}

// Line counts where the loop runs two instructions as one step (a store
// and the next line's load): each line's start counts once per run, traced
// or not; the caller's lines count on after a call returns.
TEST(DebugRun, CoverageCountsTheStartOfEveryLine) {
  TempDir dir;
  const std::string image = compile(dir, "loop", R"(API('f', 'g')


def f(n):
    total = 0
    for i in range(n):
        j = i
        total = total + j + g()
    return total


def g():
    return 1
)", true);
  for (const bool trace : {false, true}) {
    const fs::path info = dir / "cov.info";
    std::vector<std::string> args{image, "--coverage=" + info.string(), "--call=f", "4"};
    if (trace) args.push_back("--trace");
    const auto r = sim(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tracefile = read_file(info);
    EXPECT_THAT(tracefile, HasSubstr("FN:4,f\nFN:12,g\nFNDA:1,f\nFNDA:4,g\nFNF:2\nFNH:2\n"
                                     "DA:5,1\nDA:6,1\nDA:7,4\nDA:8,4\nDA:9,1\nDA:13,4\nLF:6\nLH:6\n"))
        << (trace ? "traced:\n" : "") << tracefile;
  }
}

// The blink example, compiled with -g: a broken copy faults with a
// traceback; the sound one's coverage renders with genhtml.
TEST(DebugRun, BlinkExampleTracebackAndCoverage) {
  TempDir dir;
  const fs::path example = source_dir() / "examples" / "blink";
  const std::string source = read_file(example / "blink.py");
  const std::string scenario = "--scenario=" + (example / "scenario.json").string();
  const std::string sound_line = "        press_count += 1\n";
  ASSERT_NE(source.find(sound_line), std::string::npos);
  std::string broken = source;
  broken.replace(broken.find(sound_line), sound_line.size(), "        press_count += 'x'\n");
  const auto compile_in = [&](const std::string& name, const std::string& text) {
    const fs::path sub = dir / name;
    fs::create_directories(sub);
    write_file(sub / "blink.py", text);
    const auto r = run({program("kvi_generator").string(), "-g", "-c", (binary_dir() / "share/kivo/bin").string(),
                        "blink.py", "blink.kvi"},
                       sub);
    EXPECT_EQ(r.status, 0) << r.err;
    return (sub / "blink.kvi").string();
  };

  const auto faulted = sim({compile_in("broken", broken), scenario, "--for=3000"});
  EXPECT_EQ(faulted.status, 1);
  EXPECT_THAT(faulted.err, HasSubstr("Traceback (node call stack):\n"
                                     "  File \"blink.py\", line 31, in button_event\n"
                                     "    press_count += 'x'\n"
                                     "kvi_sim: fault: type mismatch: int + str (INPLACE_ADD at node offset "));
  EXPECT_THAT(faulted.err, HasSubstr("  locals of button_event: pin = 7, is_set = False\n"));

  const fs::path info = dir / "cov.info";
  const auto covered = sim({compile_in("sound", source), scenario, "--for=3000", "--coverage=" + info.string(),
                            "--call=blink_now"});
  ASSERT_EQ(covered.status, 0) << covered.err;
  const std::string tracefile = read_file(info);
  // Line 31 ran on two of three edges; 32's code shares its line with the
  // function's return, which only the line's start counts; the while test
  // (44) is entered once; the loop body (46) 3 x 5 times; get_count never.
  for (const char* record : {"SF:" , "FNDA:3,button_event\n", "FNDA:0,get_count\n", "DA:30,3\n", "DA:31,2\n",
                             "DA:32,2\n", "DA:44,1\n", "DA:45,3\n", "DA:46,15\n", "DA:52,0\n"})
    EXPECT_THAT(tracefile, HasSubstr(record)) << tracefile;
  EXPECT_THAT(tracefile, HasSubstr("SF:" + (dir / "sound" / "blink.py").lexically_normal().string() + "\n"));

  // genhtml must be there (scripts/setup.sh installs lcov): a missing one fails.
  const auto html = run({"genhtml", "--quiet", "-o", (dir / "html").string(), info.string()});
  ASSERT_EQ(html.status, 0) << html.err;
  const std::string page = read_file(dir / "html" / "sound" / "blink.py.gcov.html");
  EXPECT_THAT(page, HasSubstr("lineCov\">         15 :             writePin(LED_PIN, PATTERN[i])"));
  EXPECT_THAT(page, HasSubstr("lineNoCov\">          0 :     return press_count"));
}

}  // namespace
}  // namespace kivo::test
