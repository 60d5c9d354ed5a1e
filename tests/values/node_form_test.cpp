// What the node makes of module-level and literal values: every message
// names the value and what the node holds instead, and no value, however
// deep or self-referential, makes the walk recurse.
#include <gtest/gtest.h>

#include "kivo_compiler/values/display.hpp"
#include "kivo_compiler/values/node_form.hpp"

using namespace kivo;

namespace {

// Runs the statements and gives back what they bound to `v`.
py::Ref made_by(const std::string& code) {
  // Runs the code in a fresh dict and returns whatever was bound to v there, borrowed from that
  // dict.
  py::ensure_started();
  py::Ref ns = py::check(PyDict_New());
  py::check(PyRun_String(code.c_str(), Py_file_input, ns.get(), ns.get()));
  return py::Ref::borrow(PyDict_GetItemString(ns.get(), "v"));
}

// Findings marked as errors get the prefix "error: ", and each finding is worded with the name V.
// With long_bytes_are_code left true, bytes over 255 are taken as native code and not reported.
std::vector<std::string> messages(const py::Ref& v, bool long_bytes_are_code = true) {
  std::vector<std::string> out;
  for (const auto& f : inspect_value(v, long_bytes_are_code))
    out.push_back(std::string(f.error ? "error: " : "") + finding_message(f, {"V", v}));
  return out;
}

}  // namespace

// Integers outside -32768 to 32767 keep their low 16 bits, read as signed. So 65535 becomes 65535
// - 65536 = -1, 0xFFFFFFFF keeps 0xFFFF and becomes -1, and -32769 becomes 32767.
TEST(NodeForm, NamesWhatTheNodeHoldsInstead) {
  struct Case {
    const char* code;
    std::vector<std::string> expected;
  };
  // Text length is counted in bytes: 200 copies of 'é' take 400 bytes. In byte lists, True and 1
  // evaluates to 1 and passes, while a bare True is refused. Of 200 out-of-range items, three are
  // named and the other 197 are summed up in one line.
  const std::vector<Case> cases = {
      {"v = 32767", {}},
      {"v = -32768", {}},
      {"v = 0xFFFF", {"V = 65535 does not fit in 16 bits; the node holds -1"}},
      {"v = 0x8000", {"V = 32768 does not fit in 16 bits; the node holds -32768"}},
      {"v = 0xFFFFFFFF", {"V = 4294967295 does not fit in 16 bits; the node holds -1"}},
      {"v = -32769", {"V = -32769 does not fit in 16 bits; the node holds 32767"}},
      {"v = (1, (0xA001, True))",
       {"V holds 40961, which does not fit in 16 bits; the node holds -24575"}},
      {"v = 'x' * 255", {}},
      {"v = 'x' * 300",
       {"text V is longer than 255 bytes; the node holds its first 255 bytes (len() gives 255)"}},
      {"v = ('ab', 'é' * 200)",
       {"V holds 'éééééééééééééééééééééééééééééééééééééééé'... (400 bytes), which is longer than "
        "255 bytes; the node holds its first 255 bytes (len() gives 255)"}},
      {"v = b'x' * 300", {}},  // native code keeps its length
      {"v = [0, 255, True and 1]", {}},
      {"v = [1, 'a']",
       {"byte list V holds texts, which become their character codes: the node holds [1, 97]"}},
      {"v = ['ab']", {}},
      {"v = ['ab', 5, 7]",
       {"byte list V keeps only the characters of its first item 'ab'; its other 2 item(s) are lost"}},
      {"v = [0, 300]", {"error: byte list [0, 300] holds 300, which is not a byte (0 to 255)"}},
      {"v = (1, [True])", {"error: V holds [True], whose item True is not a byte (0 to 255)"}},
      {"v = [True]", {"error: byte list [True] holds True, which is not a byte (0 to 255)"}},
      {"v = ['ab', 'c']", {"byte list V keeps only the characters of its first item 'ab'; its other "
                           "1 item(s) are lost"}},
      {"v = ['ĀĀ']", {"error: byte list ['ĀĀ'] holds 'Ā', which is not a byte (0 to 255)"}},
      {"v = list(range(256))",
       {"error: byte list V has more than 255 items, which the node cannot hold"}},
      {"v = tuple(range(100000))",
       {"error: tuple V has more than 255 items, which the node cannot hold"}},
      // The first few changes, then how many more.
      {"v = tuple(range(40000, 40200))",
       {"V holds 40000, which does not fit in 16 bits; the node holds -25536",
        "V holds 40001, which does not fit in 16 bits; the node holds -25535",
        "V holds 40002, which does not fit in 16 bits; the node holds -25534",
        "global V holds 197 more value(s) that the node holds otherwise"}},
  };
  // The whole list of messages must match, in order and in number.
  for (const auto& c : cases) EXPECT_EQ(messages(made_by(c.code)), c.expected) << c.code;
}

TEST(NodeForm, RefusesSelfReferenceAndDepthWithoutRecursing) {
  const std::string cyclic = "error: global V contains itself; the node cannot hold such a value";
  const std::string deep = "error: global V nests tuples more than 64 deep; the node reads at most 64";
  struct Case {
    const char* code;
    std::string expected;  // empty: nothing to refuse
  };
  // 63 wraps of () make 64 tuples and pass, while 64 wraps make 65 and are refused. (v, v)
  // repeated 60 times finishes because each shared tuple is walked once. In the last case d is met
  // first at depth 2, but again under w's 10 extra levels at depth 12, which takes its innermost
  // tuple to depth 72.
  const std::vector<Case> cases = {
      {"v = []\nv.append(v)", cyclic},
      {"v = [1, 2]\nv.append(v)", cyclic},
      {"v = ([],)\nv[0].append(v)", cyclic},
      {"v = (1, ([],))\nv[1][0].append(v)", cyclic},
      {"v = ()\nfor i in range(100000):\n    v = (v,)", deep},
      {"v = ()\nfor i in range(63):\n    v = (v,)", ""},  // 64 tuples
      {"v = ()\nfor i in range(64):\n    v = (v,)", deep},
      // Shared items are walked once, and their depth counts where they are met again.
      {"v = ()\nfor i in range(60):\n    v = (v, v)", ""},
      {"d = ()\nfor i in range(60):\n    d = (d,)\nw = d\nfor i in range(10):\n    w = (w,)\nv = (d, w)",
       deep},
  };
  for (const auto& c : cases) {
    const auto found = messages(made_by(c.code));
    // An empty expectation means no findings at all; otherwise exactly one message.
    if (c.expected.empty()) {
      EXPECT_TRUE(found.empty()) << c.code << ": " << (found.empty() ? "" : found.front());
    } else {
      EXPECT_EQ(found, std::vector<std::string>{c.expected}) << c.code;
    }
  }
}

TEST(NodeForm, LiteralsAndTypedValuesAreNamedByKind) {
  // With no name given, the message names the kind instead: 70000 - 65536 = 4464.
  const py::Ref big = made_by("v = 70000");
  EXPECT_EQ(finding_message(inspect_value(big).at(0), {std::nullopt, big}),
            "integer 70000 does not fit in 16 bits; the node holds 4464");
  const py::Ref inner = made_by("v = (1, 0xFFFF)");
  EXPECT_EQ(finding_message(inspect_value(inner).at(0), {std::nullopt, inner}),
            "constant (1, 65535) holds 65535, which does not fit in 16 bits; the node holds -1");
  // A byte string typed by hand is no native code.
  const py::Ref code = made_by("v = b'x' * 300");
  // Passing false makes long bytes count as plain data, so they are cut to 255 like text.
  EXPECT_EQ(finding_message(inspect_value(code, false).at(0), {std::nullopt, code}),
            "bytes b'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'... (300 bytes) is longer than 255 bytes; "
            "the node holds its first 255 bytes (len() gives 255)");
}

TEST(Display, ShortFormsAndPrintableNames) {
  struct Case {
    const char* code;
    const char* shown;
  };
  // Long sequences show five items and then their count, deep nesting collapses to ..., and long
  // text is cut off with its byte count.
  const Case cases[] = {
      {"v = tuple(range(100000))", "(0, 1, 2, 3, 4, ...; 100000 items)"},
      {"v = list(range(6))", "[0, 1, 2, 3, 4, ...; 6 items]"},
      {"v = (1,)", "(1,)"},
      {"v = ((((1,),),),)", "((((...),),),)"},
      {"v = 'a\\x1b' * 30", "'a\\x1ba\\x1ba\\x1ba\\x1ba\\x1ba\\x1ba\\x1ba\\x1ba\\x1ba\\x1ba\\x1ba\\x1ba\\x1b"
                            "a\\x1ba\\x1ba\\x1ba\\x1ba\\x1ba\\x1ba\\x1b'... (60 bytes)"},
      {"v = 10 ** 100", "100000000000000000000000000000000000000000000000000000000..."},
  };
  for (const auto& c : cases) EXPECT_EQ(short_repr(made_by(c.code)), c.shown) << c.code;
  EXPECT_EQ(printable_name("count"), "count");
  // The escape character and the backslash are written as \x1b and \x5c, so a name reaches the
  // output as visible text.
  EXPECT_EQ(printable_name("a\x1b[31mb\\"), "a\\x1b[31mb\\x5c");
}
