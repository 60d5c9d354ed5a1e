// The external AVR C toolchain: where it is, what it is started with, and
// what is read back from it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kivo_compiler/native/c_parameters.hpp"
#include "kivo_compiler/native/work_dir.hpp"

namespace kivo::native {

inline constexpr const char* COMPILER_NAME = "iccavr.exe";
inline constexpr const char* LINKER_NAME = "xlink.exe";
inline constexpr const char* LINKER_COMMAND_FILE = "avr.xcl";
inline constexpr const char* DEFAULT_LIBRARY = "cl3s-ec_mul";
inline constexpr const char* LIBRARY_EXTENSION = ".r90";
inline constexpr const char* SAVED_PARAMS_APP = "kivo_simulator";
inline constexpr const char* SAVED_PARAMS_FILE = "c_compiler_params.json";
// iccavr.exe reads the defines from here: its command line has no place
// for them.
inline constexpr const char* DEFINES_VARIABLE = "KIVO_CC_DEFINES";
const std::vector<std::string>& COMPILER_OPTIONS();
const std::vector<std::string>& LINKER_OPTIONS();

// The package root's headers (inc) and linker command file (lib).
std::filesystem::path package_include_dir();
std::filesystem::path package_library_dir();

// The saved-parameters file: the first entry of XDG_CONFIG_DIRS (default
// /etc/xdg), then kivo_simulator/c_compiler_params.json.
std::filesystem::path saved_params_path();

struct SavedParams {
  std::optional<std::string> c_binaries;
  std::optional<std::vector<std::string>> c_library;
};
// Nothing saved when the file is not a regular file, and when it cannot be
// read or is not the JSON object we write (then with a WARNING naming it).
SavedParams read_saved_params(const std::filesystem::path& file);
// One line: {"C_BINARIES": "...", "C_LIBRARY": ["...", ...]}, written to a
// temporary file and renamed into place. Creates the directory. Throws KivoscriptException when the file cannot be written.
void write_saved_params(const std::filesystem::path& file, const std::string& c_binaries,
                        const std::vector<std::string>& c_library);

// Resolves the parameters of one C import: for each field the first source
// that supplies it (command line, the import's overrides, environment,
// saved file, program path, default); library names become full paths; the
// package include directory and the script's directory end the include
// list. Saves the binaries directory and libraries for later runs.
CParameters find_params(const std::optional<CParameters>& command_line, const CParameters& overrides,
                        const std::string& base_dir);

// Library names to paths: "<name>.r90" as an absolute path, or inside
// <binaries directory>/../lib/clib (links resolved). NotFoundError with the
// name and extension otherwise.
std::vector<std::string> resolve_libraries(const std::string& c_bin_dir,
                                           const std::vector<std::string>& names);

// AVR code starts at an even address: one zero pad byte goes before it when
// blob_start + blob_offset is odd.
bool needs_pad(long blob_start, long blob_offset);

std::vector<std::string> compiler_command(const CParameters& params, const std::filesystem::path& stub,
                                          long blob_start);
std::vector<std::string> linker_command(const CParameters& params, const std::filesystem::path& stub,
                                        const std::string& base_name, const std::string& top_function,
                                        long code_start);

// The address of `symbol` in a linker map: the first line made of spaces,
// the symbol, spaces, CODE, spaces and one hexadecimal word.
std::optional<std::uint32_t> find_map_address(const std::string& map_text, const std::string& symbol);

// Runs one program of the toolchain. A non-zero exit ends the compile with
// "C compiler error:", a line feed and the program's error stream.
void run_toolchain_program(const std::vector<std::string>& argv, const std::vector<std::string>& defines = {});

}  // namespace kivo::native
