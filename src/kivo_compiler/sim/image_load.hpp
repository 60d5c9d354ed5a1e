// Reading an image for the simulator: through the analyser's decoder with
// all its checks, then the tables the simulator runs on.
#pragma once
#include <string>

#include "kivo_compiler/analysis/decoded_image.hpp"
#include "kivo_compiler/envelope/bytes.hpp"
#include "kivo_compiler/sim/program.hpp"
#include "kivo_compiler/isa/verifier.hpp"

namespace kivo::sim {

// Holds what `tables` points into.
struct LoadedImage {
  envelope::Bytes bytes;
  analysis::DecodedImage decoded;
  ImageTables tables;
};

// A KivoscriptException with the analyser's message when the file is no
// readable image, was made with another key, has a bad CRC or a malformed
// layout.
LoadedImage load_image(const std::string& path);
// The same for an image already deciphered and decompressed.
LoadedImage load_image(envelope::Bytes image);

// The verifier's first problem of every function that has one.
std::vector<isa::Problem> verify_loaded(const LoadedImage& image);

}  // namespace kivo::sim
