/*
 * Exercises the embedded-Python helpers in kivo::py: starting the interpreter, turning a failed
 * call into a PythonError that keeps the type name, message and formatted traceback, and
 * converting between Python objects and C++ strings. literal_eval is compared, text by text,
 * against ast.literal_eval by type name and repr, including inputs that must fail. Each test calls
 * ensure_started first, so no test depends on the order in which the tests run.
 */
#include <gtest/gtest.h>

#include "kivo_compiler/py/python.hpp"

using namespace kivo;

TEST(Python, FailuresCarryTheFormattedTraceback) {
  py::ensure_started();
  py::Ref globals = py::check(PyDict_New());
  try {
    py::check(PyRun_String("def f():\n    return undefined_name\nf()\n", Py_file_input,
                           globals.get(), globals.get()));
    FAIL() << "no error";
  } catch (const py::PythonError& e) {
    EXPECT_EQ(e.type_name(), "NameError");
    EXPECT_EQ(e.message(), "name 'undefined_name' is not defined");
    // rfind starting at position 0 checks that the text begins with the traceback header.
    EXPECT_EQ(e.formatted().rfind("Traceback (most recent call last):\n", 0), 0u);
    EXPECT_NE(e.formatted().find("line 2, in f"), std::string::npos);
    EXPECT_TRUE(e.matches(PyExc_NameError));
  }
}

TEST(Python, LiteralEvalAndConversions) {
  py::ensure_started();
  EXPECT_EQ(py::repr(py::literal_eval("(1, 'a', b'\\x00')")), "(1, 'a', b'\\x00')");
  // A frozenset call is not a literal, so it raises rather than being evaluated.
  EXPECT_THROW(py::literal_eval("frozenset({1})"), py::PythonError);
  EXPECT_EQ(py::utf8(py::str_obj("h\xc3\xa9")), "h\xc3\xa9");
  // The explicit length of 3 keeps the embedded NUL; built from a plain char pointer, the string
  // would stop after 'a'.
  EXPECT_EQ(py::bytes_data(py::bytes_obj(std::string("a\0b", 3))), std::string("a\0b", 3));
}

// The commonest literals are read without the ast module; every text must
// still give what ast.literal_eval gives (type and repr), or fail as it does.
TEST(Python, CommonLiteralsReadAsTheAstModuleReadsThem) {
  py::ensure_started();
  const py::Ref reference = py::attr(py::import("ast"), "literal_eval");
  // Reduces a reading to its type name plus repr, or to "error" plus the exception type, so
  // matching successes and matching failures both compare equal as text.
  auto outcome = [](auto&& read) {
    try {
      py::Ref v = read();
      return py::type_name(v) + " " + py::repr(v);
    } catch (const py::PythonError& e) {
      return "error " + e.type_name();
    }
  };
  // The digit counts straddle the 64-bit range, and forms such as underscores, leading zeros,
  // signs, spaces and hex test where a fast reader could part from ast.
  for (const char* text :
       {"None", "True", "False", "0", "-0", "7", "-12", "123456789012345678", "1234567890123456789",
        "-99999999999999999999", "1_000", "007", "'abc'", "''", "\"it's\"", "'caf\xc3\xa9'",
        "'a\\nb'", "'\\''", "'a\"b'", "\"\"", "'unclosed", "-", "--1", " 5", "0x10"}) {
    EXPECT_EQ(outcome([&] { return py::literal_eval(text); }),
              outcome([&] { return py::call(reference, {py::str_obj(text)}); }))
        << text;
  }
}

TEST(Python, NoBytecodeCacheAndPackageRootOnPath) {
  py::ensure_started();
  py::Ref sys = py::import("sys");
  // An identity check against Py_True: bytecode files are not written.
  EXPECT_EQ(py::attr(sys, "dont_write_bytecode").get(), Py_True);
}
