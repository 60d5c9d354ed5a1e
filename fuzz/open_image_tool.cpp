// Deciphers and decompresses .kvi files into plain images for the fuzz
// corpus: open_image_tool OUT_DIR FILE...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kivo_compiler/envelope/envelope.hpp"

// Needs at least OUT_DIR; with no file after it the loop does nothing and the tool exits 0.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    // Each file is read whole into memory before it is opened.
    std::ifstream in(argv[i], std::ios::binary);
    const kivo::envelope::Bytes sealed((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    // A file that fails to open is reported on stderr with its path and makes the exit status 1,
    // but the remaining files are still processed.
    try {
      const auto image = kivo::envelope::open_image(sealed);
      // The plain image keeps the sealed file's name, inside OUT_DIR.
      const auto out = std::filesystem::path(argv[1]) / std::filesystem::path(argv[i]).filename();
      std::ofstream(out, std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
      status = 1;
    }
  }
  return status;
}
