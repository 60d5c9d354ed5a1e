// Our printer against the host python3's pprint on the same data.
#include "kivo_compiler/analysis/pprint.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/support.hpp"

using kivo::analysis::pformat;
using kivo::analysis::repr;
using kivo::analysis::Value;

using namespace std::string_literals;

namespace {

// These short builders keep the case tables below readable; S moves its text into the Value.
Value S(std::string s) { return Value::str(std::move(s)); }
Value I(std::int64_t i) { return Value::integer(i); }

// Texts favour the characters that change quoting, escaping, line and word
// splitting; bytes take any value.
class Generator {
 public:
  // A fixed seed makes every run build the same cases, so a failing case can be reproduced.
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Above depth zero a pick covers all ten kinds, and at zero only the scalars 0 to 5, so value(3)
  // nests containers at most three levels deep with scalars at the bottom. Picks 3 and 5 both make
  // a text, so texts are twice as likely as any other scalar.
  Value value(int depth) {
    const int pick = roll(depth > 0 ? 10 : 6);
    switch (pick) {
      case 0: return Value();
      case 1: return Value::boolean(roll(2));
      // Half the integers are 0 to 99. The rest take a 32-bit draw minus 2^31, giving -2147483648
      // to 2147483647.
      case 2: return I(roll(2) ? roll(100) : static_cast<std::int64_t>(rng_()) - (1LL << 31));
      case 3: return S(text());
      case 4: return Value::bytes(raw());
      case 5: return S(text());
      case 6:
      case 7: {
        Value::Items items;
        // roll(6) gives zero to five items, so empty lists and tuples and one-item tuples all
        // occur.
        for (int n = roll(6); n > 0; --n) items.push_back(value(depth - 1));
        return pick == 6 ? Value::list(std::move(items)) : Value::tuple(std::move(items));
      }
      default: {
        Value d = Value::dict();
        // Keys are integers from -20 to 279 or texts of up to 11 characters, so one dictionary can
        // mix both key types and must be ordered as pprint orders them.
        for (int n = roll(7); n > 0; --n) d.set(roll(2) ? I(roll(300) - 20) : S(text(12)), value(depth - 1));
        return d;
      }
    }
  }

 private:
  std::mt19937 rng_;
  // Gives 0 to n-1; n must be positive.
  int roll(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string text(int max_len = 120) {
    // The s suffix keeps the embedded zero byte. The first 26 characters are letters, digits,
    // spaces, '@' and '('; quotes, backslash, control characters, NUL and DEL come after them.
    static const std::string pool = "abcdefghij KLMNOP  0123 @()'\"\\\t\n\r\x0b\x0c\x1c\x1d\x1e\x1f\x00\x7f"s;
    std::string s;
    // Lengths run from 0 to max_len-1 (up to 119 by default), on both sides of the 30 and 80
    // column widths. Two picks in three come from the first 26 characters, the rest from the whole
    // pool.
    for (int n = roll(max_len); n > 0; --n)
      s += roll(3) ? pool[static_cast<std::size_t>(roll(26))]
                   : pool[static_cast<std::size_t>(roll(static_cast<int>(pool.size())))];
    return s;
  }

  std::string raw() {
    std::string s;
    // Up to 89 bytes: two in three are lowercase letters, the rest any byte 0 to 255, so escapes
    // and non-ASCII bytes occur.
    for (int n = roll(90); n > 0; --n) s += static_cast<char>(roll(3) ? 'a' + roll(26) : roll(256));
    return s;
  }
};

// Cases that pin the printer's corners: splitting, allowances, singletons.
std::vector<Value> corner_cases() {
  std::vector<Value> v;
  std::string words;
  // Thirty words of 6 or 7 characters make a 200-character text.
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
  v.push_back(S(words));  // a long top-level text: parenthesised chunks
  // The embedded line breaks, including a \r\n pair, decide where pprint splits before it splits
  // on words.
  v.push_back(S("line one\nline two\n" + words + "\r\nend"));
  // The 40 control bytes each escape to four characters, so the literal is far wider than its
  // 80-byte length.
  v.push_back(Value::bytes(std::string(40, 'x') + std::string(40, '\x01')));
  v.push_back(Value::bytes(std::string(83, 'y')));  // not a multiple of four
  v.push_back(Value::bytes(std::string(84, 'y')));
  v.push_back(Value::tuple({S(words)}));  // a singleton's ",)"
  // The 78-character text fits alone, but with its quotes and the three opening brackets it passes
  // 80 columns.
  v.push_back(Value::list({Value::tuple({Value::tuple({S(std::string(78, 'q'))})})}));
  Value mixed = Value::dict();
  for (const char* k : {"misc", "b", "A"}) mixed.set(S(k), I(1));
  // The values are 50, 18, 27 and 20 characters long, and the integer keys are given out of order.
  for (int k : {30, -2, 7, 0}) mixed.set(I(k), S(std::string(static_cast<std::size_t>(k + 20), 'z')));
  v.push_back(Value::dict({{S("data_blob"), mixed}, {S("e"), Value::dict()}, {S("l"), Value::list()}}));
  v.push_back(S("it's"));
  v.push_back(S("both ' and \""));
  // Holds both quote kinds, a backslash, NUL and 0xFF; the s suffix keeps the NUL, where a plain
  // char literal would end at it.
  v.push_back(Value::bytes("it's \"\\\x00\xff"s));
  // Texts at the edge of the room, with and without an escape that widens
  // the literal past it.
  for (std::size_t n = 76; n <= 79; ++n) {
    // With its quotes, a text of n characters takes n+2 columns, so n from 76 to 79 gives widths
    // of 78 to 81 around the 80 limit.
    v.push_back(S(std::string(n, 'a')));
    // The tab prints as two characters, so this literal is one column wider than the plain text of
    // the same length.
    v.push_back(S(std::string(n - 1, 'a') + "\t"));
    // The space gives the printer a place to split the text into words once it no longer fits.
    v.push_back(S(std::string(n - 3, 'a') + " b"));
    // The b prefix adds one column, so these n-1 bytes take n+2 columns like the texts above.
    v.push_back(Value::bytes(std::string(n - 1, 'b')));
  }
  return v;
}

// One python3 run prints every case at both widths, separated by a marker.
std::string python_pprint(const std::vector<Value>& cases, const std::vector<int>& widths) {
  kivo::test::TempDir dir;
  std::string input;
  // Python reads the file line by line, so each repr must be a single-line literal that
  // ast.literal_eval accepts.
  for (const auto& c : cases) input += repr(c) + "\n";
  kivo::test::write_file(dir / "cases.txt", input);
  // The file is read as ASCII, so repr must escape every non-ASCII byte. Each case is printed at
  // each width in turn with a ===== line after it, the same order the test uses for its own text.
  std::string script =
      "import ast, pprint, sys\n"
      "for line in open(sys.argv[1], encoding='ascii'):\n"
      "    value = ast.literal_eval(line)\n"
      "    for w in map(int, sys.argv[2:]):\n"
      "        sys.stdout.write(pprint.pformat(value, width=w) + '\\n=====\\n')\n";
  std::vector<std::string> argv = {"python3", "-c", script, (dir / "cases.txt").string()};
  for (int w : widths) argv.push_back(std::to_string(w));
  // A nonzero status is reported with python3's stderr, but the output is still returned and
  // compared.
  const auto r = kivo::test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace

TEST(Pprint, MatchesPythonOnCornerAndRandomCases) {
  std::vector<Value> cases = corner_cases();
  // 400 random cases follow the corner cases; the seed fixes them.
  Generator gen(20240611);
  for (int i = 0; i < 400; ++i) cases.push_back(gen.value(3));
  // 80 is pprint's default width; 30 makes most values split over lines.
  const std::vector<int> widths = {80, 30};

  const std::string expected = python_pprint(cases, widths);
  std::string ours;
  for (const auto& c : cases)
    for (int w : widths) ours += pformat(c, w) + "\n=====\n";
  // Stops here when python3 printed nothing, rather than reporting a difference at byte 0.
  ASSERT_FALSE(expected.empty());
  if (ours != expected) {
    // Point at the first case that differs.
    std::size_t at = 0;
    while (at < ours.size() && at < expected.size() && ours[at] == expected[at]) ++at;
    // Shows up to 300 bytes before the first differing byte and 300 after it, from both texts;
    // substr stops at the end of each text.
    FAIL() << "first difference at byte " << at << "\nours:\n"
           << ours.substr(at > 300 ? at - 300 : 0, 600) << "\npython:\n"
           << expected.substr(at > 300 ? at - 300 : 0, 600);
  }
}

TEST(Pprint, LiteralsOfTheScriptLanguage) {
  // A text that holds a single quote is written between double quotes.
  EXPECT_EQ(repr(Value::tuple({I(1), S("blob-str @ 3 ('ab')"), Value()})),
            "(1, \"blob-str @ 3 ('ab')\", None)");
  EXPECT_EQ(repr(Value::tuple({Value::boolean(true)})), "(True,)");
  // A control byte shows as \x01 and a tab as \t; holding only a single quote, the bytes take
  // double quotes.
  EXPECT_EQ(repr(Value::bytes(std::string("\x01\tA'", 4))), "b\"\\x01\\tA'\"");
  // Keys print sorted, integers by value before texts, not in the order they were given.
  EXPECT_EQ(
      repr(Value::dict({{S("misc"), Value::dict()}, {I(12), Value::list({I(1), I(2)})}, {I(-1), Value()}})),
      "{-1: None, 12: [1, 2], 'misc': {}}");
}

// Written to a stream in pieces, a large analysis reads exactly as the text
// printed whole: nested tables and lists, long texts broken over lines.
TEST(Pprint, StreamedTextEqualsTheWholeText) {
  Generator g(7);
  Value::Entries top;
  // 400 keys, each with a list of 30 values, make a text well over the size asserted below.
  for (int k = 0; k < 400; ++k) {
    Value::Items items;
    for (int i = 0; i < 30; ++i) items.push_back(g.value(2));
    top.emplace_back(I(k), Value::list(std::move(items)));
  }
  top.emplace_back(S("text"), S(std::string(300, 'w') + " tail words\nnext line"));
  const Value v = Value::dict(std::move(top));
  // pformat returns no final newline and the streamed text ends with one, so one is added before
  // comparing.
  const std::string whole = pformat(v) + "\n";
  ASSERT_GT(whole.size(), 3u * 64 * 1024);  // several pieces
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  kivo::analysis::pprint(f, v);
  // The temporary file starts empty, so ftell after writing gives the number of bytes written;
  // rewind then reads them back from the start.
  std::string streamed(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  ASSERT_EQ(std::fread(streamed.data(), 1, streamed.size(), f), streamed.size());
  std::fclose(f);
  EXPECT_EQ(streamed, whole);
}
