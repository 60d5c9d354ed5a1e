// The compile as a library operation: run the script, build the image and
// write the output files.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/native/c_parameters.hpp"

namespace kivo {

// Compiles `source` into the image file `dest`. With `find`, prints the
// listing of the function that holds that image address instead of writing
// the image. With `create_map`, also writes `dest` + ".map" after the image.
// Nothing is written unless the image was computed; files are replaced whole.
// The output names are taken from the current directory when the call
// starts. An output that exists and is no regular file, or that is the
// script, a module it loaded or a C file or header of its native imports,
// is refused (UserError) before anything is written. With `werror` (or
// KVI_WERROR=1 in the environment) a compile that warned fails before
// anything is written. With `debug_info`, also writes `dest` + ".dbg", the
// image's debug information; without it, a regular file (or a link) of that
// name is removed with the same commit that writes the image, unless it is
// one of the inputs: an older debug information file never stays beside a
// newer image. Failures propagate to the caller.
void py_to_kvi(const std::string& source, const std::string& dest, bool debug = false,
               bool create_map = false, const std::optional<CParameters>& c_params = std::nullopt,
               const std::optional<std::string>& platform = std::nullopt,
               std::optional<long long> find = std::nullopt,
               const std::vector<std::string>& replace = {},
               const std::vector<std::string>& config = {}, bool werror = false,
               bool debug_info = false);

}  // namespace kivo
