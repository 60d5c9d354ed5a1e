// Listings of live function objects, and what the generator refuses.
#include <gtest/gtest.h>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/listing/listing.hpp"
#include "support/support.hpp"

using namespace kivo;

namespace {

// Runs the text as a module compiled under the given file name; returns its namespace.
py::Ref exec_module(const std::string& text, const std::string& filename) {
  // The runtime is started first. Each call gets a fresh namespace with builtins, and the code is
  // compiled under the given file name, so the functions defined in it record that name.
  py::ensure_started();
  py::Ref globals = py::check(PyDict_New());
  py::check_rc(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
  py::Ref code = py::check(Py_CompileString(text.c_str(), filename.c_str(), Py_file_input));
  py::check(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
  return globals;
}

py::Ref item(const py::Ref& globals, const char* name) {
  // Wraps the dictionary's borrowed reference as a Ref; the names passed here are ones the script
  // defines.
  return py::Ref::borrow(PyDict_GetItemString(globals.get(), name));
}

const listing::FunctionListing* by_qualname(const std::vector<listing::FunctionListing>& all,
                                            const std::string& qualname) {
  // Returns nullptr when no listing has the qualname, which the caller asserts against.
  for (const auto& f : all)
    if (f.qualname == qualname) return &f;
  return nullptr;
}

const char* const kScript =
    "def make_adder(n):\n"
    "    def add(x):\n"
    "        return x + n\n"
    "    return add\n"
    "\n"
    "adder5 = make_adder(5)\n"
    "square = lambda x: x * x\n"
    "\n"
    "def hook(h):\n"
    "    return lambda f: f\n"
    "\n"
    "@hook(1)\n"
    "def decorated(a, b, *rest):\n"
    "    return a + b\n";

}  // namespace

TEST(Disassemble, FindsFunctionsClosuresAndLambdasInRegisteredSource) {
  // Registering the text under a pseudo file name lets disassemble find the source of functions
  // compiled under that name, though no such file exists.
  listing::register_source("<kivo-test-a>", kScript);
  py::Ref ns = exec_module(kScript, "<kivo-test-a>");
  // The listings of the whole source serve as the expected text for each live function.
  auto all = listing::listings_of_source(kScript, "<kivo-test-a>");
  struct Case {
    const char* global;
    const char* qualname;
    int argcount;
  } cases[] = {
      {"make_adder", "make_adder", 1},
      {"adder5", "make_adder.<locals>.add", 1},
      {"square", "<lambda>", 1},
      {"decorated", "decorated", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.global);
    // Each live object, including the closure returned by make_adder and a lambda, must list
    // exactly as its entry in the source listings.
    auto got = listing::disassemble(item(ns, c.global));
    const auto* want = by_qualname(all, c.qualname);
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(got.qualname, c.qualname);
    EXPECT_EQ(got.text, want->text);
    EXPECT_EQ(got.firstlineno, want->firstlineno);
    // argcount counts only positional parameters, so decorated's *rest adds nothing.
    EXPECT_EQ(got.argcount, c.argcount);
  }
  // The closure reads its maker's variable from a cell; the decorated
  // function starts at its decorator.
  EXPECT_NE(listing::disassemble(item(ns, "adder5")).text.find("LOAD_DEREF               0 (n)"),
            std::string::npos);
  EXPECT_EQ(listing::disassemble(item(ns, "decorated")).firstlineno, 12);
}

TEST(Disassemble, ReadsTheSourceOfARealFile) {
  test::TempDir dir;
  auto path = (dir / "node.py").string();
  // No source is registered here; the file written at the path is read instead, and the return on
  // its second line heads the listing.
  test::write_file(path, "def f(a):\n    return a\n");
  py::Ref ns = exec_module("def f(a):\n    return a\n", path);
  auto got = listing::disassemble(item(ns, "f"));
  EXPECT_EQ(got.text,
            "  2           0 LOAD_FAST                0 (a)\n"
            "              2 RETURN_VALUE\n");
}

TEST(Disassemble, FailsNamingTheFunctionWhenTheSourceIsMissing) {
  struct Case {
    const char* filename;
    const char* why;
  } cases[] = {
      {"<exec-of-a-string>", "no source text for <exec-of-a-string>"},
      {"/nonexistent/compiled_only.py", "no source text for /nonexistent/compiled_only.py"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    py::Ref ns = exec_module("def lost(x):\n    return x\n", c.filename);
    try {
      listing::disassemble(item(ns, "lost"));
      FAIL() << "no error";
    } catch (const KivoscriptException& e) {
      // The reason is in message(), while function_text() names the function.
      EXPECT_NE(e.message().find(c.why), std::string::npos) << e.what();
      ASSERT_TRUE(e.function_text().has_value());
      EXPECT_NE(e.function_text()->find("function lost()"), std::string::npos) << e.what();
    }
  }
}

TEST(Disassemble, FailsWhenTheRegisteredTextHasNoSuchFunction) {
  listing::register_source("<kivo-test-b>", "def other():\n    pass\n");
  // The registered text has no function named moved, so the lookup fails; an int is not a function
  // at all and fails too.
  py::Ref ns = exec_module("\ndef moved():\n    pass\n", "<kivo-test-b>");
  EXPECT_THROW(listing::disassemble(item(ns, "moved")), KivoscriptException);
  EXPECT_THROW(listing::disassemble(py::int_obj(3)), KivoscriptException);
}

TEST(Listings, RejectWhatIsNotModelledNamingConstructAndLine) {
  // Each construct outside the modelled language is refused with its name and line, and
  // function_text names the file and the function.
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"def f(x):\n    if (y := x):\n        return y\n", "assignment expression is not modelled (line 2)"},
      {"async def f():\n    pass\n", "async function is not modelled (line 1)"},
      {"def f(a, /, b):\n    return a\n", "positional-only parameter is not modelled (line 1)"},
      {"def f(x):\n    match x:\n        case 1:\n            pass\n", "match statement is not modelled (line 2)"},
      {"def f(y):\n    for x in y:\n        try:\n            pass\n        finally:\n            continue\n",
       "'continue' not supported inside 'finally' clause (line 6)"},
      {"def f():\n    break\n", "'break' outside loop (line 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      listing::listings_of_source(c.source, "<kivo-test-c>");
      FAIL() << "no error";
    } catch (const KivoscriptException& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.function_text().value_or(""), "<kivo-test-c>, function f()");
    }
  }
}

TEST(Listings, DeepNestingIsRefusedNotACrash) {
  std::string sum = "a";
  // Chains of 3000 additions and 1500 nested negations must be refused with KivoscriptException,
  // while a chain of 300 additions must still list one function.
  for (int i = 0; i < 3000; ++i) sum += " + a";
  std::string nested = "a";
  for (int i = 0; i < 1500; ++i) nested = "-" + nested;
  for (const std::string& e : {sum, nested}) {
    std::string text = "def f(a):\n    return " + e + "\n";
    EXPECT_THROW(listing::listings_of_source(text, "<kivo-test-f>"), KivoscriptException);
  }
  std::string fine = "a";
  for (int i = 0; i < 300; ++i) fine += " + a";
  EXPECT_EQ(listing::listings_of_source("def f(a):\n    return " + fine + "\n", "<kivo-test-f>").size(), 1u);
}

TEST(Listings, UnparsableTextNamesTheFile) {
  try {
    listing::listings_of_source("def broken(:\n    pass\n", "<kivo-test-d>");
    FAIL() << "no error";
  } catch (const KivoscriptException& e) {
    EXPECT_NE(e.message().find("cannot parse <kivo-test-d>"), std::string::npos) << e.what();
  }
}

// Constructs outside the corpus: each either lists or is refused, never
// anything else.
TEST(Listings, EveryAcceptedConstructListsOrIsRefused) {
  // The sources span class bodies with super and __class__, keyword-only and annotated parameters,
  // nonlocal, generators, comprehensions, try and with, imports, star unpacking, large and complex
  // constants, and module-level code.
  const char* const sources[] = {
      "class A(B, metaclass=M):\n    '''doc'''\n    x: int = 3\n    def m(self):\n"
      "        return super().m() + __class__\n    @staticmethod\n"
      "    def __p(a, *args, k=1, **kw):\n        return __q\n",
      "def f(a, b=2, *c, d, e=5, **g) -> int:\n    v = 1\n    def inner():\n"
      "        nonlocal v\n        v += 1\n        return v\n    return inner\n",
      "def g(x):\n    y = yield from x\n    z = yield\n"
      "    return [i for i in x if i if not i], {i: j for i, j in x}, {i for i in x for j in i}\n",
      "def h(a):\n    try:\n        pass\n    except (A, B) as e:\n        return e\n    except:\n"
      "        raise\n    else:\n        a = 1\n    finally:\n        a = 2\n"
      "    with a as (b, c), d:\n        print(b)\n    import a.b.c as d, e.f\n"
      "    from .. import x as y, z\n    del a.b, a[1:2, 3], a[...]\n    a[1:2:3] += 1\n"
      "    a.b @= 3\n    print(f'{a!r:>{b}}')\n    return lambda *a, **k: (yield)\n",
      "def i(a):\n    global q\n    q = a\n    a, *b, c = a\n    [a, b] = c\n"
      "    x = {**a, 'b': 1, **c}\n    y = f(*a, *b, c, **d, e=1)\n    z = {1, *a}\n"
      "    w = [*a, 1]\n    return not a == b, -(1,), ~2.5, 1 if a else 2, a.b.c()\n",
      "def k(a):\n    assert a, b\n    x: int\n    a.b: int\n    a[1:2]: int\n"
      "    return 2 ** -1, 10 ** 50, (1,) * 300, 'a' % 3, 1 << 200, ..., 1j, -0.0\n",
      "def m():\n    x = 1\n    def n():\n        global x\n        return x\n    return [lambda: x for _ in ()]\n",
      "from os import *\nx = [1] * 3\nclass C:\n    pass\ndef z(): return C\n",
      "def u(a):\n    return (yield)\nu2 = lambda: (yield)\ndef v():\n    return {1: 2, 3: 4}\n",
  };
  for (const char* s : sources) {
    SCOPED_TRACE(s);
    try {
      auto all = listing::listings_of_source(s, "<kivo-test-e>");
      // An accepted source must list at least one function, and no listing may be empty; any
      // exception other than KivoscriptException escapes and fails the test.
      EXPECT_FALSE(all.empty());
      for (const auto& f : all) EXPECT_FALSE(f.text.empty()) << f.qualname;
    } catch (const KivoscriptException&) {
      // refused with a reason: acceptable
    }
  }
}

// The listing keeps Python's folded value; where the node's rules give
// another, the function that loads the constant carries a note at the
// expression's line naming both.
TEST(Listings, FoldedConstantsNoteWhereTheNodeComputesOtherwise) {
  struct Case {
    const char* expression;
    const char* note;  // "" for none
  } cases[] = {
      {"(32767 << 8) % 9", "constant expression folds to 1 by Python's rules, but gives 5 on the node"},
      {"200 * 200 // 200", "constant expression folds to 200 by Python's rules, but gives -128 on the node"},
      {"100000 >> 4", "constant expression folds to 6250 by Python's rules, but gives -1942 on the node"},
      {"b'AB'[1]", "constant expression folds to 66 by Python's rules, but gives 'B' on the node"},
      {"(b'AB'[0], 2)", "constant expression folds to 65 by Python's rules, but gives 'A' on the node"},
      {"'ab' * 200",
       "constant expression folds to 'abababababababababababababababababa... (400 characters) by "
       "Python's rules, but faults on the node (sequence too long)"},
      {"(1,) * 200 + (2,) * 100",
       "constant expression folds to (1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,... (300 items) by Python's "
       "rules, but faults on the node (sequence too long)"},
      {"not 65536", "constant expression folds to False by Python's rules, but gives True on the node"},
      {"not (13 / 16)", "constant expression folds to False by Python's rules, but gives True on the node"},
      // Wrapping alone changes nothing: the image holds the same 16 bits.
      {"1 << 15", ""},
      {"-32768", ""},
      {"40000 + 1", ""},
      {"2 ** 16", ""},
      {"-7 // 2 + 7 % -2", ""},
      {"True & False", ""},
      {"(1, 'a')[-1] * 3", ""},
      {"'ab' * 127", ""},
      {"7 / 2", ""},  // a float: the translator refuses it
  };
  // 7 / 2 folds to a float, and no note is expected for it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string text = std::string("X = ") + c.expression + "\n\ndef f():\n    return " + c.expression + "\n";
    const auto all = listing::listings_of_source(text, "<kivo-test-n>");
    ASSERT_EQ(all.size(), 1u);
    // An empty note string means that no note is expected.
    if (*c.note == '\0') {
      // fold_notes[0] is read only when the check fails, that is, when the list is not empty.
      EXPECT_TRUE(all[0].fold_notes.empty()) << all[0].fold_notes[0].text;
    } else {
      EXPECT_EQ(all[0].fold_notes, (std::vector<listing::FoldNote>{{4, c.note}}));
    }
  }
  // A folded test that picks a branch at compile time loads nothing, yet chose.
  const auto branch = listing::listings_of_source(
      "def f():\n    if not (13 / 16):\n        return 1\n    while (32767 << 8) % 9 - 1:\n        return 2\n", "<kivo-test-n>");
  ASSERT_EQ(branch.size(), 1u);
  EXPECT_EQ(branch[0].fold_notes,
            (std::vector<listing::FoldNote>{
                {2, "constant expression folds to False by Python's rules, but gives True on the node"},
                {4, "constant expression folds to 0 by Python's rules, but gives 4 on the node"}}));
}
