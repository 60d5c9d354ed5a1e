// xlink.exe: the node toolchain's linker, as a driver over avr-gcc/avr-ld and
// avr-objcopy.
//
//   xlink.exe -xes -Fraw-binary OBJECT LIBRARY... -o OUT.bin -f avr.xcl
//             -s ENTRY -DCODE_START=<hex> -l OUT.map
//
// Objects are linked whole; library members only when needed. The code is
// placed by the -Z line of the command file (CODE_START onwards), written as
// a raw binary, and listed in a map whose entry lines read
// "  <symbol>  CODE  <hex address>". The linked ELF file stays beside the
// binary for inspection.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "avr_tool.hpp"
#include "elf32.hpp"

namespace fs = std::filesystem;
using kivo::avr::fail;

const char* kivo::avr::tool_name = "xlink.exe";

namespace {

struct Options {
  std::string format;
  std::vector<std::string> inputs;
  std::string output;
  std::string entry;
  std::string map;
  std::string cpu = "m128rfa1";
  std::map<std::string, std::string> symbols;  // -D, hexadecimal values
  std::string placement;                        // the -Z argument
};

// The arguments of a command file: white-space separated, "//" to the end
// of a line is a comment.
std::vector<std::string> command_file_args(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot open command file " + path);
  std::vector<std::string> args;
  std::string line;
  while (std::getline(in, line)) {
    if (auto c = line.find("//"); c != std::string::npos) line.erase(c);
    std::istringstream words(line);
    for (std::string w; words >> w;) args.push_back(w);
  }
  return args;
}

void parse(std::vector<std::string> args, Options& o, int depth = 0) {
  if (depth > 8) fail("command files nested too deeply");
  auto value = [&](size_t& i, const std::string& option) -> std::string {
    if (i + 1 >= args.size()) fail("option " + option + " needs a value");
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("-x", 0) == 0) {
      // Cross-reference choices: the map always lists segments and entries.
    } else if (a.rfind("-F", 0) == 0) o.format = a.substr(2);
    else if (a == "-o") o.output = value(i, a);
    else if (a == "-f") parse(command_file_args(value(i, a)), o, depth + 1);
    else if (a == "-s") o.entry = value(i, a);
    else if (a == "-l") o.map = value(i, a);
    else if (a.rfind("-c", 0) == 0 && a.size() > 2) o.cpu = a.substr(2);
    else if (a.rfind("-D", 0) == 0) {
      auto eq = a.find('=');
      if (eq == std::string::npos || eq == 2) fail("expected -DSYMBOL=VALUE, not " + a);
      o.symbols[a.substr(2, eq - 2)] = a.substr(eq + 1);
    } else if (a.rfind("-Z", 0) == 0) {
      if (!o.placement.empty()) fail("only one segment placement (-Z) is supported");
      o.placement = a.substr(2);
    } else if (a.size() > 1 && a[0] == '-') fail("unknown option: " + a);
    else o.inputs.push_back(a);
  }
}

// A placement bound: a -D symbol or a hexadecimal number.
uint32_t bound(const Options& o, const std::string& text) {
  auto it = o.symbols.find(text);
  const std::string& hex = it == o.symbols.end() ? text : it->second;
  char* end = nullptr;
  unsigned long v = std::strtoul(hex.c_str(), &end, 16);
  if (hex.empty() || *end || v > 0xffffff) fail("bad address in segment placement: " + text);
  return uint32_t(v);
}

// "-Z(CODE)CODE=START-END" gives the range the code must fit in.
std::pair<uint32_t, uint32_t> code_range(const Options& o) {
  if (o.placement.empty()) fail("no placement of segment CODE (-Z in the command file)");
  std::string p = o.placement;
  if (p.rfind("(CODE)", 0) == 0) p.erase(0, 6);
  auto eq = p.find('=');
  auto dash = p.find('-', eq == std::string::npos ? 0 : eq);
  if (eq == std::string::npos || dash == std::string::npos) fail("bad segment placement: -Z" + o.placement);
  std::string segments = p.substr(0, eq);
  if (segments != "CODE") fail("only segment CODE can be placed, not " + segments);
  uint32_t start = bound(o, p.substr(eq + 1, dash - eq - 1));
  uint32_t end = bound(o, p.substr(dash + 1));
  if (start % 2) fail("code must start at an even address, not " + p.substr(eq + 1, dash - eq - 1));
  if (end < start) fail("empty segment placement: -Z" + o.placement);
  return {start, end};
}

std::string hex6(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06X", unsigned(v));
  return buf;
}

void write_map(const Options& o, const kivo::avr::ElfFile& elf, uint32_t start, uint32_t size) {
  int text = elf.section_index(".text");
  std::vector<const kivo::avr::ElfSymbol*> entries;
  for (const auto& s : elf.symbols)
    if (text >= 0 && s.section == text && !s.name.empty() &&
        (s.type == kivo::avr::STT_FUNC || s.type == kivo::avr::STT_OBJECT))
      entries.push_back(&s);
  std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) {
    return a->value != b->value ? a->value < b->value : a->name < b->name;
  });
  size_t width = 0;
  for (auto* s : entries) width = std::max(width, s->name.size());

  std::ofstream out(o.map, std::ios::trunc);
  if (!out) fail("cannot write map file " + o.map);
  out << "Kivo AVR linker map\n\n"
      << "Output:    " << o.output << " (raw binary)\n"
      << "Processor: " << kivo::avr::mcu_for_cpu(o.cpu) << "\n"
      << "Entry:     " << o.entry << "\n\n"
      << "SEGMENTS\n"
      << "  CODE  " << hex6(start) << "-" << hex6(size ? start + size - 1 : start) << "  " << size
      << " bytes\n\n"
      << "ENTRIES\n";
  for (auto* s : entries) {
    out << "  " << s->name << std::string(width - s->name.size(), ' ') << "  CODE  " << hex6(s->value)
        << "\n";
  }
  if (!out.flush()) fail("cannot write map file " + o.map);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  parse(std::vector<std::string>(argv + 1, argv + argc), o);
  if (!o.format.empty() && o.format != "raw-binary") fail("unsupported output format: " + o.format);
  if (o.inputs.empty()) fail("no input files");
  if (o.output.empty()) fail("no output file (-o)");
  if (o.entry.empty()) fail("no entry symbol (-s)");
  for (const auto& in : o.inputs)
    if (!fs::is_regular_file(in)) fail("cannot open input file " + in);
  auto [start, end] = code_range(o);

  fs::path elf_path = fs::path(o.output).replace_extension(".elf");
  if (elf_path == fs::path(o.output)) elf_path += ".elf";
  char start_hex[16];
  std::snprintf(start_hex, sizeof start_hex, "0x%X", unsigned(start));
  std::vector<std::string> link = {"avr-gcc", "-mmcu=" + kivo::avr::mcu_for_cpu(o.cpu), "-nostartfiles",
                                   "-nostdlib", "-Wl,-e," + o.entry, "-Wl,--undefined=" + o.entry,
                                   std::string("-Wl,-Ttext=") + start_hex, "-o", elf_path.string()};
  link.insert(link.end(), o.inputs.begin(), o.inputs.end());
  if (int rc = kivo::avr::run(link); rc != 0) return rc;

  kivo::avr::ElfFile elf;
  try {
    elf = kivo::avr::read_elf32(elf_path);
  } catch (const std::exception& e) {
    fail(std::string("reading the linked program: ") + e.what());
  }
  bool entry_found = false;
  for (const auto& s : elf.symbols)
    if (s.name == o.entry && s.section != 0) entry_found = true;
  if (!entry_found) fail("entry symbol " + o.entry + " is not defined");

  uint32_t text_size = 0;
  for (const auto& s : elf.sections) {
    if (!(s.flags & kivo::avr::SHF_ALLOC) || s.size == 0) continue;
    if (s.name == ".text") {
      text_size = s.size;
      continue;
    }
    // The node gives native code no RAM of its own and runs no start-up
    // code, so initialised or zeroed statics cannot work.
    fail("section " + s.name + " (" + std::to_string(s.size) +
         " bytes) needs RAM or EEPROM: native code may hold only code and __flash constants");
  }
  if (text_size && uint64_t(start) + text_size - 1 > end)
    fail("segment CODE (" + std::to_string(text_size) + " bytes from " + hex6(start) + ") does not fit below " +
         hex6(end + 1));

  if (int rc = kivo::avr::run({"avr-objcopy", "-O", "binary", "-j", ".text", elf_path.string(), o.output});
      rc != 0)
    return rc;
  if (text_size == 0) std::ofstream(o.output, std::ios::binary | std::ios::trunc);
  if (!o.map.empty()) write_map(o, elf, start, text_size);
  return 0;
}
