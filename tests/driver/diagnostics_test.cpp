// What kvi_generator tells a user about mistakes and hazards in a script:
// every error names its place, warnings name theirs and let the compile go
// on, and a failed compile writes nothing.
#include <gtest/gtest.h>

#include <set>

#include "support/support.hpp"

using namespace kivo::test;
namespace fs = std::filesystem;

namespace {
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Words that only a fault of the compiler, or its implementation language,
// would show.
void expect_plain(const std::string& err, const std::string& what) {
  for (const char* word : {"Unexpected failure", "std::", "kivo::", "<string>"})
    EXPECT_EQ(err.find(word), std::string::npos) << what << ": " << err;
}

// x < x < ... < x: each term's branch jumps to the chain's end.
std::string chain_script(int terms) {
  std::string s = "API('f')\ndef f(x):\n    return x";
  for (int i = 1; i < terms; ++i) s += " < x";
  return s + "\n";
}

std::string locals_script(int n) {
  std::string s = "API('f')\ndef f():\n";
  for (int i = 0; i < n; ++i) s += "    v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return s;
}
}  // namespace

TEST(Diagnostics, MistakesNameTheirPlaceAndWriteNothing) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> args;                 // after the script name
    std::map<std::string, std::string> env;
    int line;                                      // 0: the file alone; -1: no place
    std::string text;                              // part of the message
  };
  const std::vector<Case> cases = {
      {"float literal", "API('f')\ndef f():\n    return 1.5\n", {}, {}, 3,
       "constant 1.5 has no value the node can hold"},
      {"undefined name", "API('f')\ndef f():\n    writePinn(1, 2)\n", {}, {}, 3,
       "no value defined for constant \"writePinn\" (s.py, function f())"},
      {"undeclared API", "x = 1\nAPI('status')\n", {}, {}, 2, "API function not defined: status()"},
      {"undeclared API in the docstring", "'''Tools.\n\nAPI: status\n'''\nx = 1\n", {}, {}, 3,
       "API function not defined: status()"},
      {"declared twice, the second time in the docstring",
       "'''\nAPI: f\n'''\nAPI('f')\ndef f():\n    return 1\n", {}, {}, 2,
       "duplicate API: function f()"},
      {"declared twice by call", "API('f')\nAPI('g', 'f')\ndef f():\n    return 1\ndef g():\n    return 1\n",
       {}, {}, 2, "duplicate API: function f()"},
      {"docstring with an escaped line end", "'''Tools.\\\n\nAPI: status\n'''\nx = 1\n", {}, {},
       1, "API function not defined: status()"},
      {"dictionary", "API('f')\ndef f():\n    d = {1: 2}\n    return d\n", {}, {}, 3,
       "unsupported op-code: BUILD_MAP (s.py, function f())\n"
       "note: dictionaries are not supported in node functions"},
      {"list comprehension", "API('f')\ndef f(x):\n    return [i for i in x]\n", {}, {}, 3,
       "unsupported op-code: MAKE_FUNCTION (s.py, function f())\n"
       "note: list comprehensions and lambdas create functions, which node code cannot"},
      {"keyword argument", "API('f')\ndef g(x, s):\n    return x\ndef f(x):\n    return g(x, s=2)\n",
       {}, {}, 5,
       "Limited print support is included in kivo_compiler for now. Please consult documentation.\n"
       "note: keyword arguments are only accepted as print(..., end='')"},
      {"method of a value", "API('f')\ndef f(s):\n    return s.upper()\n", {}, {}, 3,
       "LOAD_ATTR must follow a LOAD_GLOBAL, not a: LOAD_FAST (s.py, function f())\nnote: "},
      {"print result used", "API('f')\ndef f(a):\n    x = 1\n    return print(a)\n", {}, {}, 4,
       "Return value from print() cannot be used"},
      {"slice with a step", "API('f')\ndef f(s):\n    return s[::2]\n", {}, {}, 3,
       "unsupported op-code: BUILD_SLICE 3 (s.py, function f())\n"
       "note: slices with a step are not supported"},
      {"comparison chain beyond the jump range", chain_script(3300), {}, {}, 3,
       "the function is too large for the node's jump range: jump distance 32976 is beyond the "
       "node's limit of 0..32767 (s.py, function f())"},
      {"300 locals", locals_script(300), {}, {}, 3,
       "too many arguments and local variables: 300, the node allows at most 255 (s.py, function f())"},
      {"built-in name reused", "x = 1\ndef random():\n    return 4\n", {}, {}, 2,
       "overloaded built-in function name 'random' in '"},
      {"empty image key", "API('f')\ndef f():\n    return 1\n", {}, {{"KVI_ENCRYPT_KEY", ""}}, -1,
       "KVI_ENCRYPT_KEY: The key must be between at least 1 character in length and no more than 256"},
      {"bad --find", "x = 1\n", {"--find=12ab"}, {}, -1, "--find: '12ab' is not a decimal or 0x"},
      {"--find at the 64-bit limit", "x = 1\n", {"--find=-9223372036854775808"}, {}, -1,
       "--find: '-9223372036854775808' is out of range"},
      {"unwritable output", "x = 1\n", {"no/such/dir/out.kvi"}, {}, -1, "cannot write no/such/dir/out.kvi: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "s.py", c.script);
    std::vector<std::string> args{"s.py"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_generator(args, dir.path(), c.env);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    const std::string path = fs::canonical(dir / "s.py").string();
    const std::string place =
        c.line < 0 ? "" : path + ":" + (c.line > 0 ? std::to_string(c.line) + ":" : "") + " ";
    // The report is the last thing said, on lines of its own.
    const size_t at = r.err.find(place + c.text);
    EXPECT_TRUE(at != std::string::npos && (at == 0 || r.err[at - 1] == '\n'))
        << c.what << ": " << r.err;
    expect_plain(r.err, c.what);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"s.py"}) << c.what;
  }
}

TEST(Diagnostics, ScriptFailuresAreTracebacksNamingTheScript) {
  TempDir dir;
  write_file(dir / "syn.py", "x = (1,\n");
  write_file(dir / "name.py", "a = 1\nb = 2\nc = 3\nd = 4\nprint(missing)\n");
  for (const auto& [file, frame] : std::vector<std::pair<std::string, std::string>>{
           {"syn.py", "\", line 1\n"}, {"name.py", "\", line 5, in <module>\n"}}) {
    RunResult r = run_generator({file}, dir.path());
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_EQ(r.err.rfind("Traceback (most recent call last):\n  File \"" +
                              fs::canonical(dir / file).string() + frame,
                          0),
              0u)
        << r.err;
    expect_plain(r.err, file);
  }
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"name.py", "syn.py"}));
}

TEST(Diagnostics, HazardsWarnAndKviWerrorMakesThemErrors) {
  struct Case {
    const char* what;
    std::string script;
    int line;  // 0: the file alone
    std::string text;
  };
  const std::vector<Case> cases = {
      {"16-bit overflow", "API('f')\ndef f():\n    return 70000\n", 3,
       "integer 70000 does not fit in 16 bits; the node holds 4464"},
      {"folded 16-bit overflow", "API('f')\nX = -40000\ndef f():\n    return X\n", 4,
       "X = -40000 does not fit in 16 bits; the node holds 25536"},
      {"byte list losing items", "API('f')\nT = ['ab', 5, 7]\ndef f():\n    return T\n", 4,
       "byte list T keeps only the characters of its first item 'ab'; its other 2 item(s) are lost"},
      {"default argument", "API('f')\ndef f(x, y=3):\n    return x\n", 2,
       "default argument values of f() are dropped on the node"},
      {"argument count", "API('f')\ndef g(a, b):\n    return a\ndef f():\n    return g(1)\n", 5,
       "g() takes 2 argument(s) but is called with 1"},
      {"built-in argument count", "API('f')\ndef f():\n    return readAdc(0, 1, 2)\n", 3,
       "readAdc() takes 1 argument(s) but is called with 3"},
      {"built-in under another name",
       "API('f')\nREAD = readAdc\ndef f():\n    x = 1\n    return READ()\n", 5,
       "readAdc() takes 1 argument(s) but is called with 0"},
      {"store into a folded value", "API('f')\nhistory = [0, 0]\ndef f(i, v):\n    history[i] = v\n", 4,
       "store into history, a module-level value that no function assigns"},
      {"augmented store into a folded value",
       "API('f')\nT = (1, 2)\nhistory = [0, 0]\ndef f(v):\n    history[T[0]:] += [v]\n", 5,
       "store into history, a module-level value that no function assigns"},
      {"hook registered twice",
       "API('a')\n@setHook(HOOK_1S)\ndef a():\n    return 1\n@setHook(HOOK_1S)\ndef b():\n    return 2\n",
       5, "HOOK_1S is registered twice: b() replaces a()"},
      {"no API declaration", "def f():\n    return 1\n", 0,
       "no API declaration: every public function and all 78 built-ins can be called remotely, "
       "eraseImage(), reboot(), poke()"},
      {"local read before assignment", "count = 0\nAPI('f')\ndef f():\n    count += 1\n", 4,
       "local variable count of f() is read before it is assigned (add 'global count'"},
      {"docstring look-alike", "'''\napi: f\n'''\ndef f():\n    return 1\n", 2,
       "docstring line 'api: f' declares nothing: the keyword is API"},
      {"docstring look-alike after the same words",
       "# api: f\n'''Tools.\n\n  api: f\n'''\ndef f():\n    return 1\n", 4,
       "docstring line 'api: f' declares nothing: the keyword is API"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "s.py", c.script);
    const std::string place = fs::canonical(dir / "s.py").string() + ":" +
                              (c.line > 0 ? std::to_string(c.line) + ":" : "");
    RunResult r = run_generator({"s.py"}, dir.path());
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("WARNING:kivo_compiler.compiler:" + place + " warning: " + c.text),
              std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_TRUE(fs::exists(dir / "s.kvi")) << c.what;

    write_file(dir / "s.kvi", "older image");
    RunResult strict = run_generator({"s.py"}, dir.path(), {{"KVI_WERROR", "1"}});
    EXPECT_EQ(strict.status, 1) << c.what;
    EXPECT_NE(strict.err.find("treated as an error (KVI_WERROR=1)"), std::string::npos) << strict.err;
    EXPECT_EQ(read_file(dir / "s.kvi"), "older image") << c.what;
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"s.kvi", "s.py"})) << c.what;
  }

  // A clean script has nothing to warn about, so KVI_WERROR changes nothing.
  TempDir dir;
  // Built-ins whose count varies are not counted. A folded value that only
  // an index is read from is no store into it.
  write_file(dir / "ok.py",
             "API('f')\nLIMIT = 5\nT = (1, 2)\ndef f(x):\n    y = x + LIMIT\n"
             "    for i in range(1, y):\n        rpc('ab', 'g', i, readAdc(i))\n"
             "    x[T[0]] = 7\n    x[True + y] = 8\n    x[T[1]:] += [T[0]]\n    return y\n");
  RunResult clean = run_generator({"ok.py"}, dir.path(), {{"KVI_WERROR", "1"}});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err.find("WARNING"), std::string::npos) << clean.err;
}

TEST(Diagnostics, OutputFiles) {
  TempDir dir;
  const std::string script = "API('f')\ndef f():\n    return 1\n";
  write_file(dir / "s.py", script);
  write_file(dir / "a.map", script);
  fs::create_directory(dir / "folder.py");

  struct Refused {
    std::vector<std::string> args;
    std::string text;
  };
  const std::vector<Refused> refused = {
      {{"s.py", "s.py"}, "OUTPUT 's.py' is the SOURCE file itself; nothing was written"},
      {{"s.py", "./sub/../s.py"}, "OUTPUT './sub/../s.py' is the SOURCE file itself; nothing was written"},
      {{"-m", "a.map", "a"}, "the map file 'a.map' is the SOURCE file itself; nothing was written"},
      {{"folder.py"}, "SOURCE 'folder.py' is a directory, not a script file"},
      {{"nothere.py"}, "not found: nothere.py"},
  };
  fs::create_directory(dir / "sub");
  for (const auto& c : refused) {
    RunResult r = run_generator(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_EQ(r.err, c.text + "\n");
  }
  EXPECT_EQ(read_file(dir / "s.py"), script);
  EXPECT_EQ(read_file(dir / "a.map"), script);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a.map", "folder.py", "s.py", "sub"}));

  // Default names drop the extension, whatever it is.
  for (const auto& [source, image] : std::vector<std::pair<std::string, std::string>>{
           {"okfile", "okfile.kvi"}, {"ok3.txt", "ok3.kvi"}}) {
    write_file(dir / source, script);
    RunResult r = run_generator({source}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / image)) << source;
  }

  // An address beyond the image is no function's.
  RunResult far = run_generator({"--find=0xffff", "s.py"}, dir.path());
  EXPECT_EQ(far.status, 1);
  EXPECT_TRUE(far.err.ends_with("\nAddress not found: 0xffff (last function ends at offset 0x2b)\n"))
      << far.err;
}
