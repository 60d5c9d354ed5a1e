// Build step: writes the CRC reversal table to the path given.
#include <cstdio>
#include <exception>

#include "kivo_compiler/envelope/crc_table.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TABLE_FILE\n", argv[0]);
    return 2;
  }
  try {
    kivo::envelope::create_table(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
