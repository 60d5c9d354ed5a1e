/*
 * Tests the declaration functions a script can call while it loads (API, DEBUG_API, EXPORT,
 * setHook and set_hook, import_c, rpc) and what KivoCompiler records from them. It records api
 * entries in call order, hook_dict keyed by hook number, and c_imports. show flattens one
 * ApiDeclaration into a line of names, debug flag, builtins and other options, so a whole api list
 * compares as strings. Wrong arguments surface as a Python TypeError at the script's line. A
 * declaration function kept after its loader is gone raises RuntimeError.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kivo_compiler/core/errors.hpp"

using namespace kivo;

namespace {
// Each name and each builtin ends with a comma. Builtins appear only when set, and any other
// options follow as key=value pairs.
std::string show(const ApiDeclaration& d) {
  std::string s = "[";
  for (const auto& n : d.names) s += n + ",";
  s += "] debug=" + std::string(d.options.debug ? "1" : "0");
  if (d.options.builtins) {
    s += " builtins=";
    for (const auto& b : *d.options.builtins) s += b + ",";
  }
  for (const auto& [k, v] : d.options.other) s += " " + k + "=" + v;
  return s;
}
// One shown line per api entry, in the order the compiler stored them.
std::vector<std::string> shown(const KivoCompiler& c) {
  std::vector<std::string> out;
  for (const auto& d : c.api) out.push_back(show(d));
  return out;
}
}  // namespace

class Declarations : public kivo::test::LoaderTest {};

TEST_F(Declarations, ApiDebugApiAndExportAppendInOrder) {
  write("api.py",
        "API('a', 'b', builtins='common', colour=1)\n"
        "@API\ndef f():\n    return 1\n"
        "@DEBUG_API\ndef g():\n    return 2\n"
        "DEBUG_API('h', debug=False)\n"
        "EXPORT('rpc', 'common', debugging='all')\n"
        "EXPORT(debugging=['random', 'rx'])\n"
        "EXPORT()\n"
        "SAME = f.__name__\n");
  KivoCompiler c("api.py");
  // Eight calls give seven entries, because a bare EXPORT() adds nothing. EXPORT's positional
  // strings become builtins with debug 0. debugging='all' or a list gives debug 1 with those items
  // as builtins. DEBUG_API('h', debug=False) still shows debug=1, and the unknown keyword colour
  // lands in other.
  EXPECT_EQ(shown(c), (std::vector<std::string>{
                          "[a,b,] debug=0 builtins=common, colour=1",
                          "[f,] debug=0",
                          "[g,] debug=1",
                          "[h,] debug=1",
                          "[] debug=0 builtins=rpc,common,",
                          "[] debug=1 builtins=all,",
                          "[] debug=1 builtins=random,rx,",
                      }));
  // The decorators hand the function back unchanged.
  EXPECT_EQ(kivo::test::global(c, "SAME"), "<KivoString 'f'>");
  // The decorated function is still collected as a script function.
  EXPECT_TRUE(c.function_dict.contains("f"));
}

TEST_F(Declarations, DocstringDeclarationsComeAfterTheCalls) {
  write("doc.py", "'''\nAPI: alpha, beta\nbuiltins: common\n'''\nAPI('first')\n");
  KivoCompiler c("doc.py");
  // Declarations from the docstring follow the entry from the API call in the body. Each listed
  // name becomes its own entry, and the builtins line becomes a separate entry with no names.
  EXPECT_EQ(shown(c), (std::vector<std::string>{"[first,] debug=0", "[alpha,] debug=0",
                                                "[beta,] debug=0", "[] debug=0 builtins=common,"}));
}

TEST_F(Declarations, MisuseIsAnErrorOfTheScript) {
  // Each line passes a wrong kind of argument: no names, a non-string name, non-string builtins, a
  // string where a hook is expected, a decorator applied to a number, or non-string paths and
  // defines.
  for (const char* line : {"API()", "API(5)", "API('a', 5)", "DEBUG_API(None)", "EXPORT(1)",
                           "API('a', builtins=3)", "setHook('x')", "setHook(HOOK_1S)(5)",
                           "import_c(3)", "import_c('d.c', define=[1])", "rpc(1)"}) {
    write("bad.py", std::string(line) + "\n");
    try {
      KivoCompiler c("bad.py");
      ADD_FAILURE() << line;
    } catch (const py::PythonError& e) {
      EXPECT_EQ(e.type_name(), "TypeError") << line << ": " << e.message();
      EXPECT_NE(e.formatted().find("bad.py\", line 1"), std::string::npos) << line;
    }
  }
}

TEST_F(Declarations, HooksRegisterTheLastFunctionPerIdentifier) {
  write("hooks.py",
        "@setHook(HOOK_1S)\ndef first():\n    return 1\n"
        "@set_hook(HOOK_1S)\ndef second():\n    return 2\n"
        "@setHook(HOOK_STARTUP)\ndef boot():\n    return 3\n"
        "@setHook(99)\ndef odd():\n    return 4\n");
  KivoCompiler c("hooks.py");
  // Two functions claim HOOK_1S, so four decorations leave three entries. The later function wins,
  // and a plain number such as 99 is taken as a key.
  ASSERT_EQ(c.hook_dict.size(), 3u);
  EXPECT_EQ(py::str(py::attr(c.hook_dict.at(8), "__name__")), "second");
  EXPECT_EQ(py::str(py::attr(c.hook_dict.at(0), "__name__")), "boot");
  EXPECT_EQ(py::str(py::attr(c.hook_dict.at(99), "__name__")), "odd");
}

TEST_F(Declarations, ImportCRecordsPathParametersAndScriptDirectory) {
  write("sub/drv.py",
        "import_c('drv.c', define='X')\n"
        "import_c('two.c', ['A', 'B'], include=('inc',), library=None)\n");
  // The script sits in sub/, so each import records that folder as base_dir while the C path stays
  // as written.
  KivoCompiler c("sub/drv.py");
  ASSERT_EQ(c.c_imports.size(), 2u);
  EXPECT_EQ(c.c_imports[0].path, "drv.c");
  // A single string for define becomes a one-element list. The second call shows that a second
  // positional argument is also taken as define, a tuple for include becomes a list, and None for
  // library becomes an empty list.
  EXPECT_EQ(c.c_imports[0].params.define, std::vector<std::string>{"X"});
  EXPECT_TRUE(c.c_imports[0].params.include.empty());
  // No c_bin_dir was given, so it stays unset.
  EXPECT_FALSE(c.c_imports[0].params.c_bin_dir);
  EXPECT_EQ(c.c_imports[0].base_dir, "sub");
  EXPECT_EQ(c.c_imports[1].params.define, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(c.c_imports[1].params.include, std::vector<std::string>{"inc"});
  EXPECT_TRUE(c.c_imports[1].params.library.empty());
}

TEST_F(Declarations, DeclarationFunctionsOutlivingTheLoaderFailCleanly) {
  // The script stores the API function on sys so that it outlives the KivoCompiler built in the
  // block below.
  write("keep.py", "import sys\nsys.kivo_test_kept = API\n");
  { KivoCompiler c("keep.py"); }
  py::Ref kept = py::attr(py::import("sys"), "kivo_test_kept");
  try {
    // Once its compiler has been destroyed, the kept function must raise RuntimeError when called.
    py::call(kept, {py::str_obj("late")});
    FAIL();
  } catch (const py::PythonError& e) {
    EXPECT_EQ(e.type_name(), "RuntimeError");
  }
  // The attribute is removed from sys so the kept function does not reach later tests.
  py::check_rc(PyObject_DelAttrString(py::import("sys").get(), "kivo_test_kept"));
}
