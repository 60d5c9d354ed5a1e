// iccavr.exe: the node toolchain's C compiler, as a driver over avr-gcc.
//
//   iccavr.exe --cpu=m128rfa1 -ms -e --clib -Ohz FILE.c [-I DIR]... [-DSYM]... -o DIR|FILE
//
// Writes the object FILE.r90 (an avr-gcc ELF object) into the -o directory,
// or to the -o file. inc/kivo.h of the package is included before the source,
// so C files for the node need no include line of their own. Defines may also
// come from KIVO_CC_DEFINES (one per line): the compiler's command line has
// no place for the script's defines.
#include <cstdlib>
#include <string>
#include <vector>

#include "avr_tool.hpp"

namespace fs = std::filesystem;
using kivo::avr::fail;

const char* kivo::avr::tool_name = "iccavr.exe";

namespace {

// Optimisation levels: n(one), l(ow), m(edium), h(igh); a trailing s or z
// chooses speed or size.
std::string optimisation(const std::string& level) {
  if (level == "n") return "-O0";
  if (level == "l" || level == "m") return "-O1";
  if (level == "h" || level == "hs" || level == "s") return "-O2";
  if (level == "hz" || level == "z" || level.empty()) return "-Os";
  fail("unknown optimisation level: -O" + level);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cpu = "m128rfa1";
  std::string opt = "-Os";
  std::vector<std::string> includes, defines;
  std::string source, output;
  bool have_output = false;

  auto value = [&](size_t& i, const std::string& option) -> std::string {
    if (i + 1 >= args.size()) fail("option " + option + " needs a value");
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--cpu=", 0) == 0) cpu = a.substr(6);
    else if (a == "--cpu") cpu = value(i, a);
    else if (a == "-ms" || a == "-mt" || a == "-ml" || a == "-e" || a == "--clib") {
      // Memory model, language extensions and C library choice: avr-gcc's
      // GNU C dialect and the package's C library cover them.
    } else if (a.rfind("-O", 0) == 0) opt = optimisation(a.substr(2));
    else if (a == "-I") includes.push_back(value(i, a));
    else if (a.rfind("-I", 0) == 0) includes.push_back(a.substr(2));
    else if (a == "-D") defines.push_back(value(i, a));
    else if (a.rfind("-D", 0) == 0) defines.push_back(a.substr(2));
    else if (a == "-o") { output = value(i, a); have_output = true; }
    else if (a.size() > 1 && a[0] == '-') fail("unknown option: " + a);
    else if (!source.empty()) fail("more than one source file: " + source + ", " + a);
    else source = a;
  }
  if (source.empty()) fail("no source file");

  if (const char* env = std::getenv("KIVO_CC_DEFINES")) {
    std::string text = env;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) defines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }

  fs::path object = fs::path(source).stem();
  object += ".r90";
  if (have_output) object = fs::is_directory(output) ? fs::path(output) / object : fs::path(output);

  fs::path header = (kivo::avr::self_dir().parent_path() / "inc" / "kivo.h").lexically_normal();
  if (!fs::is_regular_file(header)) fail("missing header " + header.string());

  std::vector<std::string> gcc = {"avr-gcc", "-mmcu=" + kivo::avr::mcu_for_cpu(cpu), "-std=gnu99", opt,
                                  "-Wall", "-include", header.string()};
  for (const auto& dir : includes) {
    // An empty directory (a script given by its bare name) is the current one.
    gcc.push_back("-I");
    gcc.push_back(dir.empty() ? "." : dir);
  }
  for (const auto& d : defines) gcc.push_back("-D" + d);
  gcc.insert(gcc.end(), {"-c", source, "-o", object.string()});
  return kivo::avr::run(gcc);
}
