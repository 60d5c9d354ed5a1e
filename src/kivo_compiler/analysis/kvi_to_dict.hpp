// Reading a .kvi image back: deciphering, decompressing, decoding its header
// and tables, checking its length, table boundaries and CRC.
#pragma once
#include <filesystem>

#include "kivo_compiler/analysis/decoded_image.hpp"
#include "kivo_compiler/analysis/value.hpp"
#include "kivo_compiler/envelope/bytes.hpp"

namespace kivo::analysis {

// The image file at `source` as the printed dictionary. Every failure is a
// KivoscriptException naming the file.
Value kvi_to_dict(const std::filesystem::path& source);

// The same for an image already deciphered and decompressed; failures are
// KivoscriptExceptions without a file.
Value image_to_dict(envelope::ByteView image);

// The dictionary of an image already decoded (never fails).
Value image_to_dict(const DecodedImage& image);

}  // namespace kivo::analysis
