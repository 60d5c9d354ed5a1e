// Our parser against the host's tree: same nodes, fields and positions for
// whatever it takes, and no tree at all for what it leaves to the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "kivo_compiler/listing/native_parser.hpp"
#include "kivo_compiler/listing/syntax.hpp"
#include "support/support.hpp"

using namespace kivo;
using listing::Node;
namespace fs = std::filesystem;

namespace {

// Writes one node per line, indented by depth, with every scalar field as a number or text, so
// that two trees compare as plain text. A null child prints "-", so a missing child still takes a
// line and the two descriptions stay aligned.
void describe(const Node* n, int indent, std::ostringstream& out) {
  out << std::string(static_cast<size_t>(indent), ' ');
  if (!n) {
    out << "-\n";
    return;
  }
  // Enums are cast to int, so a different kind or context shows as a different number. The span is
  // written as line:col-end_line:end_col after both lineno and host_line, so a position that
  // differs in either line shows up.
  out << static_cast<int>(n->kind) << " ctx=" << static_cast<int>(n->ctx) << " flag=" << n->flag
      << " op=" << n->op << " line=" << n->lineno << " host=" << n->host_line << ":" << n->col
      << "-" << n->end_lineno << ":" << n->end_col << " conv=" << n->conversion
      << " level=" << n->level << " s=" << n->s << " s2=" << n->s2 << " what=" << n->what;
  for (const auto& name : n->names) out << " name=" << name;
  for (int op : n->ops) out << " cmp=" << op;
  // Only nodes that hold a Python object print a value. Its type name goes before its repr, so
  // constants with equal reprs but different types still differ.
  if (n->value) {
    py::Ref repr = py::check(PyObject_Repr(n->value.get()));
    out << " value=" << Py_TYPE(n->value.get())->tp_name << ":" << py::utf8(repr);
  }
  out << "\n";
  // The three child slots always come first and in a fixed order. Each of the four lists then
  // prints its size, even when it is zero, so an item that moves from one list to another changes
  // the text.
  for (const Node* c : {n->a, n->b, n->c}) describe(c, indent + 1, out);
  for (const auto* list : {&n->l1, &n->l2, &n->l3, &n->l4}) {
    out << std::string(static_cast<size_t>(indent + 1), ' ') << "[" << list->size() << "]\n";
    for (const Node* c : *list) describe(c, indent + 2, out);
  }
}

// Starts from the module root at indent 0. A tree with no module prints a single "-".
std::string describe(const listing::Tree& t) {
  std::ostringstream out;
  describe(t.module, 0, out);
  return out.str();
}

// Builds the tree parse_natively expects: the text plus the byte offset where each line starts.
// For "x = 1\ny\n" the newlines at 5 and 7 give starts {0, 6, 8}. A declined text yields nullptr,
// which the refusal tests compare against.
std::unique_ptr<listing::Tree> native(const std::string& text) {
  auto tree = std::make_unique<listing::Tree>();
  tree->text = text;
  // The first line starts at offset 0. Each '\n' at i starts a line at i + 1, so a trailing
  // newline adds a start equal to the text size.
  tree->line_starts.push_back(0);
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
    tree->line_starts.push_back(i + 1);
  if (!listing::parse_natively(*tree)) return nullptr;
  return tree;
}

// The first line where the two descriptions differ, for a short failure.
std::string first_difference(const std::string& a, const std::string& b) {
  // a is read as our description and b as the host's, which is how the labels below name them.
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool more_a = static_cast<bool>(std::getline(sa, la));
    bool more_b = static_cast<bool>(std::getline(sb, lb));
    // Both ran out on the same line, so the texts are equal and the empty string means a match.
    if (!more_a && !more_b) return {};
    // A line count that differs also fails, even when every shared line matched, so a tree that is
    // only a prefix of the other is caught.
    if (la != lb || more_a != more_b)
      return "node line " + std::to_string(line) + "\n  host:   " + lb + "\n  native: " + la;
  }
}

// Whether our parser takes the text and builds the host's tree.
::testing::AssertionResult same_tree(const std::string& text) {
  // Our parser runs first. Declining fails the check at once, without asking the host.
  auto ours = native(text);
  if (!ours) return ::testing::AssertionFailure() << "our parser did not take it";
  auto host = listing::parse_tree_on_host(text, "<string>");
  // Ours goes first, matching the argument order first_difference labels.
  std::string diff = first_difference(describe(*ours), describe(*host));
  if (!diff.empty()) return ::testing::AssertionFailure() << diff;
  return ::testing::AssertionSuccess();
}

// Walks the tree recursively and keeps only regular files ending in .py. The list is sorted
// because directory iteration order is unspecified, and sorting keeps the run and its failures in
// the same order every time.
std::vector<fs::path> scripts_under(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".py") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(NativeParser, BuildsTheHostTreeForTheCorpusAndTheExamples) {
  std::vector<fs::path> files = scripts_under(test::source_dir() / "tests" / "data" / "py37");
  for (const auto& f : scripts_under(test::source_dir() / "examples")) files.push_back(f);
  // Guards against a wrong source_dir or an empty corpus, which would otherwise let the loop pass
  // with nothing checked.
  ASSERT_GT(files.size(), 30u);
  // EXPECT rather than ASSERT, so every failing file is reported, each tagged with its path.
  for (const auto& f : files) EXPECT_TRUE(same_tree(test::read_file(f))) << f;
}

// Positions and the places where 3.7 dated nodes differently.
TEST(NativeParser, BuildsTheHostTreeForTrickyText) {
  // Adjacent literals with no comma between them join, so the try/except/else and finally text
  // below is one single case.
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
  // Each case is streamed with its text, so a failure names the source that broke.
  for (const char* text : cases) EXPECT_TRUE(same_tree(text)) << text;
}

// Text left to the host: rare constructs and anything invalid, so that the
// host gives the tree or the error.
TEST(NativeParser, LeavesRareConstructsAndInvalidTextToTheHost) {
  // One case is split after the escapes because C++ hex escapes are greedy and would otherwise
  // swallow the following 'f'. As above, each run of adjacent literals forms one case.
  const char* const cases[] = {
      // constructs the host takes
      "x = f'{a:>4}'\n", "x = f'{a=}'\n", "x = f'{\\'a\\'}'\n", "x = f\"\"\"{a}\n\"\"\"\n", "x = 0x_1\n",
      "async def f(): pass\n", "def f(): await x\n", "if (n := 1): pass\n",
      "def f(a, /, b): pass\n", "with (a as b, c): pass\n", "match x:\n    case 1: pass\n",
      "try:\n    pass\nexcept* E:\n    pass\n", "x = 'caf\xc3\xa9'\nd\xc3\xa9" "f = 1\n",
      "if x:\n\tpass\n", "x = 1\r\n", "x = '\\N{DASH}'\n", "x = __debug__\n", "a[*b]\n",
      "1if x else 2\n", "x = 1 + \\\n\n",
      // invalid text
      "x = (1\n", "x = 1)\n", " x = 1\n", "if x:\npass\n", "f(a=1, b)\n", "f(**a, *b)\n",
      "f(x for x in y, 1)\n", "def f(a=1, b): pass\n", "def f(*): pass\n", "def f(*, **k): pass\n",
      "a + 1 = 2\n", "f() = 1\n", "(a, b) += 1\n", "del f()\n", "*a = 1\n", "x = *a\n",
      "x = 012\n", "x = 1__0\n", "x = 0b12\n", "x = 'abc\n", "x = b'caf\xc3\xa9'\n", "x = 'a' b'b'\n",
      "x = '\\x4'\n", "from . import a,\n", "from a import ()\n", "try:\n    pass\n",
      "try:\n    pass\nelse:\n    pass\n", "except: pass\n", "x = 1 if y\n", "x = yield = 1\n",
      "print 'x'\n", "x = \xff\n", "if x:\n        a\n    b\n", "x = a <> b\n", "return yield\n",
  };
  // Both valid rare constructs and invalid text must give no tree at all, never a partial or
  // guessed one.
  for (const char* text : cases) EXPECT_EQ(native(text), nullptr) << text;
}

TEST(NativeParser, LeavesVeryDeepTextToTheHost) {
  std::string chain = "x = 1";
  // 2000 additions build a left-nested chain about 2000 deep, which our parser must decline.
  for (int i = 0; i < 2000; ++i) chain += " + 1";
  EXPECT_EQ(native(chain + "\n"), nullptr);
  // 90 nested parentheses must still be taken and match the host, so the depth limit lies between
  // these two depths.
  std::string nested = "x = " + std::string(90, '(') + "1" + std::string(90, ')') + "\n";
  EXPECT_TRUE(same_tree(nested));
}

}  // namespace

namespace {

// Text one small edit away from a corpus file: a character dropped, or one
// of the characters the grammar turns on put in.
std::string mutated(const std::string& text, uint32_t& seed) {
  auto next = [&seed]() {
    // One step of a linear congruential generator, wrapping modulo 2^32 through uint32_t
    // arithmetic. Because the seed is passed by reference, successive calls continue the same
    // sequence.
    seed = seed * 1664525u + 1013904223u;
    // Drops the low eight bits, which in a power-of-two-modulus generator repeat with short
    // periods.
    return seed >> 8;
  };
  // Brackets, quotes, operators, newline, space, comment and decorator signs, string prefixes and
  // a digit, each able to change how the text tokenizes.
  static const char kInserted[] = "()[]{}:,=*.\n '\"\\#@-+<!fbr0";
  std::string out = text;
  // at ranges over 0..size, so an insert can land after the last character. Empty text gives at =
  // 0.
  size_t at = next() % (out.size() + 1);
  // An erase needs a character at at, so at == size, including on empty text, always falls through
  // to an insert. sizeof - 1 leaves the terminating NUL out of the choice.
  if (next() % 2 && at < out.size()) out.erase(at, 1);
  else out.insert(at, 1, kInserted[next() % (sizeof kInserted - 1)]);
  return out;
}

TEST(NativeParser, TakesAnEditedFileOnlyWhenTheHostBuildsTheSameTree) {
  std::vector<fs::path> files = scripts_under(test::source_dir() / "tests" / "data" / "py37" / "cases");
  ASSERT_FALSE(files.empty());
  // A fixed seed makes the same edits on every run, so a failure reproduces.
  uint32_t seed = 7;
  int taken = 0, refused_by_host = 0;
  // 60 rounds over each file, and each round draws a fresh edit from the shared seed.
  for (int round = 0; round < 60; ++round) {
    for (const auto& f : files) {
      const std::string text = mutated(test::read_file(f), seed);
      auto ours = native(text);
      std::unique_ptr<listing::Tree> host;
      // The host throwing a std::exception counts as a refusal, and host stays null.
      try {
        host = listing::parse_tree_on_host(text, "<string>");
      } catch (const std::exception&) {
        ++refused_by_host;
      }
      // Declining is always allowed; only texts we take are checked against the host.
      if (!ours) continue;
      ++taken;
      // Taking a text the host rejects fails at once, because we must never accept invalid source.
      ASSERT_TRUE(host) << "the host refuses what we took:\n" << text;
      ASSERT_EQ(first_difference(describe(*ours), describe(*host)), "") << text;
    }
  }
  // Both outcomes must have been seen for the test to mean anything.
  EXPECT_GT(taken, 100);
  // Both counters have to pass 100, so the test cannot pass by having every edit land on one side.
  EXPECT_GT(refused_by_host, 100);
}

}  // namespace
