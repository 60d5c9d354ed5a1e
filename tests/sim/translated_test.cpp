// Constructs the translator rewrites, compiled by kvi_generator and run by
// kvi_sim: what the node does must be what Python does with the script.
#include <gtest/gtest.h>

#include "support/support.hpp"

namespace kivo::test {
namespace {

std::string loop_over_slice() {
  // Enough statements that the loop's SETUP_LOOP needs an EXTENDED_ARG,
  // which then starts the line of the slice.
  std::string body;
  for (int i = 0; i < 60; ++i) body += "        y = y + " + std::to_string(i % 3) + "\n";
  return "T = (1, 2, 3)\ndef f():\n    y = 0\n    for x in T[1:]:\n" + body + "    return y\n";
}

std::string list_display(int items) {
  std::string list;
  for (int i = 0; i < items; ++i) list += (i ? ", " : "") + std::to_string(i % 4);
  return "def f():\n    return [" + list + "]\n";
}

TEST(Translated, RunsAsPythonRunsTheScript) {
  struct Case {
    const char* what;
    std::string script;  // defines f
    std::vector<std::string> args;
    std::string out;     // kvi_sim's output for --call=f
  };
  std::string full64 = "=> [";
  for (int i = 0; i < 64; ++i) full64 += (i ? ", " : "") + std::to_string(i % 4);
  full64 += "]\n";
  const std::vector<Case> cases = {
      // A module-level list is a read-only constant: these lists are made while running.
      {"slice *= ", "L0 = [0, 7]\ndef f():\n    global L0\n    L0 = [0, 7]\n    L0[1:] *= 2\n    return L0\n",
       {}, "=> [0, 7, 7]\n"},
      {"slice += with both bounds", "def f(a, b):\n    L0 = [0, 7]\n    L0[a:b] += [5]\n    return L0\n",
       {"1", "2"}, "=> [0, 7, 5]\n"},
      {"slice += its own slice", "def f(n):\n    L = [0, 7]\n    L[:] += L[:n]\n    return L\n", {"1"},
       "=> [0, 7, 0]\n"},
      {"slice bound ending in None",
       "def f(a, g):\n    t = [1, 2, 3, 4]\n    t[a:(0 if g else None)] = [9]\n    print(t)\n"
       "    t = [1, 2, 3, 4]\n    t[a:(None if g else 2)] += [8]\n    return t\n",
       {"1", "True"}, "[1, 9, 2, 3, 4]\n=> [1, 2, 3, 4, 8]\n"},
      {"slice bound ending in None, other branch",
       "def f(a, g):\n    t = [1, 2, 3, 4]\n    t[a:(0 if g else None)] = [9]\n    return t\n",
       {"1", "False"}, "=> [1, 9]\n"},
      {"slice in a long loop", loop_over_slice(), {}, "=> 120\n"},
      {"unreachable print after return",
       "def f(x):\n    return x\n    print(x or 1, end='')\n", {"3"}, "=> 3\n"},
      {"list display as long as the stack", list_display(64), {}, full64},
      {"constants unpacked", "def f():\n    a, b, c = 'x', -2, (1, None)\n    print(a, b, c)\n    return b - 1\n",
       {}, "x -2 (1, None)\n=> -3\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "s.py", "API('f')\n" + c.script);
    const auto compiled = run_generator({"s.py"}, dir.path());
    ASSERT_EQ(compiled.status, 0) << c.what << ": " << compiled.err;
    std::vector<std::string> argv{program("kvi_sim").string(), (dir / "s.kvi").string(), "--call=f"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run(argv);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

}  // namespace
}  // namespace kivo::test
