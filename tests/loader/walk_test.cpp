/*
 * Tests the walk KivoCompiler makes over a script. It runs the script in a prepared namespace,
 * then collects globals and functions from the script and from the modules whose functions the
 * script's functions call, in order of first binding. keys and functions list collected names in
 * stored order. walk_failure returns the message of the KivoscriptException a load raises. Other
 * checks cover name clashes and how err_check silences them, skipped names, sys.path being left as
 * it was, sources found along the module path, reloads with clear_modules, a shared
 * FunctionManager cache, and calls through module attributes.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/values/catalogue.hpp"
#include "kivo_compiler/isa/hooks.hpp"

using namespace kivo;
using kivo::test::global;

namespace {
std::vector<std::string> keys(const KivoCompiler& c) {
  std::vector<std::string> out;
  for (const auto& [k, v] : c.global_variables) out.push_back(k);
  return out;
}
std::vector<std::string> functions(const KivoCompiler& c) {
  std::vector<std::string> out;
  for (const auto& [k, v] : c.function_dict) out.push_back(k);
  return out;
}

// Returns 'no failure' when the load succeeds, so the comparison shows the missing error.
std::string walk_failure(const std::string& script_name) {
  try {
    KivoCompiler c(script_name);
  } catch (const KivoscriptException& e) {
    return e.what();
  }
  return "no failure";
}
}  // namespace

class Walk : public kivo::test::LoaderTest {};

TEST_F(Walk, PreparedNamespaceHoldsTheHundredNamesInOrder) {
  // Captures the first hundred names of the namespace as the script sees them, before its own
  // assignments add more.
  write("ns.py", "NAMES = tuple(list(globals())[:100])\nTOP = __top_level__\nF = __file__\n");
  KivoCompiler c("ns.py");
  auto names = c.global_variables.at("NAMES").as<KivoTuple>();
  ASSERT_TRUE(names);
  auto items = names->items();
  ASSERT_EQ(items.size(), 100u);
  std::vector<std::string> expected;
  // The namespace begins with each C function name, then each hook name, then eight loader names
  // in the order listed below.
  for (const auto& e : C_FUNCS()) expected.push_back(e->name());
  for (const auto& h : HOOKS) expected.emplace_back(h.name);
  for (const char* n : {"setHook", "set_hook", "import_c", "__file__", "API", "DEBUG_API", "EXPORT",
                        "__top_level__"})
    expected.emplace_back(n);
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(py::utf8(items[i]), expected[i]) << i;
  EXPECT_EQ(global(c, "TOP"), "<KivoBool True>");
  // __file__ holds the script's full path inside the temporary folder.
  EXPECT_EQ(global(c, "F"), "<KivoString '" + path("ns.py") + "'>");
}

TEST_F(Walk, CollectsValuesInOrderOfFirstBinding) {
  write("helper_mod.py", "H = 3\ndef helper():\n    return H\n");
  write("vals.py",
        "import helper_mod\n"
        "from helper_mod import helper\n"
        "B = 'text'\n_private = 1\n__dunder = 2\n"
        "def f():\n    return helper()\n"
        "A = chr(65)\nT = type(1)\nK = (rpc, 2)\nR = rpc\n");
  // Collected values start with True and False, then helper_mod's H, then vals' own names. The
  // double-underscore name and the imported module object are left out, while _private is kept.
  KivoCompiler c("vals.py");
  // helper() is met before f, so its module's values come first.
  EXPECT_EQ(keys(c), (std::vector<std::string>{"True", "False", "H", "B", "_private", "A", "T", "K",
                                               "R"}));
  EXPECT_EQ(functions(c), (std::vector<std::string>{"helper", "f"}));
  // chr(65) becomes a KivoString shown in bytes form.
  EXPECT_EQ(global(c, "A"), "<KivoString b'A'>");
  EXPECT_EQ(global(c, "T"), "<class 'int'>");  // foreign: kept unconverted
  // A global bound to a built-in holds the same object that lookup_builtin returns.
  EXPECT_EQ(c.global_variables.at("R").value(), lookup_builtin("rpc"));
  // Each global remembers the file where it was first met, and a string value also carries its
  // file.
  EXPECT_EQ(c.global_variable_first_reference.at("H"), path("helper_mod.py"));
  EXPECT_EQ(c.global_variable_first_reference.at("B"), path("vals.py"));
  EXPECT_EQ(c.global_variables.at("B").as<KivoString>()->filename, path("vals.py"));

  // The main script's functions take their module name from the file name.
  EXPECT_EQ(c.function_dict.at("f")->module, "vals");
  EXPECT_EQ(c.function_dict.at("helper")->module, "helper_mod");
  auto fobj = c.function_dict.at("f")->function;
  // translated_function maps a Python function object back to its translated entry.
  // lookup_function tries script functions, then built-ins, and throws NotFoundError for a name in
  // neither.
  EXPECT_EQ(c.translated_function(fobj.get()), c.function_dict.at("f"));
  EXPECT_EQ(c.lookup_function("f"), c.function_dict.at("f"));
  EXPECT_EQ(c.lookup_function("rpc"), lookup_builtin("rpc"));
  EXPECT_THROW(c.lookup_function("nope"), NotFoundError);
}

TEST_F(Walk, EmptyScriptKeepsOnlyTrueAndFalse) {
  write("empty.py", "");
  KivoCompiler c("empty.py");
  // An empty script still yields True and False, with no api entries and no functions.
  EXPECT_EQ(keys(c), (std::vector<std::string>{"True", "False"}));
  EXPECT_TRUE(c.api.empty());
  EXPECT_TRUE(c.function_dict.empty());
  EXPECT_EQ(global(c, "True"), "<KivoBool True>");
  EXPECT_EQ(global(c, "False"), "<KivoBool False>");
}

TEST_F(Walk, FailuresNameTheNameAndTheNamespacesFile) {
  write("ovl.py", "def random():\n    return 4\n");
  // A script function named like a built-in is refused, and the message names the file whose
  // namespace held it.
  EXPECT_EQ(walk_failure("ovl.py"),
            "overloaded built-in function name 'random' in " + quoted("ovl.py"));

  write("g1.py", "X = 1\ndef g1():\n    return X\n");
  write("g2.py", "X = 2\ndef g2():\n    return X\n");
  write("reuse_global.py", "from g1 import g1\nfrom g2 import g2\n");
  // g1 and g2 each bind X with different values for their functions. g2's namespace is walked
  // second, so it is the one named.
  EXPECT_EQ(walk_failure("reuse_global.py"), "re-used global name 'X' in " + quoted("g2.py"));

  write("fm.py", "def f():\n    return 1\n");
  write("fn.py", "def f():\n    return 2\ndef g():\n    return f()\n");
  write("reuse_func.py", "from fm import f\nfrom fn import g\n");
  // The clash message adds, in parentheses, the module of the earlier function.
  EXPECT_EQ(walk_failure("reuse_func.py"),
            "re-used function name 'f' in " + quoted("fn.py") + " (old from fm)");

  // A function of the main script has no module name.
  write("reuse_main.py", "def f():\n    return 3\nfrom fn import g\n");
  EXPECT_EQ(walk_failure("reuse_main.py"),
            "re-used function name 'f' in " + quoted("fn.py") + " (old from None)");
}

TEST_F(Walk, ChecksOffOrEqualValuesPassQuietly) {
  write("w1.py", "X = 65536\ndef w1():\n    return X\n");
  write("w2.py", "X = 0\ndef w2():\n    return X\n");
  write("wrapped.py", "from w1 import w1\nfrom w2 import w2\n");
  KivoCompiler c("wrapped.py");  // equal after the 16-bit wrap
  EXPECT_EQ(global(c, "X"), "<KivoInt 0>");
  // The file that first bound X stays its first reference, even though w2 bound X too.
  EXPECT_EQ(c.global_variable_first_reference.at("X"), path("w1.py"));

  write("g1.py", "X = 1\ndef g1():\n    return X\n");
  write("g2.py", "X = 2\ndef g2():\n    return X\n");
  write("unchecked.py", "from g1 import g1\nfrom g2 import g2\ndef random():\n    return 1\n");
  LoaderOptions off;
  // With err_check off, the clashing X and the overloaded random no longer fail the load.
  off.err_check = false;
  KivoCompiler u("unchecked.py", off);
  EXPECT_EQ(global(u, "X"), "<KivoInt 1>");  // the first value stays
  // The overloaded random is still left out of function_dict.
  EXPECT_FALSE(u.function_dict.contains("random"));
}

TEST_F(Walk, SkippedNamesAreNotCollected) {
  write("skip.py",
        "def EXPORT():\n    return 1\n"
        "def HOOK_1S():\n    return 1\n"
        "def __hidden():\n    return 1\n"
        "def _single():\n    return 1\n"
        "import os\n");
  KivoCompiler c("skip.py");
  // Functions named like a loader name or a hook constant, and double-underscore names, are
  // skipped. A single leading underscore is kept, and the imported os module is not a global.
  EXPECT_EQ(functions(c), (std::vector<std::string>{"_single"}));
  EXPECT_FALSE(c.global_variables.contains("os"));
}

TEST_F(Walk, ScriptFailuresPropagateAndTheSearchPathIsRestored) {
  // A copy of sys.path from before, to check that each load leaves it unchanged, failure included.
  py::Ref before = py::check(PySequence_List(sys_path().get()));
  write("boom.py", "X = 1\nraise ValueError('boom')\n");
  try {
    KivoCompiler c("boom.py");
    FAIL();
  } catch (const py::PythonError& e) {
    EXPECT_EQ(e.type_name(), "ValueError");
    // Frames of the script name its path.
    EXPECT_NE(e.formatted().find("File \"" + (root_ / "boom.py").string() + "\", line 2"),
              std::string::npos)
        << e.formatted();
  }
  // The failed load left sys.path as it was.
  EXPECT_EQ(py::repr(sys_path()), py::repr(before));

  write("ok.py", "import sys\nHERE = sys.path[0]\n");
  KivoCompiler ok("ok.py");
  // While the script runs, its folder is first on sys.path; afterwards the path matches the copy
  // again.
  EXPECT_EQ(global(ok, "HERE"), "<KivoString '" + root_.string() + "'>");
  EXPECT_EQ(py::repr(sys_path()), py::repr(before));

  // Already on the path: left where it is, and still there afterwards.
  py::call_method(sys_path(), "append", {py::str_obj(root_.string())});
  py::Ref with_cwd = py::check(PySequence_List(sys_path().get()));
  KivoCompiler again("ok.py");
  EXPECT_EQ(py::repr(sys_path()), py::repr(with_cwd));
  py::call_method(sys_path(), "remove", {py::str_obj(root_.string())});

  try {
    // A missing script raises NotFoundError naming the file, and sys.path is restored here too.
    KivoCompiler missing("missing.py");
    FAIL();
  } catch (const NotFoundError& e) {
    EXPECT_STREQ(e.what(), "not found: missing.py");
  }
  EXPECT_EQ(py::repr(sys_path()), py::repr(before));
}

TEST_F(Walk, SourceFoundAlongTheModuleSearchPath) {
  kivo::test::TempDir lib;
  kivo::test::write_file(lib / "remote.py", "V = 7\n");
  py::call_method(sys_path(), "append", {py::str_obj(lib.path().string())});
  // The script is not in the current folder, so its source is found through the appended sys.path
  // entry.
  KivoCompiler c("remote.py");
  py::call_method(sys_path(), "remove", {py::str_obj(lib.path().string())});
  EXPECT_EQ(global(c, "V"), "<KivoInt 7>");
}

TEST_F(Walk, ClearModulesReloadsPackagesFromTheDirectory) {
  write("pkgx/__init__.py", "");
  write("pkgx/vals.py", "V = 1\ndef get():\n    return V\n");
  write("use_pkg.py", "from pkgx.vals import get\n");
  { KivoCompiler first("use_pkg.py"); EXPECT_EQ(global(first, "V"), "<KivoInt 1>"); }
  write("pkgx/vals.py", "V = 2\ndef get():\n    return V\n");
  { KivoCompiler stale("use_pkg.py"); EXPECT_EQ(global(stale, "V"), "<KivoInt 1>"); }
  LoaderOptions o;
  // clear_modules names a folder, and this load reads the rewritten file, giving V = 2.
  o.clear_modules = root_.string();
  KivoCompiler fresh("use_pkg.py", o);
  EXPECT_EQ(global(fresh, "V"), "<KivoInt 2>");
}

TEST_F(Walk, FunctionCacheTranslatesOncePerKey) {
  write("cached.py", "def f():\n    return 1\n");
  auto cache = std::make_shared<FunctionManager>();
  LoaderOptions o;
  o.function_manager_obj = cache;
  // Both loads share one FunctionManager, so the second gets the very object the first translated
  // for key cached.f.
  KivoCompiler a("cached.py", o);
  KivoCompiler b("cached.py", o);
  EXPECT_EQ(a.function_dict.at("f"), b.function_dict.at("f"));
  EXPECT_EQ(cache->functions.count("cached.f"), 1u);
  EXPECT_EQ(FunctionManager::base_filename(), "cached.py");
  // A default-constructed KivoCompiler leaves no base filename set.
  KivoCompiler empty;
  EXPECT_FALSE(FunctionManager::base_filename());
  // Asking the cache directly for a's function object throws InternalError.
  EXPECT_THROW(cache->get(a.function_dict.at("f")->function), InternalError);
}

TEST_F(Walk, AttributeCallsUncoverFunctionsOfOtherModules) {
  write("tools_mod.py", "def helper():\n    return 1\n");
  write("attr.py", "import tools_mod\ndef f():\n    return tools_mod.helper()\n");
  KivoCompiler c("attr.py");
  // helper is uncovered through the call tools_mod.helper() inside f, so it is collected after f.
  EXPECT_EQ(functions(c), (std::vector<std::string>{"f", "helper"}));
  EXPECT_EQ(c.function_dict.at("helper")->module, "tools_mod");

  // A script function of the same name as the attribute keeps its name:
  // the walk binds each of the script's functions again after the calls in
  // it were followed.
  write("clash.py", "import tools_mod\ndef helper():\n    return tools_mod.helper()\n"
                    "def after():\n    return tools_mod.helper()\n");
  KivoCompiler clash("clash.py");
  EXPECT_EQ(functions(clash), (std::vector<std::string>{"helper", "after"}));
  EXPECT_EQ(clash.function_dict.at("helper")->module, "clash");

  write("unbound.py", "def f():\n    return nowhere.helper()\n");
  std::string failure = walk_failure("unbound.py");
  // An attribute call on a name that nothing binds fails. The message quotes the call and names
  // the script and the calling function.
  EXPECT_NE(failure.find("nowhere.helper()"), std::string::npos) << failure;
  EXPECT_NE(failure.find("unbound.py, function f()"), std::string::npos) << failure;
}

// The walk's depth does not grow with the number of functions: each new
// function sends it through its namespace again, which a recursive walk
// paid for with one stack frame per function (and quadratic time).
TEST_F(Walk, TenThousandFunctionsInOrderWithoutDeepRecursion) {
  // Ten thousand top-level functions must come out in source order.
  constexpr int N = 10000;
  std::string text = "import tools_mod\nFIRST = 1\n";
  for (int i = 0; i < N; ++i)
    text += "def f" + std::to_string(i) + "(x):\n    return x + " + std::to_string(i) + "\n";
  text += "LAST = 2\n";
  write("tools_mod.py", "T = 3\ndef helper():\n    return T\n");
  write("many.py", text + "def g():\n    return tools_mod.helper()\n");
  KivoCompiler c("many.py");
  auto names = functions(c);
  ASSERT_EQ(names.size(), N + 2u);
  for (int i = 0; i < N; ++i) ASSERT_EQ(names[static_cast<size_t>(i)], "f" + std::to_string(i));
  EXPECT_EQ(names[N], "g");
  // helper is reached through g, so it follows g at the very end, after every f function.
  EXPECT_EQ(names[N + 1], "helper");
  EXPECT_EQ(keys(c), (std::vector<std::string>{"True", "False", "FIRST", "LAST"}));
}
