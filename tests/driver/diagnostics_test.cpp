// What kvi_generator tells a user about mistakes and hazards in a script:
// every error names its place, warnings name theirs and let the compile go
// on, and a failed compile writes nothing.
#include <gtest/gtest.h>

#include <set>

#include "support/support.hpp"

using namespace kivo::test;
namespace fs = std::filesystem;

namespace {
// Names in the top level of dir only; each case checks that this set is still just the script.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Words that only a fault of the compiler, or its implementation language,
// would show.
void expect_plain(const std::string& err, const std::string& what) {
  // The phrases are checked one at a time; any one found in stderr fails the case named by what.
  for (const char* word : {"Unexpected failure", "std::", "kivo::", "<string>"})
    EXPECT_EQ(err.find(word), std::string::npos) << what << ": " << err;
}

// "((1,),)" for 2.
std::string nested_tuple(int depth) {
  // depth 0 gives "1"; 70 exceeds the 64-deep limit in the mistakes test, and 63 stays inside it
  // in the limits script.
  std::string s = "1";
  for (int i = 0; i < depth; ++i) s = "(" + s + ",)";
  return s;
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
  // The place printed before the message depends on line: a positive number gives path and line, 0
  // the path alone, -1 nothing.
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
       "writePinn is not defined in the script, nor is it a node built-in (s.py, function f())\n"
       "note: did you mean writePin?"},
      {"misspelt name", "API('f')\ndef f():\n    x = 1\n    writePn(1, x)\n", {}, {}, 4,
       "writePn is not defined in the script, nor is it a node built-in (s.py, function f())\n"
       "note: did you mean writePin?"},
      {"undefined script function", "API('f')\ndef f(x):\n    return helper(x)\n", {}, {}, 3,
       "helper is not defined in the script, nor is it a node built-in (s.py, function f())\n"},
      {"Python built-in the node lacks", "API('f')\ndef f(x):\n    return isinstance(x, int)\n", {},
       {}, 3, "isinstance() is a Python built-in that the node does not have (s.py, function f())\n"},
      {"method of a module-level value", "buf = [1, 2]\nAPI('f')\ndef f():\n    buf.append(3)\n", {},
       {}, 4,
       "call of buf.append(): not a script function (s.py, function f())\n"
       "note: node code has no methods of values"},
      {"node built-in at module level", "x = writePin + 1\n", {}, {}, -1,
       "TypeError: unsupported operand type(s) for +: 'node built-in function' and 'int'"},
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
      {"list that contains itself", "API('f')\nL = []\nL.append(L)\ndef f():\n    return L\n", {}, {},
       5, "global L contains itself; the node cannot hold such a value"},
      {"tuple 100,000 deep",
       "API('f')\nT = ()\nfor i in range(100000):\n    T = (T,)\ndef f():\n    return T[0]\n", {}, {},
       6, "global T nests tuples more than 64 deep; the node reads at most 64"},
      {"tuple literal 70 deep", "API('f')\ndef f():\n    return " + nested_tuple(70) + "\n", {}, {}, 3,
       "constant ((((...),),),) nests tuples more than 64 deep; the node reads at most 64"},
      {"list display of texts", "API('f')\ndef f(i):\n    ones = ['', 'I', 'II']\n    return ones[i]\n",
       {}, {}, 3, "list display of f() can never be a byte list: its item 'II' is not an int or bool 0..255"},
      {"list display of 16-bit words", "API('f')\ndef f(x):\n    t = [0x0000, x, 0xA001]\n    return t\n",
       {}, {}, 3, "list display of f() can never be a byte list: its item 40961 is not an int or bool 0..255"},
      {"list display item of an expression", "API('f')\ndef f(x):\n    return [x + 300, 'a']\n",
       {}, {}, 3, "list display of f() can never be a byte list: its item 'a' is not an int or bool 0..255"},
      {"module-level byte list with no byte", "API('f')\nB = [0, 300]\ndef f():\n    return B\n", {}, {},
       4, "byte list [0, 300] holds 300, which is not a byte (0 to 255)"},
      {"tuple of 100,000 items", "API('f')\nT = tuple(range(100000))\ndef f():\n    return T\n", {}, {},
       4, "tuple T has more than 255 items, which the node cannot hold"},
      {"sys.modules emptied", "import sys\nsys.modules.clear()\nAPI('f')\ndef f():\n    return 1\n", {},
       {}, 0, "the script removed 'sys' from sys.modules, which the compiler needs as it was"},
      {"import hook replaced", "import builtins\nbuiltins.__import__ = None\ndef f():\n    return 1\n",
       {}, {}, 0, "the script replaced builtins.__import__"},
      {"name with control bytes", "API('a\\x1b[31m')\n", {}, {}, 1,
       "API function not defined: a\\x1b[31m()"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "s.py", c.script);
    // Unlike the JSON test, the script comes first here, and c.args follow it, so
    // "no/such/dir/out.kvi" is the output operand after the source.
    std::vector<std::string> args{"s.py"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // env sets variables for this run only, for example an empty KVI_ENCRYPT_KEY.
    RunResult r = run_generator(args, dir.path(), c.env);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    const std::string path = fs::canonical(dir / "s.py").string();
    const std::string place =
        c.line < 0 ? "" : path + ":" + (c.line > 0 ? std::to_string(c.line) + ":" : "") + " ";
    // The report is the last thing said, on lines of its own.
    const size_t at = r.err.find(place + c.text);
    // The match must start stderr or follow a newline; a match in the middle of a line would fail.
    EXPECT_TRUE(at != std::string::npos && (at == 0 || r.err[at - 1] == '\n'))
        << c.what << ": " << r.err;
    expect_plain(r.err, c.what);
    // Values are shown short, however large, and control bytes escaped.
    EXPECT_LT(r.err.size(), 1000u) << c.what;
    // The control-bytes case puts ESC in an API name; the expected text shows it as "\x1b", and no
    // raw ESC byte may reach stderr.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.what;
    // Every case fails, so the directory must still hold only the script.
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
    // rfind with position 0 only matches at the very start, so this checks that stderr begins with
    // the traceback header and the script's frame.
    EXPECT_EQ(r.err.rfind("Traceback (most recent call last):\n  File \"" +
                              fs::canonical(dir / file).string() + frame,
                          0),
              0u)
        << r.err;
    expect_plain(r.err, file);
  }
  // Neither failed script left an output file beside it.
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"name.py", "syn.py"}));
}

TEST(Diagnostics, HazardsWarnAndKviWerrorMakesThemErrors) {
  struct Case {
    const char* what;
    std::string script;
    // 0 leaves the line number out of the expected place.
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
      {"hook handler taking more than its hook passes",
       "API('a')\n@setHook(HOOK_GPIN)\ndef a(pin, level, extra):\n    return 1\n", 2,
       "hook handler a() takes 3 argument(s) but HOOK_GPIN passes 2 (pin, level)"},
      {"constant folded by Python's rules", "API('f')\ndef f(x):\n    y = x\n    return y + (32767 << 8) % 9\n",
       4, "constant expression folds to 1 by Python's rules, but gives 5 on the node"},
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
      {"folded word beyond 32767", "API('f')\ncrc = 0xFFFF\ndef f():\n    return crc\n", 4,
       "crc = 65535 does not fit in 16 bits; the node holds -1"},
      {"32-bit literal", "API('f')\ndef f():\n    return 0xFFFFFFFF\n", 3,
       "integer 4294967295 does not fit in 16 bits; the node holds -1"},
      {"folded literal beyond 32767", "API('f')\ndef f(c):\n    return c ^ (0xA0 << 8 | 1)\n", 3,
       "integer 40961 does not fit in 16 bits; the node holds -24575"},
      {"word inside a module-level tuple", "API('f')\nT = (1, 0x8000)\ndef f():\n    return T\n", 4,
       "T holds 32768, which does not fit in 16 bits; the node holds -32768"},
      {"long text", "API('f')\nT = 'x' * 300\ndef f():\n    return len(T)\n", 4,
       "text T is longer than 255 bytes; the node holds its first 255 bytes (len() gives 255)"},
      {"long text literal", "API('f')\ndef f():\n    return '" + std::string(300, 'y') + "'\n", 3,
       "text '" + std::string(40, 'y') + "'... (300 bytes) is longer than 255 bytes"},
      {"text in a byte list", "API('f')\nB = [1, 'a']\ndef f():\n    return B\n", 4,
       "byte list B holds texts, which become their character codes: the node holds [1, 97]"},
      {"docstring look-alike", "'''\napi: f\n'''\ndef f():\n    return 1\n", 2,
       "docstring line 'api: f' declares nothing: the keyword is API"},
      {"docstring look-alike after the same words",
       "# api: f\n'''Tools.\n\n  api: f\n'''\ndef f():\n    return 1\n", 4,
       "docstring line 'api: f' declares nothing: the keyword is API"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "s.py", c.script);
    // With a line the place is "<path>:4:", and without one "<path>:", so the " warning: "
    // appended later lines up in both forms.
    const std::string place = fs::canonical(dir / "s.py").string() + ":" +
                              (c.line > 0 ? std::to_string(c.line) + ":" : "");
    RunResult r = run_generator({"s.py"}, dir.path());
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    // The warning goes through a logger, so its line carries the "WARNING:kivo_compiler.compiler:"
    // prefix before the place.
    EXPECT_NE(r.err.find("WARNING:kivo_compiler.compiler:" + place + " warning: " + c.text),
              std::string::npos)
        << c.what << ": " << r.err;
    // A warning does not stop the compile, so s.kvi must be written.
    EXPECT_TRUE(fs::exists(dir / "s.kvi")) << c.what;

    // Overwriting the image with a marker shows whether the strict run below leaves an existing
    // output untouched.
    write_file(dir / "s.kvi", "older image");
    // KVI_WERROR=1 turns the same warning into a failure, with the same arguments as the first
    // run.
    RunResult strict = run_generator({"s.py"}, dir.path(), {{"KVI_WERROR", "1"}});
    EXPECT_EQ(strict.status, 1) << c.what;
    EXPECT_NE(strict.err.find("treated as an error (KVI_WERROR=1)"), std::string::npos) << strict.err;
    EXPECT_EQ(read_file(dir / "s.kvi"), "older image") << c.what;
    // Only the marker image and the script remain; the strict run left no other file.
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
  // KVI_WERROR=1 would turn any warning into exit status 1, so status 0 and no "WARNING" together
  // show ok.py raised none.
  RunResult clean = run_generator({"ok.py"}, dir.path(), {{"KVI_WERROR", "1"}});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err.find("WARNING"), std::string::npos) << clean.err;

  // Values the node holds as written, at their limits; a list display whose
  // text item is only one branch's may still be a byte list.
  write_file(dir / "limits.py",
             "API('f')\nLOW = -32768\nT = (32767, '" + std::string(255, 'x') + "', [0, 255])\n"
             "DEEP = " + nested_tuple(63) + "\n"
             "def f(x):\n    b = [x if x else 'a', 1, 255]\n    print(LOW, T, DEEP, b, -32768, 32767)\n");
  // Also run under KVI_WERROR, so a false warning at any limit fails the test.
  RunResult limits = run_generator({"limits.py"}, dir.path(), {{"KVI_WERROR", "1"}});
  EXPECT_EQ(limits.status, 0) << limits.err;
  EXPECT_EQ(limits.err.find("WARNING"), std::string::npos) << limits.err;
}

TEST(Diagnostics, OutputFiles) {
  TempDir dir;
  const std::string script = "API('f')\ndef f():\n    return 1\n";
  write_file(dir / "s.py", script);
  // a.map and b.dbg hold the script's text; after the refusals their contents are checked
  // unchanged.
  write_file(dir / "a.map", script);
  write_file(dir / "b.dbg", script);
  // A directory whose name looks like a script, for the "is a directory" refusal.
  fs::create_directory(dir / "folder.py");

  struct Refused {
    std::vector<std::string> args;
    std::string text;
  };
  const std::vector<Refused> refused = {
      {{"s.py", "s.py"}, "OUTPUT 's.py' is the SOURCE file itself; nothing was written"},
      {{"s.py", "./sub/../s.py"}, "OUTPUT './sub/../s.py' is the SOURCE file itself; nothing was written"},
      {{"-m", "a.map", "a"}, "the map file 'a.map' is the SOURCE file itself; nothing was written"},
      {{"-g", "b.dbg", "b"}, "the debug information file 'b.dbg' is the SOURCE file itself; nothing was written"},
      {{"folder.py"}, "SOURCE 'folder.py' is a directory, not a script file"},
      {{"nothere.py"}, "not found: nothere.py"},
  };
  // sub is created so that ./sub/../s.py goes through a real directory and resolves back to s.py.
  fs::create_directory(dir / "sub");
  for (const auto& c : refused) {
    RunResult r = run_generator(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.text;
    // stderr must be exactly the message plus one newline, with no other lines before it.
    EXPECT_EQ(r.err, c.text + "\n");
  }
  EXPECT_EQ(read_file(dir / "s.py"), script);
  EXPECT_EQ(read_file(dir / "a.map"), script);
  EXPECT_EQ(read_file(dir / "b.dbg"), script);
  // No refused run created a file; sub is the only entry the test itself added.
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"a.map", "b.dbg", "folder.py", "s.py", "sub"}));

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
  // ends_with means the error is the last thing on stderr and comes after at least one earlier
  // line.
  EXPECT_TRUE(far.err.ends_with("\nAddress not found: 0xffff (last function ends at offset 0x2b)\n"))
      << far.err;
}

TEST(Diagnostics, QuietDropsInfoLinesAndWerrorFailsOnWarnings) {
  TempDir dir;
  // The default argument in f() gives one warning, which the quiet runs must keep and --werror
  // must fail on.
  write_file(dir / "s.py", "API('f')\ndef f(x, y=3):\n    return x\n");
  RunResult plain = run_generator({"s.py"}, dir.path());
  EXPECT_EQ(plain.status, 0) << plain.err;
  // Without -q, INFO lines appear on stderr; the quiet runs must drop them.
  EXPECT_NE(plain.err.find("INFO:"), std::string::npos) << plain.err;
  for (const char* quiet : {"-q", "--quiet"}) {
    RunResult r = run_generator({quiet, "s.py"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("INFO:"), std::string::npos) << r.err;
    // Quiet mode drops INFO lines only, so the warning must still be shown.
    EXPECT_NE(r.err.find("WARNING:"), std::string::npos) << r.err;
  }

  // Marker contents show whether the failing --werror run left the existing image as it was.
  write_file(dir / "s.kvi", "older image");
  RunResult strict = run_generator({"--werror", "s.py"}, dir.path());
  EXPECT_EQ(strict.status, 1);
  // The count and the option that caused the failure are the last line on stderr.
  EXPECT_TRUE(strict.err.ends_with("1 warning treated as an error (--werror); nothing was written\n"))
      << strict.err;
  EXPECT_EQ(read_file(dir / "s.kvi"), "older image");
}

// Each error about a script's code starts with the file and the line to look at.
TEST(Diagnostics, EveryScriptErrorStartsWithItsFileAndLine) {
  struct Case {
    const char* what;
    // Files written into the directory; extra modules such as h.py exist only to be imported by
    // s.py.
    std::map<std::string, std::string> files;  // s.py is compiled
    std::string file;                          // where the error points
    int line;
  };
  const std::string use_t = "API('f')\ndef f(i):\n    return T[i]\n";
  const std::vector<Case> cases = {
      {"byte list item beyond a byte", {{"s.py", "T = [1, 300]\n" + use_t}}, "s.py", 4},
      {"text that is not ASCII", {{"s.py", "API('f')\ndef f():\n    return 'caf\xc3\xa9'\n"}}, "s.py", 3},
      {"tuple item the node cannot store", {{"s.py", "T = (1, 2.5)\n" + use_t}}, "s.py", 4},
      {"tuple of more than 255 items", {{"s.py", "T = tuple(range(300))\n" + use_t}}, "s.py", 4},
      {"module-level dictionary", {{"s.py", "T = {1: 2}\n" + use_t}}, "s.py", 4},
      {"tuple holding a lambda", {{"s.py", "T = (lambda: 1,)\n" + use_t}}, "s.py", 4},
      {"assignment to a function name",
       {{"s.py", "API('f')\ndef g():\n    return 1\ndef f():\n    global g\n    g = 2\n"}}, "s.py", 6},
      {"built-in stored over by a function",
       {{"s.py", "H = writePin\nAPI('f')\ndef f():\n    global H\n    H = readPin\n"}}, "s.py", 5},
      {"global name bound twice",
       {{"h.py", "# helper\nX = 1\ndef hf():\n    return X\n"},
        {"s.py", "from h import hf\nX = 2\nAPI('f')\ndef f():\n    return hf()\n"}},
       "s.py", 2},
      {"attribute of an unknown module",
       {{"s.py", "API('f')\ndef f():\n    x = 1\n    return nomod.g(x)\n"}}, "s.py", 4},
  };
  // Every file in the case is written before the compile, so imports like "from h import hf"
  // resolve in the same directory.
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, text] : c.files) write_file(dir / name, text);
    RunResult r = run_generator({"s.py"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    // Unlike the mistakes test, a line is always expected, so the place is "<path>:<line>: " for
    // the file named in the case.
    const std::string place = fs::canonical(dir / c.file).string() + ":" + std::to_string(c.line) + ": ";
    const size_t at = r.err.find(place);
    // The place must begin a line of stderr, either at its start or right after a newline.
    EXPECT_TRUE(at != std::string::npos && (at == 0 || r.err[at - 1] == '\n')) << c.what << ": " << r.err;
    expect_plain(r.err, c.what);
  }
}
