// Writes the hand-built images of the analyser's tests as fuzz seeds:
// make_seeds OUT_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "analysis/image_fixture.hpp"

using namespace kivo::test;

namespace {

// Opens a temporary stream in binary mode and writes the image's bytes as they are, replacing any
// file already at that path.
void write(const std::filesystem::path& file, const Bytes& image) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

}  // namespace

// Expects exactly one argument, the output folder, which must already exist; any other count
// prints the usage line and exits with status 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // The first seed is the tests' illustration image, written unchanged.
  write(dir / "illustration", illustration_image());

  ImageParts blob;  // every kind of blob entry, sharing and leftovers
  blob.blob = {0, 0, 20, 1};
  // Grows the blob from its 4 listed bytes to 23, filling the 19 new bytes with 'a'.
  blob.blob.resize(23, 'a');
  for (int b : std::initializer_list<int>{2, 'a', 'b', 3, 1, 1, 0, 66, 23, 0, 0, 0, 0, 2, 1, 2, 2, 'x', 'y'})
    blob.blob.push_back(static_cast<std::uint8_t>(b));
  // After the 19 bytes pushed above the blob is 42 bytes long; this pads it with 28 zero bytes so
  // the next entries start at offset 70.
  blob.blob.resize(70, 0);
  for (int b : std::initializer_list<int>{5, 'a', '\t', 'b', '\n', 0, 1, 'g'})
    blob.blob.push_back(static_cast<std::uint8_t>(b));
  // The first number of each triple lines up with the type codes and modifier bits in kivo.h, and
  // several second numbers (23, 70) match the blob offsets built above.
  blob.constants = {triple(3, 0),   triple(66, 2),      triple(66, 23),    triple(70, 26), triple(72, 36),
                    triple(66, 39), triple(66, 70),     triple(1, 0xFFFF), triple(5, 1),   triple(4, 0),
                    triple(3, 5),   triple(66, 0x8000), triple(63, 0),     triple(7, 5),   triple(0, 0)};
  blob.names = {"foo"};
  blob.globals = {triple(66, 76), triple(0, 0), triple(3, 5)};
  blob.functions = {0, 0x7C, 0, 1, 0x53, 2, 0x6E, 0, 0x7C, 0, 2, 0x6A, 2, 0x53};
  write(dir / "blob_entries", build_image(blob));

  ImageParts two;  // the 16-bit names count and hooks naming functions
  two.names = {"a", "b"};
  two.constants = {triple(3, 0), triple(3, 3)};
  two.hooks[0] = 0;
  two.hooks[8] = 1;
  two.functions = {0, 0x09, 0x53, 1, 0x6E, 0, 0x53};
  write(dir / "two_names", build_image(two));

  ImageParts bare;  // no functions, no padding beyond the minimum
  bare.constants = {triple(4, 3)};
  write(dir / "builtins_only", build_image(bare));

  ImageParts nested;  // tuples inside tuples
  nested.blob = {1, 'z', 2, 66, 0, 0, 1, 1, 0, 1, 70, 2, 0};
  nested.constants = {triple(70, 9), triple(70, 2)};
  // Only this image sets min_size, to 0; the other seeds keep the ImageParts default.
  nested.min_size = 0;
  write(dir / "nested_tuples", build_image(nested));
  return 0;
}
