/*
 * Checks how interpreter values become compiler values. cast maps an interpreter object onto the
 * first matching value type. eval reads literal text. literal_value accepts an interpreter value
 * only when its printed form reads back the same. Other cases pin down repr, describe and unwrap,
 * and the two-way mapping between hook names and ids. Every path that touches the interpreter
 * calls py::ensure_started first, so no test depends on another having run.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/values/cast.hpp"
#include "kivo_compiler/values/catalogue.hpp"
#include "kivo_compiler/isa/hooks.hpp"

using namespace kivo;

namespace {
// Starts the interpreter before parsing, then returns literal_eval's result for the text.
py::Ref lit(const char* text) {
  py::ensure_started();
  return py::literal_eval(text);
}
}  // namespace

TEST(Cast, ScalarsPickTheFirstMatchingRule) {
  struct Case {
    const char* literal;
    int type;
    const char* describe;
  };
  // Integers keep only their low 16 bits as a signed number: 70000 − 65536 = 4464, 40000 − 65536 =
  // −25536, −32769 + 65536 = 32767, and 2**70 + 5 leaves 5.
  const Case cases[] = {
      {"None", TC_NONE, "<KivoNone>"},
      {"True", TC_BOOL, "<KivoBool True>"},
      {"1", TC_INT, "<KivoInt 1>"},
      {"70000", TC_INT, "<KivoInt 4464>"},
      {"-32769", TC_INT, "<KivoInt 32767>"},
      {"40000", TC_INT, "<KivoInt -25536>"},
      {"65535", TC_INT, "<KivoInt -1>"},
      {"65536", TC_INT, "<KivoInt 0>"},
      {"-1", TC_INT, "<KivoInt -1>"},
      {"2**70 + 5", TC_INT, "<KivoInt 5>"},  // beyond 64 bits
      {"'abc'", TC_STRING, "<KivoString 'abc'>"},
      {"b'\\x00'", TC_STRING, "<KivoString b'\\x00'>"},
      {"(1, 'x')", TC_TUPLE, "<KivoTuple (1, 'x')>"},
  };
  py::ensure_started();
  // An empty dictionary serves as globals and locals, so each text runs as a full expression and
  // arithmetic such as 2**70 + 5 yields its number.
  py::Ref ns = py::check(PyDict_New());
  for (const auto& c : cases) {
    AnyValue v = cast(py::check(PyRun_String(c.literal, Py_eval_input, ns.get(), ns.get())));
    ASSERT_TRUE(v.is_value()) << c.literal;
    EXPECT_EQ(v.value()->type(), c.type) << c.literal;
    EXPECT_EQ(v.describe(), c.describe) << c.literal;
  }
}

TEST(Cast, KeepsFileOfOriginOnlyOnStrings) {
  auto s = cast(lit("'x'"), "/a/m.py").as<KivoString>();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->filename, "/a/m.py");
  auto t = cast(lit("('x',)"), "/a/m.py").as<KivoTuple>();
  ASSERT_TRUE(t);
  EXPECT_TRUE(PyUnicode_Check(t->items()[0].get()));  // items stay interpreter values
}

TEST(Cast, ByteListTakesItsFirstTextApart) {
  struct Case {
    const char* literal;
    const char* items;
  };
  // Only the first item is taken apart when it is text, one item per character or byte, and later
  // items are dropped, so ['ab', 'cd'] gives ['a', 'b'] and ['a', 'b', 'c'] gives ['a'].
  const Case cases[] = {
      {"['abc']", "['a', 'b', 'c']"},
      {"[b'\\x01\\x02']", "[1, 2]"},
      {"['ab', 'cd']", "['a', 'b']"},
      {"[]", "[]"},
      {"['a', 'b', 'c']", "['a']"},
      {"[1, 300, -4]", "[1, 300, -4]"},  // no range check
  };
  for (const auto& c : cases) {
    auto b = cast(lit(c.literal)).as<KivoByteList>();
    ASSERT_TRUE(b) << c.literal;
    EXPECT_EQ(b->repr(), c.items) << c.literal;
  }
}

TEST(Cast, ForeignValuesComeBackUnchanged) {
  py::Ref f = lit("1.5");
  AnyValue v = cast(f);
  ASSERT_TRUE(v.is_object());
  // A float matches no rule, so cast hands back the very same object.
  EXPECT_EQ(v.object().get(), f.get());
  EXPECT_TRUE(v.unwrap().equals(v));
  auto rpc = lookup_builtin("rpc");
  AnyValue entry = cast(rpc->object());
  // Casting a builtin's object yields the catalogue entry itself, not a new value.
  EXPECT_EQ(entry.value(), rpc);
}

TEST(Eval, ReadsLiteralsAndRefusesTheRest) {
  auto i = eval("-5").as<KivoInt>();
  ASSERT_TRUE(i);
  EXPECT_EQ(i->number(), -5);
  auto s = eval("'abc'").as<KivoString>();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->data(), "abc");
  EXPECT_FALSE(s->filename);
  auto b = eval("b'\\x00'").as<KivoString>();
  ASSERT_TRUE(b && b->is_bytes());
  EXPECT_EQ(b->data(), std::string(1, '\0'));
  EXPECT_TRUE(eval("(1, None)").as<KivoTuple>());
  EXPECT_TRUE(eval("[1, 2]").as<KivoByteList>());
  EXPECT_TRUE(eval("2.5").is_object());
  auto same = std::make_shared<KivoBool>(true);
  // A value that is already a compiler value passes through eval unchanged.
  EXPECT_EQ(eval(AnyValue(ValuePtr(same))).value(), same);

  // Names, syntax errors, dicts, sets and complex numbers are all refused with the same message,
  // the text following "not a literal: ".
  for (const char* bad : {"frozenset({1})", "x", "1 + ", "<code object f>", "{1: 2}", "{1}", "1j"}) {
    try {
      eval(bad);
      ADD_FAILURE() << bad;
    } catch (const KivoscriptException& e) {
      EXPECT_EQ(e.what(), std::string("not a literal: ") + bad);
    }
  }
}

// A value the compiler holds is a literal exactly when its printed form
// reads back as an equal value of its own type; the rest fail as eval does.
TEST(LiteralValue, TakesWhatEvalWouldReadAndRefusesTheRest) {
  py::ensure_started();
  auto value_of = [](const char* expression) {
    // Builtins serve as the namespace so float, type and frozenset resolve; steal takes ownership
    // of the new reference, and a failed evaluation leaves it empty for the check below.
    return py::Ref::steal(PyRun_String(expression, Py_eval_input, PyEval_GetBuiltins(),
                                       PyEval_GetBuiltins()));
  };
  for (const char* good : {"-5", "2**70", "True", "None", "'abc'", "b'\\x00'", "(1, None, (2.5,))",
                           "[1, 2]", "-0.0"}) {
    SCOPED_TRACE(good);
    const py::Ref v = value_of(good);
    ASSERT_TRUE(v);
    const AnyValue got = literal_value(v, good);
    // An accepted value must describe exactly as eval of its repr does.
    EXPECT_EQ(got.describe(), eval(py::repr(v)).describe());
  }
  // Every text a literal never prints as, each also as a tuple item.
  for (const char* bad : {"float('inf')", "float('nan')", "1j", "frozenset({1})", "...",
                          "type('I', (int,), {})(3)", "type('S', (str,), {})('a')",
                          "(1, float('inf'))", "[frozenset()]", "{1: 2}"}) {
    SCOPED_TRACE(bad);
    const py::Ref v = value_of(bad);
    ASSERT_TRUE(v);
    try {
      // The second argument is the text quoted in the error, not the value's own text.
      literal_value(v, "TEXT");
      ADD_FAILURE() << "taken";
    } catch (const KivoscriptException& e) {
      EXPECT_EQ(e.what(), std::string("not a literal: TEXT"));
    }
  }
  // The constant never shares a list with the value it was made from.
  const py::Ref list = value_of("(1, [2, 3])");
  const AnyValue copy = literal_value(list, "(1, [2, 3])");
  EXPECT_NE(copy.value()->value().get(), list.get());
  EXPECT_NE(PyTuple_GET_ITEM(copy.value()->value().get(), 1), PyTuple_GET_ITEM(list.get(), 1));
  const py::Ref text = value_of("'a'");
  // A string needs no copy, so the constant holds the very object it came from.
  EXPECT_EQ(literal_value(text, "'a'").value()->value().get(), text.get());
}

TEST(Values, UnwrapReprAndDiagnosticForms) {
  // repr gives raw characters, bytes unescaped and text unquoted; text holding é makes repr throw.
  EXPECT_EQ(eval("b'a\\x00'").value()->repr(), std::string("a\0", 2));
  EXPECT_EQ(eval("(1, 'a')").value()->repr(), "(1, 'a')");
  EXPECT_EQ(eval("None").value()->repr(), "None");
  EXPECT_EQ(eval("False").value()->repr(), "False");
  EXPECT_EQ(eval("'it'").value()->repr(), "it");
  EXPECT_THROW(eval("'\\u00e9'").value()->repr(), KivoscriptException);

  // Values standing for themselves unwrap to themselves; a CString never
  // equals the script text of the same characters.
  auto c = std::make_shared<CString>("_wrapped_f");
  EXPECT_EQ(c->unwrap().value(), c);
  EXPECT_FALSE(c->unwrap().equals(eval("'_wrapped_f'").unwrap()));
  EXPECT_EQ(c->describe(), "<CString '_wrapped_f'>");
  auto rpc = lookup_builtin("rpc");
  EXPECT_EQ(rpc->unwrap().value(), rpc);
  EXPECT_EQ(rpc->describe(), "<rpc>");

  // Integers compare after the 16-bit wrap.
  EXPECT_TRUE(cast(lit("65536")).unwrap().equals(cast(lit("0")).unwrap()));
  EXPECT_FALSE(cast(lit("1")).unwrap().equals(cast(lit("2")).unwrap()));

  // Unwrapping an undefined variable throws rather than yielding a value.
  KivoUndefined u;
  EXPECT_EQ(u.describe(), "<UNDEFINED>");
  try {
    u.unwrap();
    FAIL();
  } catch (const KivoscriptException& e) {
    EXPECT_STREQ(e.what(), "access to variable before assignment");
  }
  // Without a second argument the name is the first argument with its first letter lowered; a
  // given second argument is used as the name instead.
  EXPECT_EQ(KivoCFunc("DmCallout").name(), "dmCallout");
  EXPECT_EQ(KivoCFunc("SpiXfer", "x", 3).name(), "x");
}

TEST(Hooks, NamesAndIdsAreInverse) {
  EXPECT_EQ(hook_id("HOOK_STARTUP"), 0);
  EXPECT_EQ(hook_id("HOOK_SERIAL_OPEN"), 13);
  EXPECT_EQ(hook_name(8), "HOOK_1S");
  EXPECT_FALSE(hook_id("HOOK_NOPE"));
  EXPECT_FALSE(hook_name(14));
  // Round-trips every entry of HOOKS; an unknown name or id gives an empty result.
  for (const auto& h : HOOKS) EXPECT_EQ(hook_name(*hook_id(h.name)), h.name);
}
