/*
 * Formats the map file sections and the address finder's listing as plain text from the records
 * declared in map_text.hpp. Each map_* function returns one section ending in a blank line, and
 * dump_map concatenates them in a fixed order. Names are padded with ljust and numbers
 * right-aligned to five columns. function_listing interleaves a function's source lines with one
 * row per instruction. No state is shared; every function works only on its arguments.
 */
#include "kivo_compiler/image/map_text.hpp"

#include <algorithm>
#include <map>

#include "kivo_compiler/image/text.hpp"

namespace kivo::image {
namespace {

std::string num5(long v) { return rjust(std::to_string(v), 5); }

size_t longest(const std::vector<std::string>& names) {
  size_t n = 0;
  for (const auto& s : names) n = std::max(n, s.size());
  return n;
}

bool is_blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\f\v") == std::string::npos;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string map_size_summary(const MapSizes& s) {
  // The header field is not used here: whatever the listed sections leave of the total is shown as
  // "Header, etc". With a total of 1000, globals 30, names 50, constants 40, string data 200 and
  // code 600, that row shows 80.
  const long rest = s.total_size - s.globals - s.names - s.constants - s.data_blob - s.functions;
  const std::pair<const char*, long> rows[] = {
      {"Header, etc", rest},         {"Globals", s.globals},       {"Names", s.names},
      {"Constants List", s.constants}, {"String Data", s.data_blob}, {"Function Code", s.functions},
  };
  std::string out = "Size Summary\n" + std::string(20, '-') + "\n";
  for (const auto& [label, value] : rows) out += ljust(label, 15) + num5(value) + "\n";
  out += std::string(20, '-') + "\n";
  out += ljust("Total", 15) + num5(s.total_size) + "\n\n";
  return out;
}

std::string map_available_rpcs(std::vector<std::string> api) {
  std::sort(api.begin(), api.end());
  std::string out = "Available RPCs " + rjust(std::to_string(api.size()), 3) + "\n";
  out += std::string(18, '-') + "\n";
  for (const auto& name : api) out += name + "\n";
  return out + "\n";
}

std::string map_functions_by_size(const std::vector<MapFunction>& functions) {
  std::vector<const MapFunction*> order;
  std::vector<std::string> names;
  for (const auto& f : functions) {
    order.push_back(&f);
    names.push_back(f.name);
  }
  // Ties on size fall back to ascending name, so the order does not depend on the input order.
  std::stable_sort(order.begin(), order.end(), [](const MapFunction* a, const MapFunction* b) {
    return a->size != b->size ? a->size > b->size : a->name < b->name;
  });
  const size_t width = longest(names);
  std::string out = "Functions By Size (" + std::to_string(functions.size()) + " functions)\n";
  out += std::string(width + 6, '-') + "\n";
  for (const auto* f : order) out += ljust(f->name, width) + " " + num5(f->size) + "\n";
  return out + "\n";
}

std::string map_name_field(const std::string& name) {
  // Long names keep both ends. A 50-character name becomes 19 characters, "...", and its last 18,
  // which is exactly 40 columns.
  if (name.size() <= 40) return ljust(name, 40);
  return name.substr(0, 19) + "..." + name.substr(name.size() - 18);
}

std::string map_files(const std::vector<MapItem>& items) {
  // Files in the order they first come among the items; ties keep it.
  std::vector<std::string> files;
  // The files vector keeps first-appearance order while totals accumulates sizes. The stable sort
  // by descending total then leaves equal totals in first-appearance order.
  std::map<std::string, long> totals;
  long total = 0;
  for (const auto& item : items) {
    if (!totals.count(item.file)) files.push_back(item.file);
    totals[item.file] += item.size;
    total += item.size;
  }
  std::stable_sort(files.begin(), files.end(),
                   [&](const std::string& a, const std::string& b) { return totals[a] > totals[b]; });
  const size_t width = longest(files);

  std::string out = "Sizes By File\n" + std::string(width + 6, '-') + "\n";
  for (const auto& f : files) out += ljust(f, width) + " " + num5(totals[f]) + "\n";
  out += ljust("Total", width) + " " + num5(total) + "\n\n";

  out += "File Contents\n" + std::string(13, '-') + "\n";
  for (const auto& f : files) {
    out += f + ":\n";
    std::vector<const MapItem*> own;
    // Items are rescanned for each file. The stable sort keeps the input order of items with equal
    // sizes.
    for (const auto& item : items)
      if (item.file == f) own.push_back(&item);
    std::stable_sort(own.begin(), own.end(),
                     [](const MapItem* a, const MapItem* b) { return a->size > b->size; });
    for (const auto* item : own)
      out += "    " + map_name_field(item->name) + " " + ljust("(" + item->kind + ")", 12) + " " +
             num5(item->size) + "\n";
    out += "\n";
  }
  return out;
}

std::string map_function_instructions(const std::vector<MapFunction>& functions) {
  std::vector<const MapFunction*> order;
  for (const auto& f : functions) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(),
                   [](const MapFunction* a, const MapFunction* b) { return a->offset < b->offset; });
  std::string out = "Functions Instructions\n" + std::string(22, '-') + "\n";
  for (const auto* f : order) {
    out += strprintf("@ %ld (0x%lx): %s\n", f->offset, f->offset, f->name.c_str());
    for (const auto& line : f->lines) out += "  " + line + "\n";
    out += "\n";
  }
  return out;
}

std::string function_listing(const std::vector<std::string>& source_lines,
                             const std::vector<ListedInstruction>& instructions, long base,
                             long mark) {
  std::vector<std::string> out;
  // 1-based number of the next source line to show.
  size_t pos = 1;
  if (!instructions.empty() && !source_lines.empty()) {
    size_t first = 1;
    for (const auto& ins : instructions)
      if (ins.line_number) {
        // Line numbers below 1 are clamped to 1, and first stays 1 when no instruction carries a
        // line.
        first = static_cast<size_t>(std::max(1, *ins.line_number));
        break;
      }
    pos = std::min(first, source_lines.size());
    while (pos > 1 && !starts_with(source_lines[pos - 1], "def ")) --pos;
    // Decorators and comments directly above the definition belong to it.
    while (pos > 1 && (starts_with(source_lines[pos - 2], "@") ||
                       starts_with(source_lines[pos - 2], "#")))
      --pos;
  }
  // With no source there are no groups, so one empty line keeps the promise that the text begins
  // with an empty line.
  if (source_lines.empty()) out.push_back("");

  for (const auto& ins : instructions) {
    // Each instruction that starts a line opens a group with an empty line, then shows the source
    // up to that line, clamped to the file's length. Blank lines before the first text are dropped
    // and later ones kept. pos carries over between groups, so each source line appears at most
    // once.
    if (ins.line_number && !source_lines.empty()) {
      out.push_back("");
      const size_t last = std::min(static_cast<size_t>(std::max(0, *ins.line_number)),
                                   source_lines.size());
      bool seen_text = false;
      for (; pos <= last; ++pos) {
        const std::string& line = source_lines[pos - 1];
        if (!is_blank(line)) {
          out.push_back(line);
          seen_text = true;
        } else if (seen_text) {
          out.push_back("");
        }
      }
    }
    // The address and any jump target are shown absolute, the image base plus the offset. Only an
    // exact match with mark gets the ">>>" prefix.
    const long address = base + ins.kvi_offset;
    const std::string line_col = ins.line_number ? strprintf("%3d", *ins.line_number) : "";
    const std::string addr_col =
        address == mark ? strprintf(">>> 0x%lx", address) : strprintf("0x%lx", address);
    const std::string arg_col = ins.number_argument ? std::to_string(*ins.number_argument) : "";
    std::string details_col;
    if (ins.target_kvi_offset)
      details_col = strprintf("(to 0x%lx)", base + *ins.target_kvi_offset);
    else if (!ins.details.empty())
      details_col = "(" + ins.details + ")";
    out.push_back(strprintf("%-4s%10s %-20s%6s %s", line_col.c_str(), addr_col.c_str(),
                            ins.op_code.c_str(), arg_col.c_str(), details_col.c_str()));
  }
  std::string text;
  // Lines are joined with line feeds and no trailing line end.
  for (size_t i = 0; i < out.size(); ++i) text += (i ? "\n" : "") + out[i];
  return text;
}

}  // namespace kivo::image
