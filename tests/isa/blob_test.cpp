// The data blob as the analyser and the simulator read it: both go through
// isa/blob, so they accept and refuse the same images with the same words,
// and an image the analyser accepts loads every value without a fault.
#include "kivo_compiler/isa/blob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/image_fixture.hpp"
#include "kivo_compiler/analysis/decoded_image.hpp"
#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/sim/fault.hpp"
#include "kivo_compiler/sim/program.hpp"

namespace {

using namespace kivo::test;
using kivo::isa::MAX_VALUE_NESTING;

constexpr int BLOB_STRING = 66, BLOB_TUPLE = 70;

// `depth` tuples from blob offset `at`, each holding the next; the innermost
// holds the integer 7.
Bytes tuple_chain(int depth, int at = 0) {
  Bytes blob;
  for (int k = 0; k < depth; ++k) {
    const auto item = k + 1 < depth ? triple(BLOB_TUPLE, at + 4 * (k + 1)) : triple(1, 7);
    blob.push_back(1);
    blob.insert(blob.end(), item.begin(), item.end());
  }
  return blob;
}

ImageParts parts(Bytes blob, std::vector<Triple> constants) {
  ImageParts p;
  p.blob = std::move(blob);
  p.constants = std::move(constants);
  return p;
}

// The analyser's verdict: empty when it accepts the image.
std::string analyser_says(const Bytes& image) {
  try {
    kivo::analysis::decode_image(image);
    return "";
  } catch (const kivo::KivoscriptException& e) {
    return e.message();
  }
}

// The simulator's verdict on loading every constant, with tables laid out
// from the parts (not through the analyser, whose checks would hide its own).
std::string simulator_says(const ImageParts& p, const Bytes& image) {
  kivo::sim::ImageTables t;
  t.image = image;
  t.d_off = kivo::isa::format::blob_at(p.name.size(), p.hooks.size());
  t.c_off = t.d_off + p.blob.size();
  for (const auto& c : p.constants)
    t.constants.push_back({c[0], static_cast<std::uint16_t>(c[1] | c[2] << 8)});
  kivo::sim::Program program(std::move(t));
  try {
    for (std::size_t i = 0; i < program.constant_count(); ++i) program.constant(i);
    return "";
  } catch (const kivo::sim::Fault& e) {
    return e.what();
  }
}

TEST(Blob, TheAnalyserAndTheSimulatorAgreeOnEveryBlobFault) {
  const std::string deep = "malformed image: the tuple at blob offset 0 nests tuples more than 64 deep";
  Bytes cycle = {1, BLOB_TUPLE, 4, 0, 1, BLOB_TUPLE, 0, 0};  // 0 holds 4, 4 holds 0
  Bytes hello = {5, 'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* what;
    ImageParts p;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"at the limit", parts(tuple_chain(MAX_VALUE_NESTING), {triple(BLOB_TUPLE, 0)}), ""},
      {"one past the limit", parts(tuple_chain(MAX_VALUE_NESTING + 1), {triple(BLOB_TUPLE, 0)}), deep},
      // The inner part first: the outer tuple is still measured through it.
      {"one past, inner tuple first",
       parts(tuple_chain(MAX_VALUE_NESTING + 1), {triple(BLOB_TUPLE, 4 * 32), triple(BLOB_TUPLE, 0)}), deep},
      {"at the limit, inner tuple first",
       parts(tuple_chain(MAX_VALUE_NESTING), {triple(BLOB_TUPLE, 4 * 32), triple(BLOB_TUPLE, 0)}), ""},
      {"self-containing", parts({1, BLOB_TUPLE, 0, 0}, {triple(BLOB_TUPLE, 0)}),
       "malformed image: the tuple at blob offset 0 contains itself"},
      {"cycle of two", parts(cycle, {triple(BLOB_TUPLE, 4)}),
       "malformed image: the tuple at blob offset 4 contains itself"},
      // A tuple inside a string's bytes is read all the same when a value
      // points at it.
      {"tuple inside a string", parts({4, 1, BLOB_TUPLE, 1, 0}, {triple(BLOB_STRING, 0), triple(BLOB_TUPLE, 1)}),
       "malformed image: the tuple at blob offset 1 contains itself"},
      // Items may run past the blob's end (a native wrapper's string does),
      // not past the image's.
      {"string past the blob end", parts({1, BLOB_STRING, 4, 0, 5}, {triple(BLOB_TUPLE, 0)}), ""},
  };
  for (const auto& c : cases) {
    const Bytes image = build_image(c.p);
    EXPECT_EQ(analyser_says(image), c.message) << c.what;
    EXPECT_EQ(simulator_says(c.p, image), c.message) << c.what;
  }

  // A record running past the end of the image (no padding after it),
  // reached directly and through a tuple.
  ImageParts past = parts({255}, {triple(BLOB_STRING, 0)});
  past.min_size = 0;
  const Bytes image = build_image(past);
  const std::string message = "malformed image: blob string at offset 26 runs past the end of the image (" +
                              std::to_string(image.size()) + " bytes)";
  EXPECT_EQ(analyser_says(image), message);
  EXPECT_EQ(simulator_says(past, image), message);
  ImageParts past_in_tuple = parts({1, BLOB_STRING, 4, 0, 255}, {triple(BLOB_TUPLE, 0)});
  past_in_tuple.min_size = 0;
  const Bytes image2 = build_image(past_in_tuple);
  const std::string message2 = "malformed image: blob string at offset 30 runs past the end of the image (" +
                               std::to_string(image2.size()) + " bytes)";
  EXPECT_EQ(analyser_says(image2), message2);
  EXPECT_EQ(simulator_says(past_in_tuple, image2), message2);
}

// An offset outside the blob leads to no record: the analyser lists the
// reference as unknown (its listing shows such images whole), and a value
// made from it is a fault, in the words of any other unreadable record.
TEST(Blob, AnOffsetOutsideTheBlobIsAFaultOnlyWhenAValueIsMadeFromIt) {
  const Bytes hello = {5, 'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* what;
    ImageParts p;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"past the end", parts(hello, {triple(BLOB_STRING, 6)}),
       "malformed image: blob string at blob offset 6 lies outside the blob (6 bytes)"},
      {"negative", parts(hello, {triple(BLOB_TUPLE, -2)}),
       "malformed image: blob tuple at blob offset -2 lies outside the blob (6 bytes)"},
      {"a tuple's item", parts({1, BLOB_STRING, 200, 0}, {triple(BLOB_TUPLE, 0)}),
       "malformed image: blob string at blob offset 200 lies outside the blob (4 bytes)"},
  };
  for (const auto& c : cases) {
    const Bytes image = build_image(c.p);
    EXPECT_EQ(analyser_says(image), "") << c.what;
    EXPECT_EQ(simulator_says(c.p, image), c.fault) << c.what;
  }
}

}  // namespace
