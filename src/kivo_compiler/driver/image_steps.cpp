#include "kivo_compiler/driver/image_steps.hpp"

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/py/python.hpp"

namespace kivo::driver {

namespace {
class LoadedScript : public ImageBuild {
 public:
  explicit LoadedScript(std::unique_ptr<KivoCompiler> loader) : loader_(std::move(loader)) {}

  envelope::Bytes compute_kvi(const std::vector<std::string>&) override { unavailable(); }
  std::string find(long long) override { unavailable(); }
  std::string dump_map() override { unavailable(); }
  void disassemble(const std::string&) override { unavailable(); }

 private:
  [[noreturn]] static void unavailable() {
    throw InternalError("the script loaded; image building is not part of this build yet");
  }
  std::unique_ptr<KivoCompiler> loader_;
};
}  // namespace

std::unique_ptr<ImageBuild> load_script(const std::string& source,
                                        const std::optional<std::string>& platform,
                                        const std::vector<std::string>& config, bool,
                                        const std::optional<CParameters>&) {
  py::ensure_started();
  LoaderOptions options;
  options.platform = platform;
  options.config = config;
  return std::make_unique<LoadedScript>(std::make_unique<KivoCompiler>(source, options));
}

}  // namespace kivo::driver
