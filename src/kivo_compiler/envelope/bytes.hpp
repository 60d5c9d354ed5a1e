// The byte buffer shared by the image builder, the envelope and the analyser.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace kivo::envelope {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace kivo::envelope
