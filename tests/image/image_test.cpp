// The image builder end to end: real scripts through the loader, the
// translator and the builder, checked at the bytes of the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "image/image_fixture.hpp"
#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/image/text.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"
#include "kivo_compiler/values/catalogue.hpp"

namespace kivo::test {
namespace {

using envelope::Bytes;

// Narrows each int to a byte, so values must lie between 0 and 255; character literals give their
// code.
Bytes bytes_of(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(Image, SmallestScriptIsByteExact) {
  TempDir dir;
  Built b = build_script(dir.path(), "API('foo')\n\ndef foo():\n    return 'hello'\n");
  Bytes expected = bytes_of({0xD4, 0x03, 0x01, 't', 0x0E});
  expected.insert(expected.end(), 14, 0xFF);
  for (int v : std::initializer_list<int>{0x1F, 0x00, 0x27, 0x00, 0x2E, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0x02, 0x00,
                0x03, 0x00, 0x00, 0x42, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03, 'f', 'o', 'o', 0x00,
                0x00, 0x7C, 0x00, 0x01, 0x53})
    expected.push_back(static_cast<std::uint8_t>(v));
  // The image has 52 bytes so far. 924 zeros pad it up to offset 976, where the 6-byte trailer
  // starts, for 982 bytes in all.
  expected.insert(expected.end(), 924, 0);

  const Bytes& image = b.image();
  ASSERT_EQ(image.size(), 982u);
  // The trailer is left out of this comparison and checked field by field below; the field at 978
  // is not checked.
  EXPECT_EQ(Bytes(image.begin(), image.end() - 6), expected);
  // Nothing was left out of the CRC: the trailer repeats the content CRC.
  const auto crc = envelope::calc_crc(envelope::ByteView(image.data(), image.size() - 2));
  EXPECT_EQ(b.u16(980), crc);
  EXPECT_EQ(b.u16(976), crc);
  // Opening the sealed envelope must give back exactly the bare image.
  EXPECT_EQ(envelope::open_image(b.sealed), image);
  // The sections follow one another: the blob at 25, constants at 31, names at 39, and the
  // globals' single count byte at 46, so functions start at 47.
  EXPECT_EQ(b.gen->func_addr, 47);
  expect_analysable(b.sealed, dir.path());
}

// A non-empty error marks a case that must fail with exactly that message; exported is then left
// empty.
struct ApiCase {
  const char* name;
  std::string script;
  bool debug;
  std::vector<std::string> exported;  // or the failure message
  std::string error;
};

// API('all') exports every function except those whose names start with an underscore. Naming foo
// after it, or naming a private function before it, is reported as a duplicate.
TEST(Image, ExportRules) {
  const std::string defs =
      "\ndef foo():\n    pass\n\ndef bar():\n    pass\n\ndef _setup():\n    pass\n";
  const std::vector<ApiCase> cases = {
      {"by name, then all", "API('foo')\nAPI('all')\n" + defs, false, {"bar", "foo"}, ""},
      {"all, then by name", "API('all')\nAPI('foo')\n" + defs, false, {},
       "duplicate API: function foo()"},
      {"private name before all", "API('_setup')\nAPI('all')\n" + defs, false, {},
       "duplicate API: {'_setup'}"},
      {"twice by name", "API('foo', 'bar')\nAPI('bar')\n" + defs, false, {},
       "duplicate API: function bar()"},
      {"kinds apart", "API('foo')\nDEBUG_API('foo', 'bar')\n" + defs, true, {"bar", "foo"}, ""},
      {"debug ignored", "API('foo')\nDEBUG_API('bar')\n" + defs, false, {"foo"}, ""},
      {"builtins none", "API('foo', builtins='NONE')\nEXPORT('No')\n" + defs, false, {"foo"}, ""},
      {"one builtin", "API('foo', builtins='readAdc')\n" + defs, false, {"foo", "readAdc"}, ""},
      {"hook exported", "API('foo')\n" + defs + "\n@setHook(HOOK_1S)\ndef tick():\n    pass\n",
       false, {"foo", "tick"}, ""},
      {"undefined name", "API('nothing')\n" + defs, false, {},
       "API function not defined: nothing()"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (!c.error.empty()) {
      EXPECT_EQ(build_error(dir.path(), c.script, c.debug), c.error) << c.name;
      continue;
    }
    Built b = build_script(dir.path(), c.script, c.debug);
    // api is compared in its own iteration order, and these expected lists give that order
    // alphabetically.
    EXPECT_EQ(std::vector<std::string>(b.gen->api.begin(), b.gen->api.end()), c.exported)
        << c.name;
  }
}

TEST(Image, BuiltinGroupsAndTheDefaultApi) {
  TempDir dir;
  Built common = build_script(dir.path(), "API('foo', builtins=['Common'])\ndef foo():\n    pass\n");
  // api holds 40 names in all: foo and the built-ins of the Common group together.
  EXPECT_EQ(common.gen->api.size(), 40u);
  EXPECT_TRUE(common.gen->api.count("spiXfer"));

  TempDir dir2;
  Built all = build_script(dir2.path(),
                           "def foo():\n    pass\n\ndef _hidden():\n    pass\n");
  EXPECT_EQ(all.gen->api.size(), 79u);  // every built-in and foo, not _hidden
  EXPECT_TRUE(all.gen->api.count("foo"));
  EXPECT_FALSE(all.gen->api.count("_hidden"));
  // With no API call, every public function and every built-in is exported, 79 names, so there are
  // 78 built-ins. _hidden is neither exported nor called, so it is dropped from the image
  // entirely.
  EXPECT_FALSE(all.gen->function_names.count("_hidden"));
}

TEST(Image, FoldingKeepsOnlyChangedGlobals) {
  TempDir dir;
  Built b = build_script(dir.path(),
                         "API('f', 'g')\n"
                         "LIMIT = 5\nUNUSED = 7\ncounter = 40000\nNAME = 'n'\n"
                         "def f():\n    return LIMIT + counter\n\n"
                         "def g():\n    global counter, fresh\n    counter = 1\n    fresh = NAME\n\n"
                         "def h():\n    return UNUSED\n");
  // Read-only LIMIT is a constant; counter and the undeclared fresh stay globals.
  EXPECT_TRUE(b.gen->constants.count("LIMIT"));
  EXPECT_TRUE(b.gen->constants.count("NAME"));
  // UNUSED is read only by h. h is neither exported nor called, so h is dropped and UNUSED goes
  // with it.
  EXPECT_FALSE(b.gen->constants.count("UNUSED"));
  EXPECT_FALSE(b.gen->constants.count("h"));
  // The globals section is a count (2) followed by one triple per global. 40000 is 0x9C40, stored
  // low byte first as 0x40, 0x9C; fresh gets 0x00, 0x00, 0x00, the same triple None has below.
  std::vector<std::string> globals;
  for (const auto& [name, v] : b.gen->globals) globals.push_back(name);
  // counter is written in g, and fresh is declared global and assigned there, so neither can be
  // folded.
  EXPECT_EQ(globals, (std::vector<std::string>{"counter", "fresh"}));
  EXPECT_EQ(b.gen->function_names, (std::set<std::string>{"f", "g"}));
  // counter keeps its wrapped initial value; fresh has none.
  EXPECT_EQ(b.slice(b.g_off(), b.gen->func_addr),
            bytes_of({2, 0x01, 0x40, 0x9C, 0x00, 0x00, 0x00}));
  // The folded LIMIT is loaded as a constant (124), never as a global (116).
  const long f_at = b.gen->func_addr + b.gen->function_offsets.at("f");
  const auto limit = *b.gen->constants.at("LIMIT")->index;
  // f_at holds one byte before the code. The next three bytes are opcode 0x7C, operand byte 0 and
  // LIMIT's constant index.
  EXPECT_EQ(b.slice(f_at + 1, f_at + 4), bytes_of({0x7C, 0, limit}));
  EXPECT_EQ(b.image()[f_at + 4], 0x74);  // counter stays a global load
}

TEST(Image, ReadingAGlobalThatNobodyDefinesFails) {
  TempDir dir;
  // The message names the file and the function where the unknown name is read.
  EXPECT_EQ(build_error<KivoscriptException>(dir.path(),
                                             "API('f')\ndef f():\n    return missing\n"),
            "missing is not defined in the script, nor is it a node built-in (t.py, function f())");
}

TEST(Image, ConstantOrderPutsExportsFirst) {
  TempDir dir;
  Built b = build_script(dir.path(),
                         "API('b', 'a')\ndef a():\n    return 'x'\n\ndef b():\n    return 7\n");
  // Exported functions come first, in name order whatever their order in API, followed by the
  // literals they use. Each constant's index is its position in this list.
  EXPECT_EQ(b.gen->constant_order, (std::vector<std::string>{"a", "b", "'x'", "7"}));
  for (size_t i = 0; i < b.gen->constant_order.size(); ++i)
    EXPECT_EQ(b.gen->constants.at(b.gen->constant_order[i])->index, static_cast<int>(i));
}

TEST(Image, NamesTableForms) {
  const std::pair<std::string, Bytes> cases[] = {
      {"EXPORT('no')\n", bytes_of({0x00})},
      {"API('a')\ndef a():\n    pass\n", bytes_of({0x01, 0x02, 0x00, 0x01, 'a'})},
      {"API('b', 'a')\ndef a():\n    pass\ndef b():\n    pass\n",
       bytes_of({0x02, 0x02, 0x00, 0x04, 0x00, 0x06, 0x00, 0x01, 'a', 0x01, 'b'})},
      {"API('c', 'b', 'a')\ndef a():\n    pass\ndef b():\n    pass\ndef c():\n    pass\n",
       bytes_of({0x03, 0x06, 0x00, 0x08, 0x00, 0x0A, 0x00, 0x01, 'a', 0x01, 'b', 0x01, 'c'})},
  };
  // Each table is a count byte, then one little-endian 16-bit offset per name, counted from the
  // byte after the count, then length-prefixed names in alphabetical order. With two names,
  // offsets 4 and 6 land on 'a' at 5 and 'b' at 7.
  for (const auto& [script, table] : cases) {
    TempDir dir;
    Built b = build_script(dir.path(), script);
    EXPECT_EQ(b.names_table(), table) << script;
    expect_analysable(b.sealed, dir.path());
  }
}

TEST(Image, HooksTable) {
  TempDir dir;
  Built b = build_script(dir.path(),
                         "API('a')\ndef a():\n    pass\n\n@setHook(HOOK_1S)\ndef z():\n    pass\n\n"
                         "@setHook(HOOK_STARTUP)\ndef start():\n    pass\n\n"
                         "@setHook(20)\ndef far():\n    pass\n");
  // A count byte of 14 slots follows, one byte each. 0xFF marks an unused slot; any other value is
  // the index of the hooked function.
  Bytes hooks = bytes_of({0x0E, 2});  // a, far, start, z: start is index 2
  hooks.insert(hooks.end(), 13, 0xFF);
  // HOOK_STARTUP takes the first slot, which gets start's index 2, and HOOK_1S takes the ninth,
  // which gets z's index 3.
  hooks[1 + 8] = 3;
  EXPECT_EQ(b.slice(b.hooks_at(), b.hooks_at() + 15), hooks);
  EXPECT_TRUE(b.gen->api.count("far"));  // exported though its id has no entry
}

TEST(Image, StringsAlignShareAndGoLast) {
  struct Case {
    const char* name;
    std::string body;  // returned by f
    Bytes blob;
  };
  const std::string ctl20 = "b'\\x01bcdefghijklmnopqrst'";
  const std::vector<Case> cases = {
      {"callable bytes aligned", ctl20,
       [] {
         // The content must start at image offset 28: from d_off 25, two zero bytes put the length
         // byte 20 at offset 27.
         Bytes e = bytes_of({0, 0, 20, 1});
         for (char c = 'b'; c <= 't'; ++c) e.push_back(static_cast<std::uint8_t>(c));
         return e;
       }()},
      {"19 bytes not aligned", "b'\\x01bcdefghijklmnopqrs'", {}},
      {"printable not aligned", "b'abcdefghijklmnopqrst'", {}},
      {"text and bytes apart, equal texts shared", "('hello', b'hello', 'hello')",
       bytes_of({5, 'h', 'e', 'l', 'l', 'o', 5, 'h', 'e', 'l', 'l', 'o', 3, 0x42, 0, 0, 0x42, 6,
                 0, 0x42, 0, 0})},
      {"tuple with a new text", "(1, 'ab', None)",
       bytes_of({2, 'a', 'b', 3, 1, 1, 0, 0x42, 0, 0, 0, 0, 0})},
      // Equal in the interpreter, told apart on the node: (False, 1) must
      // never read back as (0, True); an identical tuple is shared.
      {"equal tuples of other kinds apart", "((False, 1), (0, True), (False, 1))",
       bytes_of({2, 5, 0, 0, 1, 1, 0, 2, 1, 0, 0, 5, 1, 0, 3, 0x46, 0, 0, 0x46, 7, 0, 0x46, 0, 0})},
  };
  // In the 'hello' case, the text sits at blob offset 0 and the bytes at offset 6. The tuple after
  // them points its first and third triples both at offset 0.
  for (const auto& c : cases) {
    TempDir dir;
    Built b = build_script(dir.path(), "API('f')\ndef f():\n    return " + c.body + "\n");
    // Every case has the same one-letter name and one export, so the blob starts at 25 each time.
    ASSERT_EQ(b.d_off(), 25) << c.name;
    // Cases without an expected blob only check that no zero padding leads it.
    if (c.blob.empty()) {
      EXPECT_NE(b.blob()[0], 0) << c.name;  // the length byte comes first
    } else {
      EXPECT_EQ(b.blob(), c.blob) << c.name;
    }
    expect_analysable(b.sealed, dir.path());
  }
}

TEST(Image, LongByteStringsComeAfterAllOtherConstants) {
  TempDir dir;
  Built b = build_script(dir.path(),
                         "API('f')\nMAGIC = b'x' * 300\nZZZ = 'tail'\n"
                         "def f():\n    return MAGIC + ZZZ\n");
  const Bytes blob = b.blob();
  ASSERT_EQ(blob.size(), 5u + 1 + 300);
  // 'tail' comes first even though MAGIC is the earlier global. MAGIC's triple points at blob
  // offset 5, where its length byte holds 255 although 300 bytes follow.
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 5), bytes_of({4, 't', 'a', 'i', 'l'}));
  EXPECT_EQ(blob[5], 255);
  EXPECT_EQ(b.constant_triple("MAGIC"), bytes_of({0x42, 5, 0}));
}

TEST(Image, TriplesOfSmallValues) {
  TempDir dir;
  Built b = build_script(dir.path(),
                         "API('f')\ndef f():\n    print(-1, True, False, None, 65535)\n");
  // Each triple is a kind byte and a 16-bit value, low byte first, so -1 and 65535 give the same
  // bytes. f, constant 0, is kind 0x03 with value 0.
  EXPECT_EQ(b.constant_triple("-1"), bytes_of({0x01, 0xFF, 0xFF}));
  EXPECT_EQ(b.constant_triple("True"), bytes_of({0x05, 0x01, 0x00}));
  EXPECT_EQ(b.constant_triple("False"), bytes_of({0x05, 0x00, 0x00}));
  EXPECT_EQ(b.constant_triple("None"), bytes_of({0x00, 0x00, 0x00}));
  EXPECT_EQ(b.constant_triple("65535"), bytes_of({0x01, 0xFF, 0xFF}));
  EXPECT_EQ(b.constant_triple("f"), bytes_of({0x03, 0x00, 0x00}));
}

TEST(Image, ReplaceKeepsTheImageCrc) {
  const std::string script =
      "API('f')\nSERIAL = b'serial01'\nLIMIT = 7\n"
      "def f():\n    print(SERIAL, LIMIT)\n";
  TempDir d1, d2, d3;
  Built plain = build_script(d1.path(), script);
  Built one = build_script(d2.path(), script, false, {"b'serial01'=b'xy'", "7=9"});
  Built two = build_script(d3.path(), script, false, {"b'serial01'=b'abcdefgh'", "7=-2"});

  Bytes entry = bytes_of({2, 'x', 'y'});
  // A replaceable entry is padded with zeros past its own bytes. Here the blob comes to 31 bytes,
  // against 9 for the unreplaced b'serial01' checked at the end.
  entry.resize(31, 0);
  EXPECT_EQ(one.blob(), entry);
  EXPECT_EQ(one.constant_triple("LIMIT"), bytes_of({0x01, 9, 0}));
  // Different replacement values must not change the image size.
  ASSERT_EQ(one.image().size(), two.image().size());
  // Same image CRC; only the replaced bytes and the first trailer field differ.
  const size_t n = one.image().size();
  EXPECT_EQ(one.u16(static_cast<long>(n) - 2), two.u16(static_cast<long>(n) - 2));
  EXPECT_EQ(one.u16(static_cast<long>(n) - 4), two.u16(static_cast<long>(n) - 4));
  for (const Built* b : {&one, &two}) {
    const auto& img = b->image();
    EXPECT_EQ(envelope::calc_crc(envelope::ByteView(img.data(), img.size() - 2)),
              b->u16(static_cast<long>(n) - 2));
    // Both builds read back from d2, and each call overwrites the same file.
    expect_analysable(b->sealed, d2.path());
  }
  EXPECT_EQ(plain.blob().size(), 9u);  // unreplaced: no fill
}

TEST(Image, ReplacePairsCountWhenTheyMatchAConstantEvenIfAnEarlierPairApplies) {
  const std::string script = "API('f')\ndef f():\n    x = 17\n    y = True\n    return 1\n";
  struct Case {
    std::vector<std::string> replace;
    std::string error;                   // empty: the build succeeds
    std::map<std::string, Bytes> triples;  // constant key to its triple
  };
  // The first pair naming a constant sets it; a later pair for the same constant counts as made
  // but has no effect. 1 and True match each other, so whichever of 1=5 and True=6 comes first
  // sets both.
  const std::vector<Case> cases = {
      {{"17=3", "17=4"}, "", {{"17", bytes_of({0x01, 3, 0})}}},
      {{"1=5", "True=6"}, "", {{"1", bytes_of({0x01, 5, 0})}, {"True", bytes_of({0x01, 5, 0})}}},
      {{"True=6", "1=5"}, "", {{"1", bytes_of({0x01, 6, 0})}, {"True", bytes_of({0x01, 6, 0})}}},
      {{"17=3", "17=4", "18=4"}, "Not all expected replacements were made: {18}", {}},
      {{"'17'=3", "17=4"}, "Not all expected replacements were made: {'17'}", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // 18 matches no constant, and '17', a text, does not match the number 17, so each is listed as
    // not made.
    if (!c.error.empty()) {
      EXPECT_EQ(build_error(dir.path(), script, false, c.replace), c.error);
      continue;
    }
    Built b = build_script(dir.path(), script, false, c.replace);
    for (const auto& [key, triple] : c.triples) EXPECT_EQ(b.constant_triple(key), triple) << key;
  }
}

TEST(Image, EveryKindOfGlobalGetsItsMapLine) {
  struct Case {
    std::string value;
    long size;  // its triple plus what it points at in the data blob
  };
  // Each size is the triple plus its data. 'abc' is 3 + 4 with its length byte, and [1, 2] is 3 +
  // 3 with a count byte. For (1, 2, 'ab'), only the count and three triples are counted, not the
  // text they point at.
  const std::vector<Case> cases = {
      {"5", 3}, {"None", 3}, {"'abc'", 7}, {"[1, 2]", 6},
      {"(1, 2, 'ab')", 3 + 1 + 3 * 3}, {"((1,), 2)", 3 + 1 + 2 * 3},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Built b = build_script(dir.path(), "API('f')\nG = " + c.value +
                                           "\ndef f():\n    global G\n    G = 0\n");
    ASSERT_TRUE(b.gen->globals.contains("G")) << c.value;
    // The map row pads the name to 40 columns and the size to 5.
    EXPECT_NE(b.gen->dump_map().find(image::strprintf("    %-40s (Global)     %5ld\n", "G", c.size)),
              std::string::npos)
        << c.value;
  }
}

TEST(Image, BuildFailures) {
  std::string many;
  // 256 functions with no API call export themselves and the 78 built-ins, which makes 334 names
  // against a limit of 255.
  for (int i = 0; i < 256; ++i) many += "def f" + std::to_string(i) + "():\n    pass\n";
  const std::pair<std::string, std::string> cases[] = {
      {"API('f')\ndef f():\n    return 'caf\\xe9'\n", "text constant 'café' is not ASCII"},
      {many, "the exported names table has 334 entries; at most 255 fit"},
      {"API('f')\nB = tuple(bytes([i]) * 300 for i in range(220))\ndef f():\n    return B\n",
       "image too large to fit in kvi file"},
      {"API('f')\nL = [1, 300]\ndef f():\n    return L\n",
       "byte list [1, 300] holds 300, which is not a byte (0 to 255)"},
  };
  for (const auto& [script, message] : cases) {
    TempDir dir;
    EXPECT_EQ(build_error<KivoscriptException>(dir.path(), script), message);
  }
  TempDir dir;
  // A replacement pair that matches no constant also fails the build, and its key is listed.
  EXPECT_EQ(build_error(dir.path(), "API('f')\ndef f():\n    return 3\n", false, {"5=6"}),
            "Not all expected replacements were made: {5}");
}

// Code the node cannot run never reaches an image: hand-written functions
// go through the same check as translated ones.
TEST(Image, FunctionsThatFailVerificationStopTheBuild) {
  TempDir dir;
  CurrentDirectory in(dir.path());
  py::ensure_started();
  using D = InstructionDescription;
  // Hand-built descriptions skip translation. broken returns with nothing on the stack.
  KivoCompiler comp(std::vector<FunctionDescription>{
      {"fine", 0, 0, {D{std::string("LOAD_CONST")}, D{std::string("RETURN_VALUE")}}},
      {"broken", 0, 0, {D{std::string("RETURN_VALUE")}}},
  });
  KviGenerator gen(comp);
  try {
    gen.compute_kvi();
    FAIL() << "built an image";
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the image failed verification:\n"
              "invalid node code in function broken at offset 0 (RETURN_VALUE): stack underflow: it "
              "needs 1 value, the stack holds 0");
  }
  EXPECT_TRUE(gen.image.empty());
}

TEST(Image, FinderPicksTheFunctionBelowTheAddress) {
  TempDir dir;
  Built b = build_script(dir.path(),
                         "API('a', 'b')\n\n# first\ndef a():\n    return 1\n\n"
                         "def b(x):\n\n    return x\n");
  const long a_at = b.gen->func_addr + b.gen->function_offsets.at("a");
  const long b_at = b.gen->func_addr + b.gen->function_offsets.at("b");
  // The columns are line number, address, opcode, an empty field, then the operand.
  const char* row = "%-4s%10s %-20s%6s %s";
  EXPECT_EQ(b.gen->find(a_at),
            "\n# first\ndef a():\n    return 1\n" +
                image::strprintf(row, "  5", image::strprintf(">>> 0x%lx", a_at).c_str(),
                                 "LOAD_CONST", "", "(1)") +
                "\n" +
                image::strprintf(row, "", image::strprintf("0x%lx", a_at + 3).c_str(),
                                 "RETURN_VALUE", "", ""));
  // Past the last function's end: no function holds it, down to the most
  // negative address (no overflow in the message).
  const long end = b_at + b.gen->function_sizes.at("b");
  // end - 1 is b's last byte, so it still belongs to b.
  EXPECT_NO_THROW(b.gen->find(end - 1));
  for (long long far : {static_cast<long long>(end), 100000LL, LLONG_MIN}) {
    try {
      b.gen->find(far);
      ADD_FAILURE() << far;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Address not found: 0x", 0), 0u) << e.what();
    }
  }
  try {
    // For an address below the first function, the message adds the offset where functions start.
    b.gen->find(0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              image::strprintf("Address not found: 0x0 (first function starts at offset 0x%lx)",
                               b.gen->func_addr));
  }
}

// Records bind the values they load; a function that calls itself (or two
// that call each other) must not keep itself alive once the build is over.
TEST(Image, RecursiveFunctionsAreReleasedWithTheBuild) {
  TempDir dir;
  Built b = build_script(dir.path(),
                         "API('f', 'g')\ndef f(n):\n    return f(n - 1) if n else 0\n"
                         "def g(n):\n    return h(n)\ndef h(n):\n    return g(n - 1) if n else 1\n");
  std::vector<std::weak_ptr<KivoFunc>> functions;
  // Only weak references are kept here, so they cannot keep the functions alive on their own.
  for (const char* name : {"f", "g", "h"}) functions.push_back(*b.comp->function_dict.find(name));
  // gen is dropped before the comp it was built from. Once both are gone, each function must have
  // expired; the check fails if the records' references to one another kept it alive.
  b.gen.reset();
  b.comp.reset();
  for (const auto& f : functions) EXPECT_TRUE(f.expired()) << f.lock()->name;
}

}  // namespace
}  // namespace kivo::test
