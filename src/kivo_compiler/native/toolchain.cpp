/*
 * Supports the toolchain runs. It resolves parameters from the command line, the import, the
 * environment, a saved JSON file and the package's own directories. It also builds the compiler
 * and linker command lines, reads a symbol's address from the linker map, and runs a program with
 * its warnings logged. find_params reads the saved file first and rewrites it after every
 * resolution, so a binaries directory and libraries chosen once are reused when no higher source
 * names them. Trouble with that file only logs warnings, while a missing compiler or library
 * throws NotFoundError.
 */
#include "kivo_compiler/native/toolchain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/core/paths.hpp"
#include "kivo_compiler/native/process.hpp"

namespace fs = std::filesystem;

namespace kivo::native {

namespace {

const log::Logger logger("kivo_compiler.c_compiler");

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A path list as the environment gives it; empty entries name nothing.
std::vector<std::string> split_path_list(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  // Empty items are dropped, so "/a::/b:" gives /a and /b.
  while (std::getline(in, item, ':'))
    if (!item.empty()) out.push_back(item);
  return out;
}

// The directory of the first executable iccavr.exe along PATH.
std::optional<std::string> search_program_path() {
  for (const auto& dir : split_path_list(env("PATH").value_or(""))) {
    fs::path candidate = fs::path(dir) / COMPILER_NAME;
    std::error_code ec;
    // An entry must be both a regular file and executable by us; the first such directory in PATH
    // order wins.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return dir;
  }
  return std::nullopt;
}

// Thrown only by corrupt() and caught in read_saved_params, so a bad saved file never escapes as
// an error.
struct CorruptFile {
  std::string why;
};

// The package's own toolchain directory, when it holds the compiler.
std::optional<std::string> package_bin_dir() {
  const fs::path dir = paths::package_root() / "bin";
  std::error_code ec;
  if (fs::is_regular_file(dir / COMPILER_NAME, ec) && ::access((dir / COMPILER_NAME).c_str(), X_OK) == 0)
    return dir.string();
  return std::nullopt;
}

[[noreturn]] void corrupt(const fs::path&, const std::string& why) { throw CorruptFile{why}; }

SavedParams read_saved_params_strictly(const fs::path& file);

// nlohmann's messages start with "[json.exception...] ".
std::string json_reason(const std::exception& e) {
  std::string what = e.what();
  // For example, "[json.exception.type_error] x" becomes "x"; a message without the bracket is
  // kept whole.
  if (!what.empty() && what[0] == '[') {
    auto end = what.find("] ");
    if (end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

std::string hex_upper(long value) {
  char buf[32];
  // Uppercase hexadecimal without a prefix: 4096 becomes "1000".
  std::snprintf(buf, sizeof buf, "%lX", value);
  return buf;
}

}  // namespace

const std::vector<std::string>& COMPILER_OPTIONS() {
  static const std::vector<std::string> options{"--cpu=m128rfa1", "-ms", "-e", "--clib", "-Ohz"};
  return options;
}

const std::vector<std::string>& LINKER_OPTIONS() {
  static const std::vector<std::string> options{"-xes", "-Fraw-binary"};
  return options;
}

fs::path package_include_dir() { return paths::package_root() / "inc"; }
fs::path package_library_dir() { return paths::package_root() / "lib"; }

fs::path saved_params_path() {
  std::string base = "/etc/xdg";
  // Only the first entry of XDG_CONFIG_DIRS counts. When it is unset or holds only empty entries,
  // /etc/xdg is used.
  if (auto dirs = env("XDG_CONFIG_DIRS")) {
    auto list = split_path_list(*dirs);
    if (!list.empty()) base = list.front();
  }
  return fs::path(base) / SAVED_PARAMS_APP / SAVED_PARAMS_FILE;
}

SavedParams read_saved_params(const fs::path& file) {
  // A remembered choice is a convenience: a file we cannot use counts as
  // absent, and the next resolution writes it afresh.
  try {
    return read_saved_params_strictly(file);
  } catch (const CorruptFile& c) {
    logger.warning("ignoring the saved C compiler parameters " + file.string() + ": " + c.why);
    return {};
  }
}

namespace {
SavedParams read_saved_params_strictly(const fs::path& file) {
  std::error_code ec;
  // A missing file, or a directory in its place, is not corruption: it gives empty SavedParams and
  // no warning.
  if (!fs::is_regular_file(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) corrupt(file, "it cannot be read");
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    corrupt(file, json_reason(e));
  }
  if (!json.is_object()) corrupt(file, "not a JSON object");

  SavedParams saved;
  // A null or absent key leaves the field unset, so the next source in line decides it.
  if (auto it = json.find("C_BINARIES"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) corrupt(file, "C_BINARIES is not a text");
    saved.c_binaries = it->get<std::string>();
  }
  if (auto it = json.find("C_LIBRARY"); it != json.end() && !it->is_null()) {
    if (!it->is_array()) corrupt(file, "C_LIBRARY is not a list");
    std::vector<std::string> libs;
    for (const auto& item : *it) {
      // One item that is not a text rejects the whole file, not just that item.
      if (!item.is_string()) corrupt(file, "C_LIBRARY holds something other than texts");
      libs.push_back(item.get<std::string>());
    }
    saved.c_library = std::move(libs);
  }
  return saved;
}
}  // namespace

void write_saved_params(const fs::path& file, const std::string& c_binaries,
                        const std::vector<std::string>& c_library) {
  // The layout of the file is fixed: one line, ", " and ": " between items.
  auto text = [](const std::string& s) { return nlohmann::json(s).dump(-1, ' ', true); };
  std::string line = "{\"C_BINARIES\": " + text(c_binaries) + ", \"C_LIBRARY\": [";
  for (size_t i = 0; i < c_library.size(); ++i) line += (i ? ", " : "") + text(c_library[i]);
  line += "]}";

  std::error_code ec;
  // A failure here is not reported itself; mkstemp then fails and throws with its own error.
  fs::create_directories(file.parent_path(), ec);
  // Written aside and renamed into place: a compile running at the same
  // time reads the old file or the new one, never a part of either.
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  auto failed = [&](int err) {
    // Once the temporary file exists, every failure removes it before throwing.
    if (fd >= 0) ::unlink(temp.c_str());
    throw KivoscriptException("cannot write saved C compiler parameters " + file.string() + ": " +
                              std::generic_category().message(err));
  };
  if (fd < 0) failed(errno);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      failed(err);
    }
    // A partial write advances done, and the loop writes the rest.
    done += static_cast<size_t>(n);
  }
  // Readable by every user, as a machine-wide setting is.
  ::fchmod(fd, 0644);
  if (::close(fd) != 0) failed(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) failed(errno);
}

std::vector<std::string> resolve_libraries(const std::string& c_bin_dir, const std::vector<std::string>& names) {
  std::error_code ec;
  // Relative names resolve against <c_bin_dir>/../lib/clib; for c_bin_dir /t/bin that is
  // /t/lib/clib, with weakly_canonical removing the "..". An empty c_bin_dir makes this relative
  // to the current directory.
  fs::path library_dir = fs::weakly_canonical(fs::absolute(fs::path(c_bin_dir) / ".." / "lib" / "clib"), ec);
  std::vector<std::string> paths;
  for (std::string name : names) {
    // A name such as "cl" gains LIBRARY_EXTENSION, while a name already ending with it is kept as
    // is.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, LIBRARY_EXTENSION) != 0) name += LIBRARY_EXTENSION;
    fs::path candidate = fs::path(name).is_absolute() ? fs::path(name) : library_dir / name;
    // The first name that is not a regular file stops resolution with NotFoundError, naming it
    // with its extension.
    if (!fs::is_regular_file(candidate, ec)) throw NotFoundError(name);
    paths.push_back(candidate.string());
  }
  return paths;
}

CParameters find_params(const std::optional<CParameters>& command_line, const CParameters& overrides,
                        const std::string& base_dir) {
  // With no command line, every command-line field is empty, and the later sources decide.
  const CParameters cmd = command_line.value_or(CParameters{});
  const fs::path saved_file = saved_params_path();
  const SavedParams saved = read_saved_params(saved_file);

  CParameters resolved;
  // The first source present wins: a non-empty command-line value, AVR_BIN_DIR, the saved file,
  // the package's bin, then PATH. An empty command-line text falls through, but an AVR_BIN_DIR set
  // to empty is used as given.
  if (cmd.c_bin_dir && !cmd.c_bin_dir->empty()) resolved.c_bin_dir = cmd.c_bin_dir;
  else if (auto v = env("AVR_BIN_DIR")) resolved.c_bin_dir = v;
  else if (saved.c_binaries) resolved.c_bin_dir = saved.c_binaries;
  else if (auto own = package_bin_dir()) resolved.c_bin_dir = own;
  else if (auto found = search_program_path()) resolved.c_bin_dir = found;
  else
    throw NotFoundError(COMPILER_NAME,
                        "not found: " + std::string(COMPILER_NAME) + "\nnote: looked in " +
                            (paths::package_root() / "bin").string() +
                            " and along PATH; name the directory that holds " + COMPILER_NAME +
                            " and " + LINKER_NAME + " with -c/--c-binaries or AVR_BIN_DIR");

  // Defines come only from the command line or the import; neither the environment nor the saved
  // file supplies them.
  resolved.define = !cmd.define.empty() ? cmd.define : overrides.define;

  // With none of the three sources present, the list stays empty until the two directories below
  // are added.
  if (!cmd.include.empty()) resolved.include = cmd.include;
  else if (!overrides.include.empty()) resolved.include = overrides.include;
  else if (auto v = env("AVR_INCLUDE")) resolved.include = split_path_list(*v);

  std::vector<std::string> names;
  if (!cmd.library.empty()) names = cmd.library;
  else if (!overrides.library.empty()) names = overrides.library;
  else if (auto v = env("AVR_LIBRARY")) names = split_path_list(*v);
  else if (saved.c_library) names = *saved.c_library;
  else names = {DEFAULT_LIBRARY};
  resolved.library = resolve_libraries(*resolved.c_bin_dir, names);

  // The package include directory and the script's directory always come after any chosen
  // directories.
  resolved.include.push_back(package_include_dir().string());
  resolved.include.push_back(base_dir);

  // Remembering the choice is a convenience: a machine-wide directory that
  // we may not write to must not stop the compile.
  try {
    // Every successful resolution rewrites the saved file, even with values from the command line,
    // so they become the defaults for later runs.
    write_saved_params(saved_file, *resolved.c_bin_dir, resolved.library);
  } catch (const KivoscriptException& e) {
    logger.warning(e.what());
  }
  return resolved;
}

// A blob start of 4096 with offset 5 gives an odd sum, so one pad byte moves the code to an even
// address.
bool needs_pad(long blob_start, long blob_offset) { return (blob_start + blob_offset) % 2 != 0; }

std::vector<std::string> compiler_command(const CParameters& params, const fs::path& stub, long blob_start) {
  std::vector<std::string> argv{(fs::path(params.c_bin_dir.value_or("")) / COMPILER_NAME).string()};
  argv.insert(argv.end(), COMPILER_OPTIONS().begin(), COMPILER_OPTIONS().end());
  argv.push_back(stub.string());
  for (const auto& dir : params.include) {
    argv.push_back("-I");
    argv.push_back(dir);
  }
  // BLOB is passed in decimal, while linker_command passes CODE_START in hexadecimal.
  argv.push_back("-DBLOB=" + std::to_string(blob_start));
  argv.push_back("-o");
  argv.push_back(work_dir().string());
  return argv;
}

std::vector<std::string> linker_command(const CParameters& params, const fs::path& stub,
                                        const std::string& base_name, const std::string& top_function,
                                        long code_start) {
  std::vector<std::string> argv{(fs::path(params.c_bin_dir.value_or("")) / LINKER_NAME).string()};
  argv.insert(argv.end(), LINKER_OPTIONS().begin(), LINKER_OPTIONS().end());
  // The object file is taken from beside the stub, with LIBRARY_EXTENSION in place of the stub's
  // extension.
  argv.push_back(fs::path(stub).replace_extension(LIBRARY_EXTENSION).string());
  argv.insert(argv.end(), params.library.begin(), params.library.end());
  argv.push_back("-o");
  argv.push_back((work_dir() / (base_name + ".bin")).string());
  argv.push_back("-f");
  argv.push_back((package_library_dir() / LINKER_COMMAND_FILE).string());
  argv.push_back("-s");
  argv.push_back(top_function);
  argv.push_back("-DCODE_START=" + hex_upper(code_start));
  argv.push_back("-l");
  argv.push_back((work_dir() / (base_name + ".map")).string());
  return argv;
}

std::optional<std::uint32_t> find_map_address(const std::string& map_text, const std::string& symbol) {
  std::istringstream in(map_text);
  for (std::string line; std::getline(in, line);) {
    // Lines ending in a carriage return are accepted by dropping it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A matching line starts with at least one space, then the symbol, spaces, CODE, spaces, and a
    // run of letters and digits up to the end. For example, "  _wrapped_crc  CODE  0001A4" gives
    // 0x1A4. At least one space must follow the symbol, so a longer name that starts with it does
    // not match.
    size_t at = line.find_first_not_of(' ');
    if (at == 0 || at == std::string::npos || line.compare(at, symbol.size(), symbol) != 0) continue;
    at += symbol.size();
    size_t code = line.find_first_not_of(' ', at);
    if (code == at || code == std::string::npos || line.compare(code, 4, "CODE") != 0) continue;
    size_t word = line.find_first_not_of(' ', code + 4);
    if (word == code + 4 || word == std::string::npos) continue;
    bool alnum = true;
    for (size_t i = word; i < line.size(); ++i) alnum = alnum && std::isalnum(static_cast<unsigned char>(line[i]));
    if (!alnum) continue;
    const std::string hex = line.substr(word);
    // A last word with more than eight digits or a non-hex letter throws instead of being skipped.
    if (hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      throw KivoscriptException("bad address " + hex + " of " + symbol + " in the linker map");
    return static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
  }
  return std::nullopt;
}

void run_toolchain_program(const std::vector<std::string>& argv, const std::vector<std::string>& defines) {
  std::string line = "Subprocess: ";
  for (size_t i = 0; i < argv.size(); ++i) line += (i ? " " : "") + argv[i];
  logger.debug(line);
  std::string joined;
  // Defines reach the program through DEFINES_VARIABLE, one symbol per line, not as arguments.
  for (const auto& d : defines) joined += d + "\n";
  ProcessResult result = run_process(argv, {{DEFINES_VARIABLE, joined}});
  // A non-zero status throws with the captured error text; standard output goes straight to ours.
  if (result.status != 0) throw KivoscriptException("C compiler error:\n" + result.errors);
  // What a successful run says on its error stream is its warnings.
  std::istringstream lines(result.errors);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) logger.warning(line);
}

}  // namespace kivo::native
