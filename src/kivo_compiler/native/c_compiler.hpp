// One native C import (one import_c call of the script): the declared
// functions of its C file, their generated wrappers, and the compiled and
// linked code that goes into the image's data blob.
//
// Use: the loader constructs it; the image builder calls create_stub() once
// while it collects the API (then reads `api`), and compile() once while it
// lays out the data blob.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivo_compiler/native/c_declarations.hpp"
#include "kivo_compiler/native/c_parameters.hpp"

namespace kivo::native {

// What compile() hands back.
struct CompiledCode {
  // Declared name -> absolute flash byte address of its wrapper
  // "_wrapped_<name>", one entry per declaration in `api` order.
  std::vector<std::pair<std::string, std::uint32_t>> addresses;
  // The bytes to place at the requested blob offset: a zero pad byte when
  // the code would otherwise start at an odd address, then the linked code.
  std::vector<std::uint8_t> code;
};

class CCompiler {
 public:
  CCompiler(std::string source_path, CParameters include_c_params, std::string base_dir);

  // Resolves the toolchain parameters (command-line values, or nothing for
  // --disassemble), collects the declarations of the C file, writes the
  // stub source into the work directory and chooses the top function.
  // Call once.
  void create_stub(const std::optional<CParameters>& c_params);

  // Compiles the stub source and links it so that the code lands at flash
  // address blob_start + blob_offset (+1 with the pad byte). BLOB in the
  // wrappers is blob_start, the flash address of the data blob.
  CompiledCode compile(long blob_start, long blob_offset);

  std::string source_path;     // as given to import_c
  CParameters include_c_params;  // the import's overrides (no binaries directory)
  std::string base_dir;        // directory of the script being compiled
  std::string base_name;       // C file name without directory and extension
  std::vector<CDeclaration> api;

  // Set by create_stub.
  CParameters c_params;
  std::filesystem::path c_source;  // the C file found along the search path
  // The C file and every file it includes that could be found: what the
  // compile reads, which no output may replace.
  std::vector<std::filesystem::path> used_files;
  std::filesystem::path stub_path;
  std::string stub_text;
  std::string top_function;
};

}  // namespace kivo::native

namespace kivo {
using native::CCompiler;
}
