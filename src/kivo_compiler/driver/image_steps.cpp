/*
 * Implements ImageBuild by pairing the script loader with a KviGenerator for one compile.
 * load_script starts the interpreter, builds a KivoCompiler from the source path and loader
 * options, and wraps it in a Compile. Each Compile method forwards to the generator, except
 * input_files, which also reads the loader's lists. Compile owns the loader, and the generator
 * keeps a reference to it, so the loader must live at least as long as the generator.
 */
#include "kivo_compiler/driver/image_steps.hpp"

#include "kivo_compiler/debuginfo/json_form.hpp"
#include "kivo_compiler/image/kvi_generator.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/py/python.hpp"

namespace kivo::driver {

namespace {
// The loader and the image builder that holds it, for one compile.
class Compile : public ImageBuild {
 public:
  Compile(std::unique_ptr<KivoCompiler> loader, bool debug, const std::optional<CParameters>& c_params)
      : loader_(std::move(loader)), generator_(*loader_, debug, c_params) {}

  envelope::Bytes compute_kvi(const std::vector<std::string>& replace) override {
    return generator_.compute_kvi(replace);
  }
  std::string find(long long address) override { return generator_.find(address); }
  std::string dump_map() override { return generator_.dump_map(); }
  std::string dump_debug_info() override { return debuginfo::to_json(generator_.debug_info()); }
  void disassemble(const std::string& function_name) override {
    generator_.disassemble(function_name);
  }
  // Lists the SOURCE file first, then the modules, then the C inputs. The generator gives the C
  // inputs as paths, hence the string conversion.
  std::vector<InputFile> input_files() const override {
    std::vector<InputFile> files{{loader_->script_path, "the SOURCE file"}};
    for (const auto& f : loader_->module_files) files.push_back({f, "a module the script imported"});
    for (const auto& f : generator_.native_inputs()) files.push_back({f.string(), "a C file of import_c"});
    return files;
  }

 private:
  std::unique_ptr<KivoCompiler> loader_;  // before generator_, which refers to it
  KviGenerator generator_;
};
}  // namespace

std::unique_ptr<ImageBuild> load_script(const std::string& source,
                                        const std::optional<std::string>& platform,
                                        const std::vector<std::string>& config, bool debug,
                                        const std::optional<CParameters>& c_params) {
  // The interpreter has to be running before the KivoCompiler is constructed, because constructing
  // it runs the script.
  py::ensure_started();
  LoaderOptions options;
  options.platform = platform;
  options.config = config;
  return std::make_unique<Compile>(std::make_unique<KivoCompiler>(source, options), debug, c_params);
}

}  // namespace kivo::driver
