// The driver's view of the script loader and the image builder.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/envelope/bytes.hpp"
#include "kivo_compiler/native/c_parameters.hpp"

namespace kivo::driver {

// A file the compile read, and what it was to the compile ("the SOURCE
// file", "a module the script imported", "a C file of import_c").
struct InputFile {
  std::string path;
  std::string role;
};

class ImageBuild {
 public:
  virtual ~ImageBuild() = default;
  // The finished image bytes; afterwards the others may be asked.
  virtual envelope::Bytes compute_kvi(const std::vector<std::string>& replace) = 0;
  virtual std::string find(long long address) = 0;
  virtual std::string dump_map() = 0;
  // The debug information document (see debuginfo/json_form.hpp).
  virtual std::string dump_debug_info() = 0;
  virtual void disassemble(const std::string& function_name) = 0;
  // After compute_kvi: the script, the files of the modules loaded while it
  // ran, and the C files and headers its native imports read.
  virtual std::vector<InputFile> input_files() const = 0;
};

// Runs the script (building the loader) and sets the image builder on it.
std::unique_ptr<ImageBuild> load_script(const std::string& source,
                                        const std::optional<std::string>& platform,
                                        const std::vector<std::string>& config, bool debug,
                                        const std::optional<CParameters>& c_params);

}  // namespace kivo::driver
