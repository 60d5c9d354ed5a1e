// The files a compile writes, checked before anything is written: each must
// be a regular file or not exist yet, and none may be a file the compile
// read.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "kivo_compiler/driver/image_steps.hpp"

namespace kivo::driver {

struct OutputTarget {
  std::string label;            // "OUTPUT", "the map file" or "the debug information file"
  std::string shown;            // as the user named it
  std::filesystem::path path;  // resolved when the compile started
};

// The image (unless `image` is false), with `map` its map and with
// `debug_info` its debug information, resolved against the current
// directory now: the script may change directory while it runs.
std::vector<OutputTarget> output_targets(const std::string& dest, bool image, bool map,
                                         bool debug_info = false);

// Whether a target is one of the inputs (see refuse_inputs).
bool is_input(const OutputTarget& target, const std::vector<InputFile>& inputs);

// Refuses a target that exists and is no regular file (a directory, a
// device, a FIFO, a socket): writing would replace it. Throws UserError.
void refuse_non_regular(const std::vector<OutputTarget>& targets);

// Refuses a target that is one of the inputs: the same file (device and
// inode), whatever its name or the links to it. Throws UserError.
void refuse_inputs(const std::vector<OutputTarget>& targets, const std::vector<InputFile>& inputs);

}  // namespace kivo::driver
