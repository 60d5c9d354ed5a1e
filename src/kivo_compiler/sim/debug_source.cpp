/*
 * Wraps debug information read from a .dbg file for the simulator. It maps a function's segment
 * offset to its entry, an offset to a line and a "FILE:LINE" place, and names functions the image
 * leaves anonymous. It also reads and caches source lines for tracebacks. load_debug_source
 * decides whether an image gets this at all, and refuses information whose CRC or size differs
 * from the image.
 */
#include "kivo_compiler/sim/debug_source.hpp"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "kivo_compiler/debuginfo/json_form.hpp"

namespace kivo::sim {

namespace fs = std::filesystem;

DebugSource::DebugSource(debuginfo::DebugInfo info, fs::path file)
    : info_(std::move(info)), folder_(file.parent_path()) {}

const debuginfo::Function* DebugSource::function(std::uint16_t offset) const {
  const auto* f = info_.function_at(offset);
  // function_at may give the entry that contains the offset; only an entry that starts exactly
  // there counts as the function at it.
  return f && f->start == offset ? f : nullptr;
}

std::optional<int> DebugSource::line(const Function& fn, std::uint32_t offset) const {
  const auto* f = function(fn.offset);
  return f ? f->line_at(offset) : std::nullopt;
}

std::string DebugSource::place(const Function& fn, std::uint32_t offset) const {
  const auto* f = function(fn.offset);
  // Without an entry or a file name, the image's own function name stands as the place.
  if (!f || f->file.empty()) return fn.name;
  const auto l = f->line_at(offset);
  return f->file + ":" + (l ? std::to_string(*l) : "?");
}

fs::path DebugSource::source_path(const std::string& file) const {
  std::error_code ec;
  const fs::path beside = folder_ / file;
  // If the file is missing beside the .dbg, the name is returned unchanged, which resolves a
  // relative name against the current folder.
  if (fs::is_regular_file(beside, ec)) return beside;
  return file;
}

std::optional<std::string> DebugSource::source_line(const std::string& file, int line) const {
  // Each file is read at most once. A file that cannot be opened is cached as nothing, so it is
  // not tried again.
  auto [it, fresh] = sources_.try_emplace(file);
  if (fresh) {
    std::ifstream in(source_path(file));
    if (in) {
      std::vector<std::string> lines;
      for (std::string s; std::getline(in, s);) lines.push_back(std::move(s));
      it->second = std::move(lines);
    }
  }
  // Lines are numbered from 1; 0, negative numbers and numbers past the end give nothing.
  if (!it->second || line < 1 || static_cast<std::size_t>(line) > it->second->size()) return std::nullopt;
  const std::string& s = (*it->second)[static_cast<std::size_t>(line) - 1];
  const auto first = s.find_first_not_of(" \t\r\f\v");
  // An all-blank line gives an empty text rather than nothing. For example, "    x = 1\r" gives "x
  // = 1".
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(" \t\r\f\v") + 1 - first);
}

void DebugSource::name_functions(ImageTables& tables) const {
  for (auto& fn : tables.functions)
    if (const auto* f = function(fn.offset); f && !f->name.empty() && fn.name.rfind("ANONYMOUS @ ", 0) == 0)
      fn.name = f->name;
}

namespace {

std::string crc_text(std::uint16_t crc) {
  char s[8];
  // A 16-bit CRC needs at most four hex digits, so "0x", four digits and the NUL fit in 8.
  std::snprintf(s, sizeof s, "0x%04x", crc);
  return s;
}

}  // namespace

std::unique_ptr<DebugSource> load_debug_source(const std::string& image, const std::string& given,
                                               std::uint16_t crc, std::uint32_t size, std::string& warning) {
  const std::string path = given.empty() ? debuginfo::file_name_for(image) : given;
  std::error_code ec;
  // A missing default .dbg is silently skipped. A missing --debug-info file reaches read_file,
  // whose error becomes the warning.
  if (given.empty() && !fs::exists(path, ec)) return nullptr;
  debuginfo::DebugInfo info;
  try {
    info = debuginfo::read_file(path);
  } catch (const debuginfo::DebugInfoError& e) {
    warning = std::string(e.what()) + "; running without it";
    return nullptr;
  }
  // Either a different CRC or a different size refuses the file.
  if (!info.describes(crc, size)) {
    warning = path + " describes an image with CRC " + crc_text(info.crc) + " and size " + std::to_string(info.size) +
              ", not this one (CRC " + crc_text(crc) + ", size " + std::to_string(size) + "); ignoring it";
    return nullptr;
  }
  return std::make_unique<DebugSource>(std::move(info), path);
}

}  // namespace kivo::sim
