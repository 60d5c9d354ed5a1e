#include "kivo_compiler/driver/image_steps.hpp"

#include "kivo_compiler/core/errors.hpp"

namespace kivo::driver {

std::unique_ptr<ImageBuild> load_script(const std::string&, const std::optional<std::string>&,
                                        const std::vector<std::string>&, bool,
                                        const std::optional<CParameters>&) {
  throw InternalError("the script loader is not part of this build yet");
}

}  // namespace kivo::driver
