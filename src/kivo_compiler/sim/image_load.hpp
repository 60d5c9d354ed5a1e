// Reading an image file for the simulator: through the analyser's decoder
// with all its checks, then the tables the simulator runs on.
#pragma once
#include <string>
#include <vector>

#include "kivo_compiler/sim/program.hpp"

namespace kivo::sim {

// Holds the image's bytes; `tables` points into them.
struct LoadedImage {
  std::vector<std::uint8_t> bytes;
  ImageTables tables;
};

// A KivoscriptException with the analyser's message when the file is no
// readable image, has a bad CRC, a wrong key or a malformed layout.
LoadedImage load_image(const std::string& path);

// The tables of a deciphered, decompressed image that passed the checks.
ImageTables image_tables(std::span<const std::uint8_t> image);

}  // namespace kivo::sim
