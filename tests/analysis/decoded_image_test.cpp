#include "kivo_compiler/analysis/decoded_image.hpp"

#include <gtest/gtest.h>

#include "analysis/image_fixture.hpp"
#include "kivo_compiler/isa/hooks.hpp"
#include "kivo_compiler/isa/type_codes.hpp"

using namespace kivo::test;
using kivo::analysis::BlobByteList;
using kivo::analysis::BlobString;
using kivo::analysis::BlobTuple;
using kivo::analysis::decode_image;
using kivo::analysis::DecodedImage;

namespace {

using Code = std::vector<std::uint8_t>;

void append_code(Bytes& b, const Code& more) { b.insert(b.end(), more.begin(), more.end()); }

// Two exported functions (one a hook), one that is not exported, and a blob
// with one entry of each kind (one reached only through a global).
ImageParts parts() {
  ImageParts p;
  p.name = "node";
  p.blob = {2, 'h', 'i', 2, 1, 0xFE, 2, 7, 9, 2, 1, 0xFB, 0xFF, 66, 0, 0};
  p.constants = {triple(3, 0), triple(3, 5), triple(66, 0), triple(72, 3), triple(70, 9), triple(1, -5),
                 triple(3, 10)};
  p.names = {"tick", "get"};
  p.globals = {triple(66, 6), triple(3, 10), triple(5, 1)};
  p.hooks[*kivo::hook_id("HOOK_1S")] = 0;
  p.functions = {1, 110, 0, 83, 0};          // tick: fast space 1, ends in a zero byte
  append_code(p.functions, {0, 124, 0, 2, 83});  // get
  append_code(p.functions, {3, 83});             // not exported
  return p;
}

}  // namespace

TEST(DecodedImage, HoldsEveryTableAsPlainData) {
  const Bytes bytes = build_image(parts());
  const DecodedImage img = decode_image(bytes);
  EXPECT_EQ(img.name, "node");
  EXPECT_EQ(img.length + 2u, bytes.size());
  EXPECT_EQ(img.names, (std::vector<std::string>{"tick", "get"}));
  ASSERT_EQ(img.constants.size(), 7u);
  EXPECT_EQ(img.constants[5].type, kivo::TC_INT);
  EXPECT_EQ(img.constants[5].as_signed(), -5);
  ASSERT_EQ(img.globals.size(), 3u);
  EXPECT_EQ(img.globals[2].type, kivo::TC_BOOL);
  EXPECT_EQ(img.globals[2].value, 1);

  // Blob entries, typed, in offset order (the global's, reached last, in
  // its place); tuple items stay triples.
  ASSERT_EQ(img.blob.size(), 4u);
  std::vector<long> offsets;
  for (const auto& [s, entry] : img.blob) offsets.push_back(s);
  EXPECT_EQ(offsets, (std::vector<long>{0, 3, 6, 9}));
  const auto* text = std::get_if<BlobString>(img.blob_entry(0));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->bytes, "hi");
  EXPECT_TRUE(text->text);
  const auto* raw = std::get_if<BlobByteList>(img.blob_entry(3));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->bytes, (Code{1, 0xFE}));
  const auto* from_global = std::get_if<BlobString>(img.blob_entry(6));
  ASSERT_NE(from_global, nullptr);
  EXPECT_EQ(from_global->bytes, "\x07\x09");
  EXPECT_FALSE(from_global->text);
  const auto* tuple = std::get_if<BlobTuple>(img.blob_entry(9));
  ASSERT_NE(tuple, nullptr);
  ASSERT_EQ(tuple->items.size(), 2u);
  EXPECT_EQ(tuple->items[0].as_signed(), -5);
  EXPECT_EQ(tuple->items[1].type, kivo::TC_STRING | kivo::TCM_BLOBOFS);
  EXPECT_EQ(img.blob_entry(1), nullptr);
  // The constants left the global's string uncovered, so the uncovered
  // bytes are listed, though none remain.
  ASSERT_TRUE(img.unused_blob.has_value());
  EXPECT_TRUE(img.unused_blob->empty());
  EXPECT_EQ(img.code_at, img.g_off + 1 + 3 * img.globals.size());
  EXPECT_EQ(img.crc, bytes[bytes.size() - 2] | (bytes.back() << 8));
}

TEST(DecodedImage, FunctionsWithTheirCodeAndHowTheyAreReached) {
  const DecodedImage img = decode_image(build_image(parts()));
  ASSERT_EQ(img.functions.size(), 3u);
  struct Expected {
    const char* name;
    bool exported;
    std::size_t address;
    int fast_space;
    Code code;
  };
  // The last function stops before the zero padding; earlier ones keep
  // their trailing zero bytes.
  const Expected expected[] = {{"tick", true, 0, 1, {110, 0, 83, 0}},
                               {"get", true, 5, 0, {124, 0, 2, 83}},
                               {"ANONYMOUS @ 10", false, 10, 3, {83}}};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& f = img.functions[k];
    const auto& e = expected[k];
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.exported, e.exported) << e.name;
    EXPECT_EQ(f.address, e.address) << e.name;
    EXPECT_EQ(f.fast_space, e.fast_space) << e.name;
    EXPECT_EQ(Code(f.code().begin(), f.code().end()), e.code) << e.name;
    EXPECT_EQ(img.function_at(e.address), &f);
  }
  EXPECT_EQ(img.function_at(1), nullptr);
  EXPECT_EQ(img.exported_function("get"), &img.functions[1]);
  EXPECT_EQ(img.exported_function("ANONYMOUS @ 10"), nullptr);
  EXPECT_EQ(img.hook_function(*kivo::hook_id("HOOK_1S")), &img.functions[0]);
  EXPECT_EQ(img.hook_function(*kivo::hook_id("HOOK_STARTUP")), nullptr);
  EXPECT_EQ(img.hook_function(99), nullptr);
}
