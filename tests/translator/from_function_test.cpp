// Script text through the embedded interpreter and the 3.7 listing
// generator into node bytes.
#include <gtest/gtest.h>

#include <set>

#include "kivo_compiler/listing/listing.hpp"
#include "translator/fixtures.hpp"

namespace kivo::test {
namespace {

// Runs `source` as the main script does (code file name "<string>", no
// module name) and returns the function bound to `name`.
py::Ref define(const std::string& source, const std::string& name) {
  // The interpreter must be running before any of the py:: calls below.
  py::ensure_started();
  // The source is registered under "<string>", the same file name that compile is given below.
  listing::register_source("<string>", source);
  auto builtins = py::import("builtins");
  auto code = py::call(py::attr(builtins, "compile"),
                       {py::str_obj(source), py::str_obj("<string>"), py::str_obj("exec")});
  // PyDict_New returns a new reference, which steal takes over. PyDict_GetItemString returns a
  // borrowed one, so it is wrapped with borrow.
  py::Ref ns = py::Ref::steal(PyDict_New());
  // The dict serves as the module globals, so the def binds f inside ns.
  py::call(py::attr(builtins, "exec"), {code, ns});
  return py::Ref::borrow(PyDict_GetItemString(ns.get(), name.c_str()));
}

// Preset constant and global indices for FakeBuilder, the names of globals to fold into constants,
// and the expected node bytes as spaced hex.
struct ScriptCase {
  const char* name;
  const char* source;
  // Keyed by the constant's printable form, as FakeBuilder::get_named_constant looks it up.
  std::map<std::string, int> constants;
  std::map<std::string, int> globals;
  // Globals that are turned into LOAD_CONST before scan, as FakeBuilder::fold does.
  std::vector<std::string> folded;
  // The first byte is the fast space. In if_else it is 02 for the slots of x and y, and in
  // for_range it is 03 for n, t and i.
  const char* bytes;
};

class FromScript : public testing::TestWithParam<ScriptCase> {};

TEST_P(FromScript, CompilesToTheNodeBytes) {
  const auto& c = GetParam();
  auto f = KivoFunc::from_function(define(c.source, "f"), "/scripts/blink.py");
  FakeBuilder b;
  b.constant_index = c.constants;
  b.global_index = c.globals;
  // Folding has to come before scan, because scan assigns indices to the instructions as they
  // stand at that point.
  for (const auto& g : c.folded) FakeBuilder::fold(*f, g);
  b.scan(*f);
  // compile runs after scan has resolved the indices. On a mismatch the disassembly is printed to
  // help locate the difference.
  EXPECT_EQ(hex(f->compile()), c.bytes) << f->disassemble();
}

// The lambda at the end turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Examples, FromScript,
    testing::Values(
        ScriptCase{"if_else",
                   "def f(x):\n    if x > 1:\n        y = 1\n    else:\n        y = 2\n    return y\n",
                   {{"1", 0}, {"2", 1}}, {}, {},
                   "02 6E 00 7C 00 00 6A 04 7D 00 04 01 75 00 17 01 7C 00 00 6F 01 72 00 05 7C "
                   "00 01 6F 01 6E 01 53"},
        ScriptCase{"for_range",
                   "def f(n):\n    t = 0\n    for i in range(n):\n        t += i\n    return t\n",
                   {{"0", 2}, {"range", 5}}, {}, {"range"},
                   "03 7C 00 02 6F 01 78 00 21 7C 00 05 6E 00 83 00 01 44 90 00 0C 6F 02 6E 01 "
                   "6E 02 17 6F 01 75 00 11 57 6E 01 53"},
        ScriptCase{"and", "def f(a, b):\n    return a and b\n", {}, {}, {},
                   "02 6E 00 73 00 03 01 6E 01 53"},
        ScriptCase{"slices", "def f(a):\n    return a[1:] + a[:2]\n", {{"1", 1}, {"2", 2}}, {},
                   {}, "01 6E 00 7C 00 01 1F 6E 00 7C 00 02 20 17 53"},
        ScriptCase{"augmented_subscript", "def f(a, i):\n    a[i] += 1\n",
                   {{"None", 0}, {"1", 1}}, {}, {},
                   "02 6E 00 6E 01 63 02 19 7C 00 01 17 03 3C 7C 00 00 53"},
        ScriptCase{"module_call", "def f(x):\n    return mod.func(x)\n", {}, {{"func", 4}}, {},
                   "01 74 00 04 6E 00 83 00 01 53"},
        ScriptCase{"prints",
                   "def f(a, b):\n    print(a, b)\n    print(a, end='')\n    print()\n",
                   {{"None", 0}}, {}, {},
                   "02 09 6E 00 47 6E 01 47 48 09 6E 00 47 09 48 7C 00 00 53"},
        ScriptCase{"print_in_loop", "def f():\n    for i in range(3):\n        print(i)\n",
                   {{"None", 0}, {"3", 1}, {"range", 2}}, {}, {"range"},
                   "01 78 00 1B 7C 00 02 7C 00 01 83 00 01 44 90 00 0A 6F 00 09 6E 00 47 48 75 "
                   "00 0D 57 7C 00 00 53"},
        ScriptCase{"print_or", "def f(a, b):\n    print(a or b)\n", {{"None", 0}}, {}, {},
                   "02 09 6E 00 7D 00 03 01 6E 01 47 48 7C 00 00 53"},
        ScriptCase{"print_and_no_newline", "def f(a, b):\n    print(a and b, end='')\n",
                   {{"None", 0}}, {}, {}, "02 09 6E 00 73 00 03 01 6E 01 47 7C 00 00 53"},
        ScriptCase{"print_conditional", "def f(c, x, y, n):\n    print(x if c else y, n)\n",
                   {{"None", 0}}, {}, {},
                   "04 09 6E 00 7D 00 04 01 75 00 10 01 6E 01 72 00 02 6E 02 47 6E 03 47 48 7C "
                   "00 00 53"},
        ScriptCase{"print_chained", "def f(lo, v, hi):\n    print(lo < v <= hi, end='')\n",
                   {{"None", 0}}, {}, {},
                   "03 09 6E 00 6E 01 04 03 6A 00 73 00 08 01 6E 02 6A 01 72 00 02 02 01 47 7C "
                   "00 00 53"},
        ScriptCase{"print_nested", "def f(t, a):\n    print((t or None), helper(a or t))\n",
                   {{"None", 0}}, {{"helper", 1}}, {},
                   "02 09 6E 00 7D 00 04 01 7C 00 00 47 74 00 01 6E 01 7D 00 03 01 6E 00 83 00 "
                   "01 47 48 7C 00 00 53"},
        // A call earlier on the line must not end the search for the inner
        // slice's bounds: its None start goes and it stays SLICE+2.
        ScriptCase{"slice_after_call",
                   "def f(a, v0, v1):\n    if mod.fb(a)[:v0]: v1 = v1[(G1 ** 58):v1[:v1]]\n",
                   {{"None", 0}, {"58", 1}}, {{"fb", 0}, {"G1", 2}}, {},
                   "03 74 00 00 6E 00 83 00 01 6E 01 20 7D 00 04 01 75 00 24 01 6E 02 74 00 02 "
                   "7C 00 01 13 6E 02 6E 02 20 21 6F 02 7C 00 00 53"},
        ScriptCase{"divisions", "def f(x, y):\n    x //= y\n    x /= y\n    return x // y\n", {},
                   {}, {}, "02 6E 00 6E 01 15 6F 00 6E 00 6E 01 15 6F 00 6E 00 6E 01 15 53"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameters a, b, *rest, c and **kw all count, which gives 5.
TEST(FromFunction, TakesNameFileAndSignature) {
  auto f = KivoFunc::from_function(
      define("def f(a, b=1, *rest, c, **kw):\n    return a\n", "f"), "/scripts/blink.py");
  EXPECT_EQ(f->name, "f");
  EXPECT_EQ(f->filename, "/scripts/blink.py");
  EXPECT_FALSE(f->module);
  EXPECT_EQ(f->num_arguments, 5);
  // The text is the file's base name followed by the function name.
  EXPECT_EQ(f->text(), "blink.py, function f()");
  EXPECT_TRUE(f->function);
  EXPECT_NE(f->disassemble().find("LOAD_FAST                0 (a)"), std::string::npos);
}

// A function that says its own signature (functools.wraps, __signature__)
// is counted as inspect.signature counts it, not by its code.
TEST(FromFunction, ParametersAsTheSignatureGivesThem) {
  // With no setup the count comes from the code's single x. wraps makes the function report the
  // lambda's three parameters, and setting __signature__ gives two.
  for (const auto& [setup, expected] : std::vector<std::pair<std::string, int>>{
           {"", 1},
           {"f = functools.wraps(lambda a, b, c: 0)(f)\n", 3},
           {"f.__signature__ = inspect.signature(lambda a, b: 0)\n", 2},
       }) {
    SCOPED_TRACE(setup);
    auto f = KivoFunc::from_function(
        define("import functools, inspect\ndef f(x):\n    return x\n" + setup, "f"),
        "/scripts/signature.py");
    EXPECT_EQ(f->num_arguments, expected);
  }
}

// Constants whose listing line runs to tens of thousands of characters are
// read in one pass per line, whatever their length.
TEST(FromFunction, ConstantsOfAnyLengthReachTheRecord) {
  // A 200000-character string constant, shown in quotes in the listing.
  const std::string text = "'" + std::string(200000, 'x') + "'";
  std::string items, tuple = "(";
  // The source tuple is written as "1, 1, ..., " with a trailing comma. The listing shows it as
  // "(1, 1, ...)" with none, and that is what tuple builds.
  for (int i = 0; i < 20000; ++i) {
    items += "1, ";
    tuple += i ? ", 1" : "1";
  }
  tuple += ")";
  for (const auto& [source, details] : std::vector<std::pair<std::string, std::string>>{
           {"def f():\n    return " + text + "\n", text},
           {"def f():\n    return (" + items + ")\n", tuple},
       }) {
    auto f = KivoFunc::from_function(define(source, "f"), "/scripts/long.py");
    ASSERT_FALSE(f->instructions.empty());
    // The first instruction by offset is the return value's LOAD_CONST.
    const auto& first = f->instructions.begin()->second;
    EXPECT_EQ(first->op_code, "LOAD_CONST");
    EXPECT_EQ(first->details, details);
  }
}

// Every constant load carries its value and key from the listing on, the
// items of an unpacked tuple too; equal values of different types stay apart.
TEST(FromFunction, ConstantsTravelAsValuesWithTheirKeys) {
  // 1, 1.0 and True compare equal in Python, and so do 0.0 and -0.0, while 'a' and b'a' differ
  // only in type. Each of these must still get its own key.
  auto f = KivoFunc::from_function(
      define("def f():\n"
             "    g(1, 1.0, True, 0.0, -0.0, 'a', b'a', None, 1180591620717411303424)\n"
             "    a, b = 'u', 2\n"
             "    return a\n",
             "f"),
      "/scripts/keys.py");
  std::vector<std::string> shown;
  std::set<std::string> keys;
  for (const auto& [offset, r] : f->instructions) {
    if (r->kind() != isa::Kind::LoadConst) continue;
    SCOPED_TRACE(r->details);
    ASSERT_TRUE(r->constant);
    // The key must match the one listing::constant_key derives from the stored value.
    EXPECT_EQ(r->constant.key, listing::constant_key(r->constant.value.get()));
    // repr of the value must give back exactly the text shown in the listing.
    EXPECT_EQ(py::repr(r->constant.value), r->details);
    shown.push_back(r->details);
    keys.insert(r->constant.key);
  }
  // The expected list follows the order of the instructions by offset.
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "1.0", "True", "0.0", "-0.0", "'a'", "b'a'", "None",
                                             "1180591620717411303424", "2", "'u'"}));
  // There is one distinct key per load, so none of the equal-comparing values share a key.
  EXPECT_EQ(keys.size(), shown.size());
}

TEST(FromFunction, UnsupportedConstructNamesTheFunction) {
  try {
    KivoFunc::from_function(define("def foo(a, b):\n    return (a, b)\n", "foo"),
                            "/scripts/script.py");
    // Reached only if translation did not throw.
    FAIL() << "translated";
  } catch (const KivoscriptException& e) {
    // The message names the first unsupported opcode, followed by the file's base name and the
    // function in parentheses.
    EXPECT_STREQ(e.what(), "unsupported op-code: BUILD_TUPLE (script.py, function foo())");
  }
}

}  // namespace
}  // namespace kivo::test
