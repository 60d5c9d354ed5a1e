/*
 * Turns one import_c record into machine code placed at a given address. create_stub finds the C
 * file along the search dirs, collects its API declarations and rejects parameter types the
 * wrappers cannot convert. It then writes a generated stub source into the work directory. compile
 * must follow create_stub: it runs the toolchain's compiler and linker on that stub and reads each
 * wrapper's address from the linker map. It returns those addresses with the binary bytes.
 */
#include "kivo_compiler/native/c_compiler.hpp"

#include <fstream>
#include <iterator>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/native/c_includes.hpp"
#include "kivo_compiler/native/stub_source.hpp"
#include "kivo_compiler/native/toolchain.hpp"
#include "kivo_compiler/source/file_search.hpp"

namespace fs = std::filesystem;

namespace kivo::native {

namespace {

const log::Logger logger("kivo_compiler.c_compiler");

// The interpreter's printable form of a text, as the debug records show it.
std::string printable(const std::string& s) {
  // Double quotes are used only when the text holds a single quote and no double quote. For
  // example, it's gives "it's", and a\b gives 'a\\b'.
  const char q = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
  std::string out(1, q);
  for (char c : s) {
    if (c == '\\' || c == q) out += '\\';
    out += c;
  }
  return out + q;
}

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Opening an absent file fails here, which compile relies on to report an output the linker did
  // not write.
  if (!in) throw KivoscriptException("the C linker wrote no output file " + file.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

CCompiler::CCompiler(std::string source_path_, CParameters include_c_params_, std::string base_dir_)
    : source_path(std::move(source_path_)),
      include_c_params(std::move(include_c_params_)),
      base_dir(std::move(base_dir_)),
      base_name(fs::path(source_path).stem().string()) {}

void CCompiler::create_stub(const std::optional<CParameters>& command_line) {
  // The effective toolchain parameters, from find_params over the command line, the import's own
  // parameters and the script directory.
  c_params = find_params(command_line, include_c_params, base_dir);

  // The C file is looked up along the include list, the script's directory
  // and the current directory.
  std::vector<std::string> dirs = c_params.include;
  dirs.push_back(base_dir);
  logger.debug("Parsing API in " + printable(source_path));
  const OpenedFile opened = open_file(source_path, dirs);
  c_source = opened.path;
  // The C file and every file it includes are kept as inputs of this import.
  used_files = {c_source};
  for (auto& f : included_files(c_source, c_params.include)) used_files.push_back(std::move(f));
  const std::string& text = opened.text;
  auto found = collect_declarations(text);
  for (const auto& d : found) logger.debug("In API (" + d.kind + ") found function " + d.name());
  for (const auto& d : found) {
    // A wrapper has no conversion for other words: the parameter would be
    // passed to the C function unset.
    for (size_t i = 1; i < d.signature.size(); ++i) {
      const auto& [type, name] = d.signature[i];
      if (!is_supported_parameter_type(type))
        throw KivoscriptException::in_file("unsupported type '" + type + "' of parameter " + name +
                                               " of native function " + d.name() +
                                               "() (use int, bool, str or byte_list)",
                                           source_path);
    }
  }
  api.insert(api.end(), found.begin(), found.end());

  stub_path = work_dir() / ("stub_" + base_name + ".c");
  stub_text = stub_source(base_name, api);
  std::ofstream out(stub_path, std::ios::binary | std::ios::trunc);
  if (out) out << stub_text;
  // A stub that could not be fully written stops the build instead of compiling a partial source.
  if (!out || !out.flush())
    throw KivoscriptException("cannot write the C stub source " + stub_path.string());
  top_function = native::top_function(api);
}

CompiledCode CCompiler::compile(long blob_start, long blob_offset) {
  if (stub_path.empty()) throw InternalError("compile() of C import " + source_path + " before create_stub()");
  // When needs_pad says so, the code starts one byte later and a zero byte is placed in front. For
  // example, blob_start 0x1000 and offset 0x20 give code_start 0x1021.
  const bool pad = needs_pad(blob_start, blob_offset);
  const long code_start = blob_start + blob_offset + (pad ? 1 : 0);

  const fs::path object_path = fs::path(stub_path).replace_extension(LIBRARY_EXTENSION);
  const fs::path map_path = work_dir() / (base_name + ".map");
  const fs::path bin_path = work_dir() / (base_name + ".bin");
  // Outputs of an earlier compile must not pass for this one's.
  std::error_code ec;
  // Removal errors are ignored; a missing file is the normal case.
  for (const auto& p : {object_path, map_path, bin_path}) fs::remove(p, ec);

  // Compiled for blob_start, then linked at code_start.
  run_toolchain_program(compiler_command(c_params, stub_path, blob_start), c_params.define);
  run_toolchain_program(linker_command(c_params, stub_path, base_name, top_function, code_start));

  std::ifstream map_in(map_path, std::ios::binary);
  if (!map_in) throw KivoscriptException("the C linker wrote no map file " + map_path.string());
  const std::string map_text(std::istreambuf_iterator<char>(map_in), {});

  CompiledCode result;
  for (const auto& d : api) {
    const std::string wrapper = WRAPPED_PREFIX + d.name();
    // Every declared function must have its wrapper in the map. Addresses come out in API order.
    auto address = find_map_address(map_text, wrapper);
    if (!address)
      throw KivoscriptException::in_file(wrapper + " is missing from the linker map " + map_path.string(),
                                         source_path);
    result.addresses.emplace_back(d.name(), *address);
  }
  if (pad) result.code.push_back(0);
  auto code = read_bytes(bin_path);
  result.code.insert(result.code.end(), code.begin(), code.end());
  return result;
}

}  // namespace kivo::native
