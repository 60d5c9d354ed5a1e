/*
 * Unit tests for the simulator's value operations: printing, slicing, subscripting, sequence
 * arithmetic, in-place changes to byte lists, comparisons, iteration and truth. Each test builds
 * values through one-letter helpers, calls one operation, and checks either the printed form of
 * the result or the exact text of the Fault it throws. fault_of turns a thrown Fault into its
 * message, so expected errors are compared as plain strings alongside ordinary results. Printing
 * goes through a Naming that needs no image, so every test runs on values alone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kivo_compiler/sim/fault.hpp"
#include "kivo_compiler/sim/operations.hpp"
#include "kivo_compiler/sim/print_form.hpp"

namespace kivo::test {
namespace {

using namespace kivo::sim;

// Naming that needs no image: a function at offset 12 prints as f12 and built-in 35 as b35, which
// the expected texts depend on.
class NoNames : public Naming {
 public:
  std::string function_name(std::uint16_t offset) const override { return "f" + std::to_string(offset); }
  std::string builtin_name(int number) const override { return "b" + std::to_string(number); }
};

// Prints a value with the image-free naming; most assertions compare against this text.
std::string form(const Value& v) { return print_form(v, NoNames()); }
// Short builders, one per value kind, so that each case table entry fits on one line.
Value I(int v) { return Value::integer(v); }
Value S(const std::string& s) { return Value::str(s); }
Value B(bool b) { return Value::boolean(b); }
Value L(std::vector<std::uint8_t> items) { return Value::byte_list(std::move(items)); }
Value T(std::vector<Value> items) { return Value::tuple(std::move(items)); }
// A default-constructed Value prints as None, as the first print case checks; it is also passed by
// pointer as an explicit None bound.
const Value NONE;

// Runs f and returns the message of the Fault it throws, or "no fault" if it returns normally; any
// other exception propagates and fails the test.
std::string fault_of(auto&& f) {
  try {
    f();
  } catch (const Fault& e) {
    return e.what();
  }
  return "no fault";
}

// A str prints raw at top level but quoted and escaped inside a tuple: single quotes unless the
// text holds a single quote and no double quote, with control bytes and bytes from 0x7f up shown
// as \xNN. A one-item tuple keeps its trailing comma.
TEST(Operations, PrintFormsOfEveryKind) {
  const std::pair<Value, std::string> cases[] = {
      {NONE, "None"},
      {B(true), "True"},
      {I(-32768), "-32768"},
      {S("it's \x01"), "it's \x01"},
      {L({}), "[]"},
      {L({0, 255}), "[0, 255]"},
      {T({}), "()"},
      {T({I(1)}), "(1,)"},
      {T({S("a"), S("it's"), S("q\"'"), S("\t\n\\\x7f\xe9"), NONE, B(false), L({7}), T({I(2)})}),
       "('a', \"it's\", 'q\"\\'', '\\t\\n\\\\\\x7f\\xe9', None, False, [7], (2,))"},
      {Value::function(12), "<function f12>"},
      {Value::builtin(35), "<built-in b35>"},
      {Value::range_iter(0, 1, 1), "<iterator>"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(form(v), text);
}

// Bounds are clamped as in Python slices: negatives count from the end, out-of-range values are
// pinned to 0 or the length, and a start past the stop gives an empty result. On "hello", -3
// becomes 2, giving "llo"; 2 with -99 gives stop 0, so "".
TEST(Operations, SlicesFollowTheClassicBoundRules) {
  struct Case {
    std::optional<int> start, stop;
    const char* expected;
  };
  const Case cases[] = {
      {{}, {}, "hello"},   {1, {}, "ello"},   {{}, 2, "he"},      {1, 3, "el"},     {-3, {}, "llo"},
      {{}, -1, "hell"},    {-99, 99, "hello"}, {4, 1, ""},        {5, {}, ""},      {-2, -1, "l"},
      {2, -99, ""},
  };
  for (const auto& c : cases) {
    // An absent bound is built as None here, but each call below passes one side as nullptr, so
    // both spellings of "no bound" are covered.
    const Value a = c.start ? I(*c.start) : Value();
    const Value b = c.stop ? I(*c.stop) : Value();
    // A bound given as None is the same as an absent one.
    const Value r = slice(S("hello"), c.start ? &a : nullptr, c.stop ? &b : &NONE);
    // 999 in the failure message marks an absent bound.
    EXPECT_EQ(r.str_bytes(), c.expected) << (c.start ? *c.start : 999) << ":" << (c.stop ? *c.stop : 999);
    // The byte list swaps which side gets nullptr and which gets None; only the length is
    // compared, since its items are numbers.
    const Value l = slice(L({1, 2, 3, 4, 5}), c.start ? &a : &NONE, c.stop ? &b : nullptr);
    EXPECT_EQ(l.list_items().size(), std::string(c.expected).size());
  }
  EXPECT_EQ(form(slice(T({I(1), I(2), I(3)}), nullptr, nullptr)), "(1, 2, 3)");
  // Slicing a non-sequence and using a non-integer bound each fault, naming the kind.
  EXPECT_EQ(fault_of([] { slice(I(1), nullptr, nullptr); }), "type mismatch: slice of int");
  const Value bad = S("x");
  EXPECT_EQ(fault_of([&] { slice(S("abc"), &bad, nullptr); }), "type mismatch: slice bound is str");
}

TEST(Operations, IndexingConcatenationAndRepetition) {
  EXPECT_EQ(subscript(S("abc"), I(-1)).str_bytes(), "c");
  // A bool works as an index: True selects item 1.
  EXPECT_EQ(subscript(L({9, 200}), B(true)).num(), 200);
  EXPECT_EQ(form(subscript(T({S("a"), NONE}), I(1))), "None");
  // For length 3 the valid indices run from -3 to 2, so both 3 and -4 fault.
  EXPECT_EQ(fault_of([] { subscript(S("abc"), I(3)); }), "index out of range");
  EXPECT_EQ(fault_of([] { subscript(S("abc"), I(-4)); }), "index out of range");
  EXPECT_EQ(fault_of([] { subscript(S("abc"), S("a")); }), "type mismatch: str[str]");
  EXPECT_EQ(fault_of([] { subscript(I(3), I(0)); }), "type mismatch: int[int]");

  EXPECT_EQ(binary(BinOp::Add, S("ab"), S("c")).str_bytes(), "abc");
  EXPECT_EQ(form(binary(BinOp::Add, T({I(1)}), T({S("x")}))), "(1, 'x')");
  EXPECT_EQ(form(binary(BinOp::Add, L({1}), L({2}))), "[1, 2]");
  // The repetition count may sit on either side; a negative count gives an empty sequence, and
  // True counts as 1.
  EXPECT_EQ(binary(BinOp::Multiply, S("ab"), I(3)).str_bytes(), "ababab");
  EXPECT_EQ(binary(BinOp::Multiply, I(2), S("ab")).str_bytes(), "abab");
  EXPECT_EQ(binary(BinOp::Multiply, S("ab"), I(-2)).str_bytes(), "");
  EXPECT_EQ(form(binary(BinOp::Multiply, L({1}), B(true))), "[1]");
  EXPECT_EQ(fault_of([] { binary(BinOp::Add, S("a"), L({1})); }), "type mismatch: str + bytelist");
  EXPECT_EQ(fault_of([] { binary(BinOp::Subtract, S("a"), S("a")); }), "type mismatch: str - str");
  // Results are capped at 255 items: 2 times 128 is 256 and faults, as does 200 + 56, while 200 +
  // 55 fits exactly.
  EXPECT_EQ(fault_of([] { binary(BinOp::Multiply, S("ab"), I(128)); }), "sequence too long");
  EXPECT_EQ(fault_of([] { binary(BinOp::Add, S(std::string(200, 'a')), S(std::string(56, 'b'))); }),
            "sequence too long");
  EXPECT_EQ(binary(BinOp::Add, S(std::string(200, 'a')), S(std::string(55, 'b'))).str_bytes().size(), 255u);
}

TEST(Operations, ByteListsChangeInPlaceAndStrAndTupleRefuse) {
  const Value l = L({1, 2, 3, 4});
  const Value alias = l;  // one object
  // The store changes the shared object, so the alias sees it.
  store_subscript(l, I(-1), I(255));
  EXPECT_EQ(form(alias), "[1, 2, 3, 255]");
  const Value one = I(1), three = I(3);
  // Replacing items 1 and 2 with three items grows the list by one.
  store_slice(l, &one, &three, L({7, 8, 9}));
  EXPECT_EQ(form(alias), "[1, 7, 8, 9, 255]");
  delete_subscript(l, I(0));
  // After the front item is gone the list is [7, 8, 9, 255], and deleting from index 3 to the end
  // drops 255.
  delete_slice(l, &three, nullptr);
  EXPECT_EQ(form(alias), "[7, 8, 9]");
  store_slice(l, nullptr, nullptr, l);  // from itself
  EXPECT_EQ(form(alias), "[7, 8, 9]");

  // Stored items must lie in 0..255; 256 and -1 fault rather than wrapping.
  EXPECT_EQ(fault_of([&] { store_subscript(l, I(0), I(256)); }), "byte value out of range");
  EXPECT_EQ(fault_of([&] { store_subscript(l, I(0), I(-1)); }), "byte value out of range");
  EXPECT_EQ(fault_of([&] { store_subscript(l, I(0), S("a")); }), "type mismatch: bytelist item is str");
  // The list now has three items, so index 3 is out of range.
  EXPECT_EQ(fault_of([&] { store_subscript(l, I(3), I(1)); }), "index out of range");
  EXPECT_EQ(fault_of([] { store_subscript(S("abc"), I(0), S("x")); }), "type mismatch: str is immutable");
  EXPECT_EQ(fault_of([] { delete_slice(T({I(1)}), nullptr, nullptr); }), "type mismatch: tuple is immutable");
  EXPECT_EQ(fault_of([&] { store_slice(l, nullptr, nullptr, T({})); }), "type mismatch: bytelist slice = tuple");
  // Replacing the slice from 200 to the end of a 200-item list with 56 items would reach 256, past
  // the 255 cap.
  const Value end = I(200);
  EXPECT_EQ(fault_of([&] { store_slice(L(std::vector<std::uint8_t>(200)), &end, &NONE,
                                       L(std::vector<std::uint8_t>(56))); }),
            "sequence too long");
}

TEST(Operations, ByteListsOfTheImageRefuseEveryChange) {
  const Value c = Value::constant_byte_list({1, 2, 3});
  const Value one = I(1);
  // Each entry uses a different mutating operation, and every one must fail with the same
  // read-only message.
  const std::function<void()> changes[] = {
      [&] { store_subscript(c, I(0), I(9)); },
      [&] { store_subscript(c, I(7), S("x")); },  // before the index and the value
      [&] { delete_subscript(c, I(0)); },
      [&] { store_slice(c, &one, nullptr, L({9})); },
      [&] { delete_slice(c, nullptr, nullptr); },
  };
  for (const auto& change : changes)
    EXPECT_EQ(fault_of(change), "read-only byte list: a constant of the image cannot change");
  EXPECT_EQ(form(c), "[1, 2, 3]");
  // Anything made from it is a new list, free to change.
  const Value copy = slice(c, nullptr, nullptr);
  store_subscript(copy, I(0), I(9));
  const Value sum = binary(BinOp::Add, c, L({4}));
  delete_subscript(sum, I(0));
  EXPECT_EQ(form(copy) + form(sum) + form(c), "[9, 2, 3][2, 3, 4][1, 2, 3]");
}

TEST(Operations, ComparisonsAcrossKinds) {
  // Codes follow declaration order, LT 0 through IS_NOT 9, which the raw 0, 5 and 6 in the fault
  // cases below rely on.
  enum { LT, LE, EQ, NE, GT, GE, IN, NOT_IN, IS, IS_NOT };
  struct Case {
    int op;
    Value a, b;
    bool expected;
  };
  const Value l = L({1, 2});
  // Bools equal ints; strs order by byte value, so \xff is above "a"; tuples and byte lists
  // compare item by item, and a shorter prefix orders first; a str never equals a byte list. On a
  // str, in tests for a substring; on a tuple or byte list it tests by equality, so 1 is found
  // through True. is holds for one object or two Nones but not for two equal strs. Functions at
  // one offset are equal; a built-in never equals a function.
  const Case cases[] = {
      {LT, I(-1), I(0), true},          {GE, B(true), I(1), true},         {EQ, B(true), I(1), true},
      {EQ, S("1"), I(1), false},        {NE, NONE, I(0), true},            {EQ, NONE, NONE, true},
      {LT, S("ab"), S("abc"), true},    {LT, S("abc"), S("b"), true},      {GT, S("\xff"), S("a"), true},
      {LT, T({I(1), S("a")}), T({I(1), S("b")}), true}, {LE, T({I(1)}), T({I(1), NONE}), true},
      {EQ, T({I(1), S("a")}), T({B(true), S("a")}), true}, {EQ, L({1, 2}), L({1, 2}), true},
      {LT, L({1, 2}), L({1, 3}), true}, {EQ, S("a"), L({97}), false},      {IN, S("ell"), S("hello"), true},
      {IN, S(""), S("abc"), true},      {IN, I(1), T({S("a"), B(true)}), true},
      {NOT_IN, I(3), T({I(1)}), true},  {IN, I(2), L({1, 2}), true},       {IN, S("a"), L({97}), false},
      {IS, I(1), B(true), false},       {IS, NONE, NONE, true},            {IS, l, l, true},
      {IS, L({1, 2}), L({1, 2}), false}, {IS_NOT, S("a"), S("a"), true},
      {EQ, Value::function(3), Value::function(3), true}, {EQ, Value::builtin(3), Value::function(3), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare(c.op, c.a, c.b), c.expected) << form(c.a) << " op" << c.op << " " << form(c.b);

  // Ordering across unrelated kinds or between Nones faults. Inside tuples the fault names the
  // first differing pair, here int and str. in on a str wants a str on the left, and an int is no
  // container.
  EXPECT_EQ(fault_of([] { compare(0, S("a"), I(1)); }), "type mismatch: str < int");
  EXPECT_EQ(fault_of([] { compare(5, NONE, NONE); }), "type mismatch: None >= None");
  EXPECT_EQ(fault_of([] { compare(0, T({I(1), I(2)}), T({I(1), S("x")})); }), "type mismatch: int < str");
  EXPECT_EQ(fault_of([] { compare(6, I(1), S("abc")); }), "type mismatch: int in str");
  EXPECT_EQ(fault_of([] { compare(6, I(1), I(1)); }), "type mismatch: int in int");
}

TEST(Operations, IterationOverEveryIterableKind) {
  // Drains an iterator and joins the printed items, each followed by a comma.
  auto items = [](const Value& v) {
    std::string out;
    const Value it = get_iter(v);
    while (auto x = iter_next(it)) out += form(*x) + ",";
    return out;
  };
  EXPECT_EQ(items(S("ab")), "a,b,");
  EXPECT_EQ(items(T({I(1), NONE})), "1,None,");
  EXPECT_EQ(items(L({3, 4})), "3,4,");
  EXPECT_EQ(items(Value::range_iter(5, 0, -2)), "5,3,1,");
  // A step that points away from the stop yields nothing.
  EXPECT_EQ(items(Value::range_iter(0, 10, -1)), "");
  // 32760 and 32764 are yielded; the next value, 32768, is past the stop of 32767 and is not
  // yielded.
  EXPECT_EQ(items(Value::range_iter(32760, 32767, 4)), "32760,32764,");
  const Value it = Value::range_iter(0, 3, 1);
  // get_iter on an iterator gives back that same object instead of a new one.
  EXPECT_EQ(get_iter(it).object(), it.object());
  // A byte list changed during the loop is read afresh at each step.
  const Value l = L({1, 2});
  const Value li = get_iter(l);
  // The first step yields 1. The list then grows to three items, and the iterator goes on from
  // position 1 with 2 and 3.
  iter_next(li);
  store_slice(l, nullptr, nullptr, L({1, 2, 3}));
  EXPECT_EQ(iter_next(li)->num(), 2);
  EXPECT_EQ(iter_next(li)->num(), 3);
  EXPECT_FALSE(iter_next(li));
  EXPECT_EQ(fault_of([] { get_iter(NONE); }), "not iterable: None");
}

// None, False, zero and empty sequences are false. Everything else is true, including a str
// holding one NUL byte, functions, built-ins, and a range iterator that would yield nothing.
TEST(Operations, Truth) {
  for (const Value& v : {NONE, B(false), I(0), S(""), T({}), L({})}) EXPECT_FALSE(truth(v)) << form(v);
  for (const Value& v : {B(true), I(-1), S(std::string(1, '\0')), T({NONE}), L({0}), Value::function(0), Value::builtin(0),
                         Value::range_iter(0, 0, 1)})
    EXPECT_TRUE(truth(v)) << form(v);
}

}  // namespace
}  // namespace kivo::test
