/*
 * Tests image_to_dict, which decodes an image into a printable dictionary of its tables, data
 * blob, functions, names, hooks, padding and length. Each test lays out an image from ImageParts
 * with the fixture's build_image, decodes it, and compares the repr or pformat text of single
 * fields picked out with field. The printed forms of the constant and global triples show how the
 * decoder renders each type code, shared or overlapping blob records, and bytes that no entry
 * claims. The last test patches or rebuilds images so that each must fail with a
 * KivoscriptException whose one-line message names the check that failed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "analysis/golden.hpp"
#include "analysis/image_fixture.hpp"
#include "kivo_compiler/analysis/kvi_to_dict.hpp"
#include "kivo_compiler/analysis/pprint.hpp"
#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/values/catalogue.hpp"

using namespace kivo::test;
using kivo::analysis::image_to_dict;
using kivo::analysis::pformat;
using kivo::analysis::repr;
using kivo::analysis::Value;
using testing::HasSubstr;

namespace {

// A missing key prints as "<absent>", so an absent field can be compared as text like any other.
std::string field(const Value& d, const char* key) {
  const Value* v = d.find(Value::str(key));
  return v ? repr(*v) : "<absent>";
}

// foo: fast space 0, LOAD_CONST <k>, RETURN_VALUE
Bytes returns_const(int k) { return {0x00, 0x7C, 0x00, static_cast<std::uint8_t>(k), 0x53}; }

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

}  // namespace

TEST(KviToDict, IllustrationImagePrintsAsDocumented) {
  const Bytes image = illustration_image();
  // The size is pinned so that a change of layout fails here, before the long text comparison.
  ASSERT_EQ(image.size(), 982u);
  ImageParts parts;
  parts.blob = {5, 'h', 'e', 'l', 'l', 'o'};
  parts.constants = {triple(3, 0), triple(66, 0)};
  parts.names = {"foo"};
  parts.functions = returns_const(1);
  EXPECT_EQ(build_image(parts), image);  // the fixture builder lays out the same bytes
  // pformat gives no trailing newline, while the golden text ends with one.
  EXPECT_EQ(pformat(image_to_dict(image)) + "\n", ILLUSTRATION_ANALYSIS);
}

TEST(KviToDict, BlobEntriesSharingAndMisc) {
  ImageParts p;
  p.blob = {0, 0, 20, 1};  // 0: alignment, 2: 20 bytes with a control byte
  p.blob.resize(23, 'a');
  append(p.blob, {2, 'a', 'b'});                     // 23: 'ab'
  append(p.blob, {3, 1, 1, 0, 66, 23, 0, 0, 0, 0});  // 26: (1, 'ab', None)
  append(p.blob, {2, 1, 2});                         // 36: byte list [1, 2]
  append(p.blob, {2, 'x', 'y'});                     // 39: replaced text, 28 fill zeros
  p.blob.resize(70, 0);
  append(p.blob, {5, 'a', '\t', 'b', '\n', 0});  // 70: text despite tab, line feed, zero
  append(p.blob, {1, 'g'});                      // 76: reached only through a global
  // A triple is a type code and a 16-bit value. Under code 1, 0xFFFF prints as -1; as blob
  // offsets, 0x8000 and 0xFFFE print as -32768 and -2; code 63 is unknown; and both code-66
  // entries at 23 share one blob record, which data_blob lists once.
  p.constants = {triple(3, 0),   triple(66, 2),  triple(66, 23),     triple(70, 26),     triple(72, 36),
                 triple(66, 39), triple(66, 70), triple(66, 23),     triple(1, 0xFFFF),  triple(5, 1),
                 triple(4, 0),   triple(3, 5),   triple(66, 0x8000), triple(70, 0xFFFE), triple(63, 0),
                 triple(7, 5),   triple(0, 0)};
  p.names = {"foo"};
  // Blob record 76 is reached only through this global, yet data_blob still lists it.
  p.globals = {triple(66, 76), triple(0, 0), triple(3, 5)};
  p.functions = returns_const(1);
  // The second function starts at segment offset 5, after the first one's five bytes. The names
  // table holds only foo, so triple(3, 5) prints as 'ANONYMOUS @ 5'.
  append(p.functions, returns_const(2));
  const Value d = image_to_dict(build_image(p));

  // The built-in's name is taken from the catalogue, so this expectation follows the catalogue.
  const std::string builtin = kivo::lookup_builtin(0)->name();
  EXPECT_EQ(field(d, "constants"),
            "{0: 'script-func @ 0 (foo)', "
            "1: \"blob-str @ 2 (b'\\\\x01aaaaaaaaaaaaaaaaaaa')\", "
            "2: \"blob-str @ 23 ('ab')\", 3: 'tuple @ 26', 4: 'blob-bytelist @ 36 [1, 2]', "
            "5: \"blob-str @ 39 ('xy')\", 6: \"blob-str @ 70 ('a\\\\tb\\\\n\\\\x00')\", "
            "7: \"blob-str @ 23 ('ab')\", 8: -1, 9: True, 10: 'built-in: 0 (" +
                builtin +
                ")', "
                "11: 'ANONYMOUS @ 5', 12: 'blob-str @ -32768 (\?\?\?)', 13: 'tuple @ -2', "
                "14: 'UNEXPECTED TYPE 63: 0', 15: 'iterator: 5', 16: None}");
  // misc lists unclaimed bytes by blob offset: the two alignment bytes and the 28 fill zeros from
  // 42 to 69, which follow the 'xy' record at 39..41.
  std::string misc = "{0: 0, 1: 0";
  for (int k = 42; k < 70; ++k) misc += ", " + std::to_string(k) + ": 0";
  misc += "}";
  EXPECT_EQ(field(d, "data_blob"),
            "{2: b'\\x01aaaaaaaaaaaaaaaaaaa', 23: 'ab', 26: (1, \"blob-str @ 23 ('ab')\", None), "
            "36: [1, 2], 39: 'xy', 70: 'a\\tb\\n\\x00', 76: 'g', 'misc': " +
                misc + "}");
  EXPECT_EQ(field(d, "globals"), "{0: \"blob-str @ 76 ('g')\", 1: None, 2: 'ANONYMOUS @ 5'}");
  const Value* functions = d.find(Value::str("functions"));
  ASSERT_NE(functions, nullptr);
  ASSERT_EQ(functions->items().size(), 2u);
  EXPECT_EQ(repr(functions->items()[0].items()[0]), "'foo():'");
  EXPECT_EQ(repr(functions->items()[1].items()[0]), "'ANONYMOUS @ 5():'");
}

TEST(KviToDict, MiscAppearsOnlyWhenConstantsLeaveBytes) {
  struct Case {
    const char* what;
    std::vector<Triple> constants, globals;
    const char* data_blob;
  };
  // When a constant claims the only record, misc is left out entirely. When only a global claims
  // it, misc is still present but empty. When nothing claims it, each byte is listed, with 'g'
  // shown as 103.
  const Case cases[] = {
      {"all claimed by constants", {triple(66, 0)}, {triple(66, 0)}, "{0: 'g'}"},
      {"globals claim the rest", {}, {triple(66, 0)}, "{0: 'g', 'misc': {}}"},
      {"nobody claims", {}, {}, "{'misc': {0: 1, 1: 103}}"},
  };
  for (const auto& c : cases) {
    ImageParts p;
    p.blob = {1, 'g'};
    p.constants = c.constants;
    p.globals = c.globals;
    EXPECT_EQ(field(image_to_dict(build_image(p)), "data_blob"), c.data_blob) << c.what;
  }
}

// A native wrapper's string starts inside machine code: its length byte is
// a code byte, so it may swallow later entries and run past the blob.
TEST(KviToDict, NativeCodeStringsMayOverlapOtherEntries) {
  ImageParts p;
  // The first record's length byte asks for 16 bytes, so it runs past the four bytes after it into
  // the rest of the image. The constant at 2 points inside that record and prints as of unknown
  // content.
  p.blob = {0x10, 0x03, 2, 'a', 'b'};
  p.constants = {triple(66, 0), triple(66, 2)};
  const Value d = image_to_dict(build_image(p));
  const std::string constants = field(d, "constants");
  EXPECT_THAT(constants, HasSubstr("0: \"blob-str @ 0 (b'\\\\x03\\\\x02ab\\\\x02\\\\x00"));
  EXPECT_THAT(constants, HasSubstr("1: 'blob-str @ 2 (\?\?\?)'"));
  // The overlapping record covers the whole blob, so there is no misc.
  EXPECT_EQ(field(d, "data_blob").find("misc"), std::string::npos);
}

// A text or byte list pointing at a tuple's record, from inside that tuple:
// printed as of unknown content, never followed round the loop.
TEST(KviToDict, TextAtATupleOfItsOwnIsOfUnknownContent) {
  for (const std::uint8_t type : {66, 72}) {
    ImageParts p;
    // The tuple's one item has the given type and offset 0, which is the tuple's own record.
    p.blob = {1, type, 0, 0};  // 0: (text or byte list @ 0,)
    p.constants = {triple(70, 0)};
    const std::string blob = field(image_to_dict(build_image(p)), "data_blob");
    EXPECT_EQ(blob, std::string("{0: ('") + (type == 66 ? "blob-str" : "blob-bytelist") + " @ 0 (\?\?\?)',)}")
        << int{type};
  }
}

TEST(KviToDict, NamesTableFormsAndHooks) {
  EXPECT_EQ(names_table({"a", "b"}), (Bytes{2, 2, 0, 4, 0, 6, 0, 1, 'a', 1, 'b'}));
  const std::vector<std::vector<std::string>> tables = {{}, {"a"}, {"a", "b"}, {"abc", "d", "ef"}};
  for (const auto& names : tables) {
    ImageParts p;
    p.names = names;
    // 255 in a hook slot prints as None. Slot 13 is set to the last exported name and prints as
    // HOOK_SERIAL_OPEN with that name.
    p.hooks[0] = 255;
    if (!names.empty()) p.hooks[13] = static_cast<std::uint8_t>(names.size() - 1);
    const Value d = image_to_dict(build_image(p));
    Value::Items expected;
    for (const auto& n : names) expected.push_back(Value::str(n));
    EXPECT_EQ(field(d, "names"), repr(Value::list(expected)));
    const std::string hooks = field(d, "hooks");
    EXPECT_THAT(hooks, HasSubstr("'HOOK_STARTUP': None"));
    if (!names.empty()) {
      EXPECT_THAT(hooks, HasSubstr("'HOOK_SERIAL_OPEN': 'name " + std::to_string(names.size() - 1) + " (" +
                                   names.back() + ")'"));
    }
  }
}

TEST(KviToDict, PaddingAndFunctionList) {
  ImageParts none;  // an API of built-ins only: no functions
  none.constants = {triple(4, 0)};
  const Value a = image_to_dict(build_image(none));
  EXPECT_EQ(field(a, "functions"), "[]");
  EXPECT_EQ(field(a, "padding"), "944");  // 974 bytes of content, 30 before the code

  ImageParts full;  // content past the minimum size, ending in RETURN_VALUE
  full.constants = {triple(3, 0)};
  full.names = {"f"};
  full.functions = {0, 0x7C, 0, 0};
  full.functions.resize(1000, 0x09);  // NOPs
  full.functions.push_back(0x53);
  const Value b = image_to_dict(build_image(full));
  // Code longer than the minimum image size leaves no room for padding, so the field is absent.
  // length counts every byte after the two-byte length field.
  EXPECT_EQ(field(b, "padding"), "<absent>");
  EXPECT_EQ(field(b, "length"), std::to_string(build_image(full).size() - 2));
}

TEST(KviToDict, ChecksAndMalformedImagesFailWithAClearMessage) {
  const Bytes good = illustration_image();
  // Copies the good image and changes a single byte.
  auto patched = [&](std::size_t at, std::uint8_t byte) {
    Bytes b = good;
    b[at] = byte;
    return b;
  };
  // Starts from the same parts as the illustration image and applies the given change.
  auto built = [](auto change) {
    ImageParts p;
    p.blob = {5, 'h', 'e', 'l', 'l', 'o'};
    p.constants = {triple(3, 0), triple(66, 0)};
    p.names = {"foo"};
    p.functions = returns_const(1);
    change(p);
    return build_image(p);
  };
  Bytes longer = good;
  // One extra trailing byte makes 981 bytes follow a length field that says 980.
  longer.push_back(0);
  struct Case {
    const char* what;
    Bytes image;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, "length field at offset 0 runs past the end of the image"},
      {"length", longer, "length check failed: the length field says 980 bytes follow it, but 981 do"},
      {"names end", patched(23, 0x2F),
       "names table check failed: the names end at 46, but the globals table starts at 47"},
      {"constants end", patched(31, 1),
       "constants table check failed: the table ends at 36, but the names table starts at 39"},
      {"crc", patched(976, 0x01), "CRC check failed: the image holds 0xc17b, its bytes give"},
      {"constants outside", patched(20, 0xFF), "constants table offset 65311 lies outside the image body"},
      {"offset not found", built([](ImageParts& p) { p.globals = {triple(3, 9)}; }), "Offset not found"},
      {"built-in", built([](ImageParts& p) { p.constants.push_back(triple(4, 250)); }),
       "unknown built-in number 250"},
      {"hook beyond names", built([](ImageParts& p) { p.hooks[0] = 1; }),
       "hook HOOK_STARTUP refers to name 1, but there are 1 exported names"},
      {"extra hook", built([](ImageParts& p) { p.hooks.push_back(255); }), "hook position 14 has no hook id"},
      {"non-ASCII name", built([](ImageParts& p) { p.name = "\xE9"; }), "the image name is not ASCII"},
      {"self tuple", built([](ImageParts& p) {
         // A one-item tuple whose item is a tuple at offset 0, its own record. The decoder must
         // reject it rather than follow the loop.
         p.blob = {1, 70, 0, 0};
         p.constants = {triple(70, 0)};
         p.functions.clear();
       }),
       "the tuple at blob offset 0 contains itself"},
      {"string past the image", built([](ImageParts& p) {
         p.blob = {255};
         p.constants = {triple(66, 0)};
         p.functions.clear();
         // With no minimum size there is no padding, so a record asking for 255 bytes runs past
         // the end.
         p.min_size = 0;
       }),
       "blob string at offset 26 runs past the end of the image"},
      {"function outside the code", built([](ImageParts& p) { p.constants[0] = triple(3, 400); }),
       "function foo at segment offset 400 lies outside the code (5 bytes)"},
      {"control bytes in a name", built([](ImageParts& p) {
         // The line feed shows in the message as \x0a, which keeps the message on one line.
         p.names = {"f\no"};
         p.constants[0] = triple(3, 400);
       }),
       "function f\\x0ao at segment offset 400 lies outside the code (5 bytes)"},
  };
  for (const auto& c : cases) {
    try {
      image_to_dict(c.image);
      // Every case is malformed, so returning normally is a failure.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const kivo::KivoscriptException& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
      // Each message must stay on a single line.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << c.what;
    }
  }
}
