/*
 * Checks the builtin catalogue and how its entries behave once bound into a Python namespace. The
 * catalogue tests cover the entries' numbering, lookup by name and by number, the order of
 * C_FUNCS, the nesting of groups and the kind hierarchy. The compile-time call tests use
 * run_module to bind every entry by name into a fresh dict and run script code there. Results are
 * read back with get, and bad calls are expected to reach C++ as py::PythonError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kivo_compiler/values/cast.hpp"
#include "kivo_compiler/values/catalogue.hpp"

using namespace kivo;

// A set that holds 78 numbers, with smallest 0 and largest 77, can only be 0 to 77, each exactly
// once; 78 and -1 fall just outside that range.
TEST(Catalogue, NumbersAreAPermutationAndLookupsAgree) {
  ASSERT_EQ(C_FUNCS().size(), 78u);
  std::set<int> numbers;
  for (const auto& e : C_FUNCS()) {
    numbers.insert(e->func_num());
    // Both lookups must return the very entry stored in C_FUNCS, not merely an equal one.
    EXPECT_EQ(lookup_builtin(e->name()), e);
    EXPECT_EQ(lookup_builtin(e->func_num()), e);
  }
  EXPECT_EQ(numbers.size(), 78u);
  EXPECT_EQ(*numbers.begin(), 0);
  EXPECT_EQ(*numbers.rbegin(), 77);
  EXPECT_FALSE(lookup_builtin(78));
  EXPECT_FALSE(lookup_builtin(-1));
  EXPECT_FALSE(lookup_builtin("print"));

  struct Known {
    const char* name;
    int number;
    const char* kind;
  };
  // Spot checks tie a name to its number and class name; daliTransaction reports the class
  // StubFunc.
  for (const Known& k : {Known{"peek", 0, "Peek"}, Known{"ord", 26, "Ord"},
                         Known{"random", 43, "Random"}, Known{"type", 72, "TypeClass"},
                         Known{"callback", 62, "Callback"}, Known{"callout", 66, "Callout"},
                         Known{"dmCallout", 75, "DmCallout"},
                         Known{"daliTransaction", 77, "StubFunc"}}) {
    auto e = lookup_builtin(k.name);
    ASSERT_TRUE(e) << k.name;
    EXPECT_EQ(e->func_num(), k.number) << k.name;
    EXPECT_EQ(e->class_name(), k.kind) << k.name;
    EXPECT_EQ(e->type(), TC_FUNC);
  }
}

TEST(Catalogue, BindingOrderFollowsTheDefaultResults) {
  // Position in C_FUNCS is not the entry number: daliTransaction sits at index 36 but carries
  // number 77, and the last entry, dmCallout, carries 75.
  const auto& c = C_FUNCS();
  EXPECT_EQ(c.front()->name(), "resetVm");
  EXPECT_EQ(c[36]->name(), "daliTransaction");
  EXPECT_EQ(c[37]->name(), "getMs");
  EXPECT_EQ(c[50]->name(), "scanEnergy");
  EXPECT_EQ(c[53]->name(), "rpc");
  EXPECT_EQ(c.back()->name(), "dmCallout");
  // Each entry records the result used by default, such as False for readPin and empty text for
  // cbusRd.
  EXPECT_EQ(lookup_builtin("readPin")->return_value(), DefaultResult::False);
  EXPECT_EQ(lookup_builtin("cbusRd")->return_value(), DefaultResult::EmptyText);
}

TEST(Catalogue, GroupsNest) {
  // ALL holds all 78 entries, DEBUG 57 and COMMON 39, so 18 entries are in DEBUG but not COMMON;
  // debug_only lists exactly those 18.
  auto all = builtin_group(BuiltinGroup::ALL);
  auto debug = builtin_group(BuiltinGroup::DEBUG);
  auto common = builtin_group(BuiltinGroup::COMMON);
  EXPECT_EQ(all.size(), 78u);
  EXPECT_EQ(debug.size(), 57u);
  EXPECT_EQ(common.size(), 39u);
  for (const auto& n : common) EXPECT_NE(std::find(debug.begin(), debug.end(), n), debug.end());
  const std::set<std::string> debug_only = {
      "errno",   "getEnergy", "getLq",      "getMs",     "initUart",   "localAddr",
      "monitorPin", "peekRadio", "pokeRadio", "random", "resetVm", "rpcSourceAddr",
      "rx",      "scanEnergy", "setPinSlew", "setRate",  "sleep",      "stdinMode"};
  for (const auto& n : debug) {
    bool in_common = std::find(common.begin(), common.end(), n) != common.end();
    // Comparing the two bools with EXPECT_NE requires exactly one of them to hold: each DEBUG
    // entry is either in COMMON or in debug_only.
    EXPECT_NE(in_common, debug_only.count(n) == 1) << n;
  }
  EXPECT_FALSE(lookup_builtin("chr")->in_group(BuiltinGroup::DEBUG));
  EXPECT_TRUE(lookup_builtin("spiXfer")->in_group(BuiltinGroup::COMMON));
}

TEST(Catalogue, CalloutsAreKindsOfCallback) {
  // is_kind_of climbs the class chain: DmCallout counts as a Callout and as a Callback, but a
  // Callout is not a DmCallout, and rpc is only a KivoCFunc.
  for (const char* n : {"callback", "callout", "dmCallout"})
    EXPECT_TRUE(lookup_builtin(n)->is_kind_of("Callback")) << n;
  EXPECT_TRUE(lookup_builtin("dmCallout")->is_kind_of("Callout"));
  EXPECT_FALSE(lookup_builtin("callout")->is_kind_of("DmCallout"));
  EXPECT_FALSE(lookup_builtin("rpc")->is_kind_of("Callback"));
  EXPECT_TRUE(lookup_builtin("rpc")->is_kind_of("KivoCFunc"));
}

namespace {
// Runs module-level code with every catalogue entry bound, as a script sees them.
py::Ref run_module(const std::string& code) {
  // The interpreter must be running before any C API call. One dict serves as both globals and
  // locals, so module-level assignments land in ns.
  py::ensure_started();
  py::Ref ns = py::check(PyDict_New());
  for (const auto& e : C_FUNCS())
    py::check_rc(PyDict_SetItemString(ns.get(), e->name().c_str(), e->object().get()));
  py::check(PyRun_String(code.c_str(), Py_file_input, ns.get(), ns.get()));
  return ns;
}

// PyDict_GetItemString returns a borrowed reference, hence Ref::borrow; an unbound name gives
// null.
py::Ref get(const py::Ref& ns, const char* name) {
  return py::Ref::borrow(PyDict_GetItemString(ns.get(), name));
}
}  // namespace

TEST(CompileTimeCalls, EvaluateWithTheInterpretersOperations) {
  // chr(65) yields the bytes b'A', not a str. The 200 random() draws must each lie in 0 to 1023,
  // and more than one distinct value must appear.
  py::Ref ns = run_module(
      "X = chr(65)\nN = len('abc')\nS = str(12)\nC = ord('A')\nI = int('7')\n"
      "T = type(1)\nR = range(3)\nRS = [random() for _ in range(200)]\n"
      "K = (rpc, 1)\nSAME = K[0] is rpc and K[0] == rpc and rpc != poke\n");
  EXPECT_EQ(py::repr(get(ns, "X")), "b'A'");
  EXPECT_EQ(py::repr(get(ns, "N")), "3");
  EXPECT_EQ(py::repr(get(ns, "S")), "'12'");
  EXPECT_EQ(py::repr(get(ns, "C")), "65");
  EXPECT_EQ(py::repr(get(ns, "I")), "7");
  // type(1) yields the int type object itself.
  EXPECT_EQ(get(ns, "T").get(), reinterpret_cast<PyObject*>(&PyLong_Type));
  EXPECT_TRUE(cast(get(ns, "R")).is_object());
  EXPECT_EQ(get(ns, "SAME").get(), Py_True);
  EXPECT_TRUE(cast(get(ns, "X")).as<KivoString>()->is_bytes());

  std::set<long> draws;
  py::Ref rs = get(ns, "RS");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rs.get()); ++i) {
    long v = PyLong_AsLong(PyList_GET_ITEM(rs.get(), i));
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1023);
    draws.insert(v);
  }
  EXPECT_GT(draws.size(), 1u);

  // An entry stored in a tuple is still recognised as that entry.
  auto k = cast(get(ns, "K")).as<KivoTuple>();
  ASSERT_TRUE(k);
  EXPECT_EQ(cast(k->items()[0]).value(), lookup_builtin("rpc"));
}

TEST(CompileTimeCalls, BadCallsAreErrorsOfTheScript) {
  struct Case {
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"rpc(1)", "TypeError"},         {"chr(256)", "ValueError"},   {"chr(-1)", "ValueError"},
      {"chr('a')", "TypeError"},       {"ord('ab')", "TypeError"},   {"int('0x10')", "ValueError"},
      {"random(1)", "TypeError"},      {"len()", "TypeError"},       {"range()", "TypeError"},
      {"str(x=1)", "TypeError"},       {"type(1, 2, 3)", "TypeError"},
  };
  // Each case must throw; if run_module returns, ADD_FAILURE marks the case.
  for (const auto& c : cases) {
    try {
      run_module(c.code);
      ADD_FAILURE() << c.code;
    } catch (const py::PythonError& e) {
      EXPECT_EQ(e.type_name(), c.error) << c.code << ": " << e.message();
    }
  }
  // Calling rpc at module level reports that it is not callable.
  try {
    run_module("rpc(1)");
  } catch (const py::PythonError& e) {
    EXPECT_NE(e.message().find("not callable"), std::string::npos) << e.message();
  }
}
