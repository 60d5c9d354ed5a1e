// Our parser against the host's tree: same nodes, fields and positions for
// whatever it takes, and no tree at all for what it leaves to the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/listing/host_tree.hpp"
#include "kivo_compiler/listing/own_parser.hpp"
#include "kivo_compiler/listing/syntax.hpp"
#include "support/support.hpp"

using namespace kivo;
using listing::Node;
namespace schema = listing::schema;
namespace fs = std::filesystem;

namespace {

// Declared ahead because describe_field and describe_list recurse back into it.
void describe(const Node* n, int indent, std::ostringstream& out);

std::string pad(int indent) { return std::string(static_cast<size_t>(indent), ' '); }

// Prints the size on the current line, then each item one level in. The caller supplies the indent
// of the items.
void describe_list(const Node::List& list, int indent, std::ostringstream& out) {
  out << "[" << list.size() << "]\n";
  for (const Node* c : list) describe(c, indent, out);
}

// One field as syntax.def names it.
void describe_field(const Node* n, const schema::Field& f, int indent, std::ostringstream& out) {
  using schema::Shape;
  // Each field is labelled with its host name, so a mismatch reads in the host's own terms.
  out << pad(indent) << f.host << "=";
  switch (f.shape) {
    case Shape::node: case Shape::opt: case Shape::params:
      out << "\n";
      // Node-shaped fields put the child, or "-" when it is null, on the lines below and return
      // early, because describe already ends its own lines.
      describe(n->node_at(f.slot), indent + 1, out);
      return;
    case Shape::nodes: case Shape::names_only: describe_list(n->list_at(f.slot), indent + 1, out); return;
    case Shape::ident: case Shape::opt_ident: out << n->text_at(f.slot); break;
    // A keyword argument's name prints only when flag is set, and "None" otherwise.
    case Shape::keyword_arg: out << (n->flag ? n->text_at(f.slot) : "None"); break;
    case Shape::idents:
      for (const auto& name : n->names) out << name << " ";
      break;
    case Shape::constant: {
      py::Ref repr = py::check(PyObject_Repr(n->value.get()));
      // The type name goes before the repr, so equal reprs of different types still differ.
      out << Py_TYPE(n->value.get())->tp_name << ":" << py::utf8(repr);
      break;
    }
    case Shape::op: out << n->op; break;
    case Shape::cmpops:
      for (int op : n->ops) out << op << " ";
      break;
    case Shape::context: out << static_cast<int>(n->ctx); break;
    // Integer fields share one shape. The slot picks level for imports and conversion otherwise.
    case Shape::integer: out << (f.slot == schema::Slot::level ? n->level : n->conversion); break;
    case Shape::boolean: out << n->flag; break;
  }
  out << "\n";
}

// A node with its fields by name, then whatever it holds outside them (a
// refused node's fields among it), so that nothing in a node escapes the
// comparison.
void describe(const Node* n, int indent, std::ostringstream& out) {
  using schema::Slot;
  // Schema-driven counterpart of the raw dump. A null child prints "-" so both descriptions keep
  // the same shape.
  out << pad(indent);
  if (!n) {
    out << "-\n";
    return;
  }
  // A default-built Node supplies the default scalar values, so a scalar field outside the kind's
  // schema counts as stray only when it differs from its default.
  const Node plain;
  // The kind prints by host class name rather than number, followed by both line numbers and the
  // full span.
  out << schema::host_name(n->kind) << " line=" << n->lineno << " host=" << n->host_line << ":"
      << n->col << "-" << n->end_lineno << ":" << n->end_col << " what=" << n->what << "\n";
  // Records the slots the schema assigns to this kind, so anything filled elsewhere can be
  // reported below.
  std::vector<Slot> used;
  for (const schema::Field& f : schema::fields_of(n->kind)) {
    describe_field(n, f, indent + 1, out);
    used.push_back(f.slot);
  }
  // A slot is stray when the kind's schema does not name it.
  auto stray = [&](Slot s) { return std::find(used.begin(), used.end(), s) == used.end(); };
  // Stray child nodes are described in full, so a hidden subtree enters the comparison too.
  for (Slot s : {Slot::a, Slot::b, Slot::c})
    if (stray(s) && n->node_at(s)) {
      out << pad(indent + 1) << "stray " << schema::slot_name(s) << "=\n";
      describe(n->node_at(s), indent + 2, out);
    }
  // Empty stray lists are skipped; only lists with items are shown, with their contents.
  for (Slot s : {Slot::l1, Slot::l2, Slot::l3, Slot::l4})
    if (stray(s) && !n->list_at(s).empty()) {
      out << pad(indent + 1) << "stray " << schema::slot_name(s) << "=";
      describe_list(n->list_at(s), indent + 2, out);
    }
  for (Slot s : {Slot::s, Slot::s2})
    if (stray(s) && !n->text_at(s).empty())
      out << pad(indent + 1) << "stray " << schema::slot_name(s) << "=" << n->text_at(s) << "\n";
  // Any stray scalar, name list, comparison list or value object collapses into one marker line.
  // Both sides print it, so its presence or absence still has to match.
  if ((stray(Slot::names) && !n->names.empty()) || (stray(Slot::ops) && !n->ops.empty()) ||
      (stray(Slot::value) && n->value) || (stray(Slot::op) && n->op != plain.op) ||
      (stray(Slot::ctx) && n->ctx != plain.ctx) || (stray(Slot::flag) && n->flag != plain.flag) ||
      (stray(Slot::level) && n->level != plain.level) ||
      (stray(Slot::conversion) && n->conversion != plain.conversion))
    out << pad(indent + 1) << "stray value outside its fields\n";
}

std::string describe(const listing::Tree& t) {
  std::ostringstream out;
  describe(t.module, 0, out);
  return out.str();
}

// new_tree builds the tree from text and file name. On decline the optional reason receives the
// explanation and nullptr is returned.
std::unique_ptr<listing::Tree> ours(const std::string& text, std::string* reason = nullptr) {
  auto tree = listing::new_tree(text, "<string>");
  if (!listing::parse_with_own_parser(*tree, false, reason)) return nullptr;
  return tree;
}

// The first line where the two descriptions differ, for a short failure.
std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool more_a = static_cast<bool>(std::getline(sa, la));
    bool more_b = static_cast<bool>(std::getline(sb, lb));
    if (!more_a && !more_b) return {};
    if (la != lb || more_a != more_b)
      return "node line " + std::to_string(line) + "\n  host:   " + lb + "\n  ours:   " + la;
  }
}

// Whether our parser takes the text and builds the host's tree.
::testing::AssertionResult same_tree(const std::string& text) {
  // The reason is kept so a decline failure says which construct the parser turned down.
  std::string reason;
  auto own = ours(text, &reason);
  if (!own) return ::testing::AssertionFailure() << "our parser declined it: " << reason;
  auto host = listing::import_host_tree(text, "<string>");
  // Ours is passed first, matching the labels first_difference prints.
  std::string diff = first_difference(describe(*own), describe(*host));
  if (!diff.empty()) return ::testing::AssertionFailure() << diff;
  return ::testing::AssertionSuccess();
}

// Recursive walk keeping only regular files ending in .py, sorted because directory order is
// unspecified, so runs and their failures stay in the same order.
std::vector<fs::path> scripts_under(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".py") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OwnParser, BuildsTheHostTreeForTheCorpusAndTheExamples) {
  std::vector<fs::path> files = scripts_under(test::source_dir() / "tests" / "data" / "py37");
  for (const auto& f : scripts_under(test::source_dir() / "examples")) files.push_back(f);
  // Fails outright on a wrong source_dir or a thin corpus, instead of passing over too few files.
  ASSERT_GT(files.size(), 30u);
  for (const auto& f : files) EXPECT_TRUE(same_tree(test::read_file(f))) << f;
}

// Positions and the places where 3.7 dated nodes differently.
TEST(OwnParser, BuildsTheHostTreeForTrickyText) {
  // Adjacent literals with no comma join, so the try/except/else and finally text is a single
  // case.
  const char* const cases[] = {
      "",
      "# only a comment\n",
      "x = 1",
      "x = (1 +\n     2 +\n     3)\n",
      "y = (a\n     + b) + c\n",
      "z = a + (b\n  + c)\n",
      "t = (1,\n     2)\n",
      "t = (a), b\n",
      "t = ((a, b), c)\n",
      "u = a, b,\n",
      "for a, (b, *c) in x: pass\n",
      "a = b = c, d = 1, 2\n",
      "a[1:2, ::3], b.c = d[...]\n",
      "del a, (b, c), d[0]\n",
      "s = '''one\ntwo''' 'three'\n",
      "s = b'\\x00\\n\\101' rb'\\d'\n",
      "s = 'a\\\nb' \"\\u00e9\" + 'caf\xc3\xa9'\n",
      "s = '\\q\\7\\377'\n",
      "n = 0x1F if False else 0o17 + 0b1_0 + 1_000 + 1e-3 + 2.5j + 1. + .5 + 10**40\n",
      "n = 12345678901234567890123 + 00 + 0e0\n",
      "@dec\n@other(1)\ndef f(a, b=1, *args, c, d=2, **kw) -> int:\n    '''doc'''\n    return -a ** -b\n",
      "class C(B, metaclass=M):\n    x: int = 1\n    (y): int\n    z.w: str\n",
      "f(x for x in y if x)\nf(*a, b, *c, d=1, **e, g=2)\n",
      "g = (x\n     for x in y)\nh = [*a, *b]\ni = {**a, 'b': 1, **c}\nj = {*a, 1}\n",
      "k = {a: b for a, b in c}\nl = {a for a in b}\nm = [a for a in b for c in a if c if not c]\n",
      "f1 = f'a{b}c{d!r}' 'e' f\"{{x}}{a.b + 1}\" \\\n  f'{c[1]}{d != e}{f(g=1)}'\nf2 = (f'{a}'\n  f\"\")\n",
      "lam = lambda: 0\nlam2 = lambda a, *b, c=1, **d: (a, b)\n",
      "if a:\n    pass\nelif b:\n    pass\nelif c: pass\nelse:\n    x = 1\n",
      "while not a < b <= c != d is not e not in f in g: break\nelse: continue\n",
      "try:\n    pass\nexcept (A, B) as e:\n    raise X from e\nexcept:\n    raise\nelse:\n    pass\n"
      "finally:\n    pass\n",
      "with a as b, c as (d, e), f: pass\n",
      "import a.b.c as d, e\nfrom .. import (f, g as h,)\nfrom ...i.j import *\nfrom . import k\n",
      "global a, b\nnonlocal c\nassert a, 'b'\nx += 1; y @= 2; z //= 3\n",
      "def g():\n    x = yield\n    y = yield from z\n    yield a, b\n    return *a, b\n",
      "a = b if c else d if e else f\nb = a or b and c or not d\nc = ~-+a | b ^ c & d << e >> f\n",
      "x = (yield)\ny = f(a)(b)[c].d\nz = (a).b\nw = a \\\n  + b\n",
      "print >>f, x\nprint(a, end='')\n",
      "match = 1\nmatch[0]: int = 2\ncase = match\n",
      "def f(\n    a,\n    b,\n):\n    return (\n        a\n    )\n",
      "x = [\n    1,  # one\n\n    2,\n]\n",
      "if x:\n    # comment\n\n    pass\n  # dedented comment\ny = 1\n",
  };
  for (const char* text : cases) EXPECT_TRUE(same_tree(text)) << text;
}

// Text left to the host: rare constructs and anything invalid, so that the
// host gives the tree or the error; each with what our parser says it
// declined.
TEST(OwnParser, LeavesRareConstructsAndInvalidTextToTheHost) {
  // Pairs each text with the exact reason string the parser has to give.
  struct Case {
    const char* text;
    const char* reason;
  };
  // One case is split because a greedy C++ hex escape would otherwise eat the following 'f'.
  // Several different texts share one reason, such as "unexpected token".
  const Case cases[] = {
      // constructs the host takes
      {"x = f'{a:>4}'\n", "an f-string with a format spec"},
      {"x = f'{a=}'\n", "a self-documenting f-string field"},
      {"x = f'{\\'a\\'}'\n", "a backslash in an f-string"},
      {"x = f\"\"\"{a}\n\"\"\"\n", "a multi-line f-string"},
      {"x = 0x_1\n", "a malformed number"},
      {"async def f(): pass\n", "async"},
      {"def f(): await x\n", "await"},
      {"if (n := 1): pass\n", "an assignment expression"},
      {"def f(a, /, b): pass\n", "positional-only parameters"},
      {"with (a as b, c): pass\n", "parenthesized with-items"},
      {"match x:\n    case 1: pass\n", "unexpected token"},
      {"try:\n    pass\nexcept* E:\n    pass\n", "except*"},
      {"x = 'caf\xc3\xa9'\nd\xc3\xa9" "f = 1\n", "a non-ASCII name"},
      {"if x:\n\tpass\n", "a tab, form feed or line join in indentation"},
      {"x = 1\r\n", "a carriage return"},
      {"x = '\\N{DASH}'\n", "a string literal it cannot read"},
      {"x = __debug__\n", "the name __debug__"},
      {"a[*b]\n", "a starred subscript"},
      {"1if x else 2\n", "a number run into a name or dot"},
      {"x = 1 + \\\n\n", "a line join to a blank line"},
      // invalid text
      {"x = (1\n", "an unclosed bracket"},
      {"x = 1)\n", "an unopened closing bracket"},
      {" x = 1\n", "an unexpected indent"},
      {"if x:\npass\n", "unexpected token"},
      {"f(a=1, b)\n", "a positional argument after a keyword"},
      {"f(**a, *b)\n", "*args after **kwargs"},
      {"f(x for x in y, 1)\n", "a generator argument among others"},
      {"def f(a=1, b): pass\n", "a parameter without default after one with"},
      {"def f(*): pass\n", "a bare * without keyword-only parameters"},
      {"def f(*, **k): pass\n", "a bare * without keyword-only parameters"},
      {"a + 1 = 2\n", "an expression that cannot be a target"},
      {"f() = 1\n", "an expression that cannot be a target"},
      {"(a, b) += 1\n", "an augmented assignment to more than one target"},
      {"del f()\n", "an expression that cannot be a target"},
      {"*a = 1\n", "a starred expression alone"},
      {"x = *a\n", "a starred expression alone"},
      {"x = 012\n", "a number literal it cannot read"},
      {"x = 1__0\n", "a number run into a name or dot"},
      {"x = 0b12\n", "a number run into a name or dot"},
      {"x = 'abc\n", "an unterminated string"},
      {"x = b'caf\xc3\xa9'\n", "a string literal it cannot read"},
      {"x = 'a' b'b'\n", "bytes joined with text"},
      {"x = '\\x4'\n", "a string literal it cannot read"},
      {"from . import a,\n", "unexpected token"},
      {"from a import ()\n", "unexpected token"},
      {"try:\n    pass\n", "try without except or finally"},
      {"try:\n    pass\nelse:\n    pass\n", "try-else without except"},
      {"except: pass\n", "a keyword where an expression should be"},
      {"x = 1 if y\n", "unexpected token"},
      {"x = yield = 1\n", "an expression that cannot be a target"},
      {"print 'x'\n", "unexpected token"},
      {"x = \xff\n", "text that is not UTF-8"},
      {"if x:\n        a\n    b\n", "a dedent to no outer level"},
      {"x = a <> b\n", "an operator where an expression should be"},
      {"return yield\n", "unexpected token"},
  };
  for (const Case& c : cases) {
    std::string reason;
    // Declining must produce no tree at all.
    EXPECT_EQ(ours(c.text, &reason), nullptr) << c.text;
    // Matched character for character, so rewording a reason in the parser means updating it here.
    EXPECT_EQ(reason, c.reason) << c.text;
  }
}

// The reason reaches the debug log when the host parser takes over.
TEST(OwnParser, LogsWhyItLeftATextToTheHost) {
  // The threshold is restored afterwards so later tests do not log at DEBUG.
  const log::Level saved = log::threshold();
  log::set_threshold(log::Level::DEBUG);
  testing::internal::CaptureStderr();
  // parse_tree is the entry point that tries our parser and then the host. The format spec makes
  // ours decline, and the file name must appear in the logged line.
  auto tree = listing::parse_tree("x = f'{a:>4}'\n", "spec.py");
  std::string logged = testing::internal::GetCapturedStderr();
  // Restored before any ASSERT, which would return early and leave the threshold at DEBUG.
  log::set_threshold(saved);
  // The host still has to produce a tree after our decline.
  ASSERT_TRUE(tree);
  EXPECT_NE(logged.find("spec.py: left to the host parser: an f-string with a format spec"),
            std::string::npos)
      << logged;
}

TEST(OwnParser, LeavesVeryDeepTextToTheHost) {
  std::string chain = "x = 1";
  // 2000 additions give a left-nested chain about 2000 deep, which has to be declined.
  for (int i = 0; i < 2000; ++i) chain += " + 1";
  EXPECT_EQ(ours(chain + "\n"), nullptr);
  // 90 nested parentheses still have to be taken and match the host, which puts the depth limit
  // between these two depths.
  std::string nested = "x = " + std::string(90, '(') + "1" + std::string(90, ')') + "\n";
  EXPECT_TRUE(same_tree(nested));
}

}  // namespace

namespace {

// Text one small edit away from a corpus file: a character dropped, or one
// of the characters the grammar turns on put in.
std::string mutated(const std::string& text, uint32_t& seed) {
  auto next = [&seed]() {
    // A linear congruential step wrapping modulo 2^32. The seed is passed by reference, so
    // successive calls continue one sequence.
    seed = seed * 1664525u + 1013904223u;
    // Drops the low eight bits, whose cycles are short in a power-of-two-modulus generator.
    return seed >> 8;
  };
  // Characters that change tokenizing: brackets, quotes, operators, newline, space, comment and
  // decorator signs, string prefixes and a digit.
  static const char kInserted[] = "()[]{}:,=*.\n '\"\\#@-+<!fbr0";
  std::string out = text;
  // at ranges over 0..size, so an insert can go after the last character.
  size_t at = next() % (out.size() + 1);
  // An erase needs a character at at, so at == size, including on empty text, inserts instead.
  // sizeof - 1 keeps the NUL out of the choice.
  if (next() % 2 && at < out.size()) out.erase(at, 1);
  else out.insert(at, 1, kInserted[next() % (sizeof kInserted - 1)]);
  return out;
}

TEST(OwnParser, TakesAnEditedFileOnlyWhenTheHostBuildsTheSameTree) {
  std::vector<fs::path> files = scripts_under(test::source_dir() / "tests" / "data" / "py37" / "cases");
  ASSERT_FALSE(files.empty());
  // A fixed seed yields the same edits on every run, so a failure reproduces.
  uint32_t seed = 7;
  int taken = 0, refused_by_host = 0;
  for (int round = 0; round < 60; ++round) {
    for (const auto& f : files) {
      const std::string text = mutated(test::read_file(f), seed);
      auto own = ours(text);
      std::unique_ptr<listing::Tree> host;
      try {
        // A host refusal surfaces as a std::exception and leaves host null.
        host = listing::import_host_tree(text, "<string>");
      } catch (const std::exception&) {
        ++refused_by_host;
      }
      // Declining is always allowed; only texts we take are held to the host's tree.
      if (!own) continue;
      ++taken;
      // A text we took that the host rejects stops the test, since we must never accept invalid
      // source.
      ASSERT_TRUE(host) << "the host refuses what we took:\n" << text;
      ASSERT_EQ(first_difference(describe(*own), describe(*host)), "") << text;
    }
  }
  // Both outcomes must have been seen for the test to mean anything.
  EXPECT_GT(taken, 100);
  // Both counts have to exceed 100, so the edits really reach both the accepted and the rejected
  // side.
  EXPECT_GT(refused_by_host, 100);
}

}  // namespace
