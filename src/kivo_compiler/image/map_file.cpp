// The map file, the address finder and the single-function disassembly,
// all read from what compute_kvi recorded.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/core/log.hpp"
#include "kivo_compiler/disassembler/disassembly.hpp"
#include "kivo_compiler/image/kvi_generator.hpp"
#include "kivo_compiler/image/text.hpp"
#include "kivo_compiler/loader/kivo_compiler.hpp"
#include "kivo_compiler/source/source_manager.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"

namespace kivo {
namespace {

// Built on first call and kept for the rest of the process; dump_map's step timer and find's
// offset report both log through it.
const log::Logger& logger() {
  static const log::Logger l("kivo_compiler.kvi_generator");
  return l;
}

// Returns an empty vector when the file cannot be opened, which function_listing treats as a
// function without source. A trailing carriage return is stripped so that CRLF and LF files give
// the same lines.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  if (!in) return lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Counts characters of a string or items of a byte list, and 0 for any other type; a global string
// "hello" is therefore sized 4 + 5 = 9 bytes.
long data_length(const ValuePtr& v) {
  if (auto s = std::dynamic_pointer_cast<KivoString>(v)) return static_cast<long>(s->data().size());
  if (auto l = std::dynamic_pointer_cast<KivoByteList>(v)) return static_cast<long>(l->items().size());
  return 0;
}

// Only string values carry a file of their own, and an empty name counts as none, so callers fall
// back to reference lookups.
std::optional<std::string> own_file(const ValuePtr& v) {
  if (auto s = std::dynamic_pointer_cast<KivoString>(v))
    if (s->filename && !s->filename->empty()) return s->filename;
  return std::nullopt;
}

// One spelling per file: the loader knows the main script by the name it was
// given and module files by absolute paths. Files under the directory the
// script was loaded from are shown relative to it.
std::string display_file(const std::string& file) {
  namespace fs = std::filesystem;
  const std::string& root_text = Instruction::source_manager().root_path;
  const fs::path root = root_text.empty() ? fs::current_path() : fs::path(root_text);
  fs::path p(file);
  const fs::path absolute = (p.is_absolute() ? p : root / p).lexically_normal();
  const fs::path relative = absolute.lexically_relative(root);
  // Paths that climb out of the root keep their absolute form. With root /proj, "lib/a.py" becomes
  // /proj/lib/a.py and shows as "lib/a.py", while /other/b.py gives "../other/b.py" and so shows
  // as /other/b.py.
  if (!relative.empty() && *relative.begin() != "..") return relative.string();
  return absolute.string();
}

}  // namespace

// A file recorded for a native function wins over the script function's own filename; the result
// is empty when neither is known.
std::string KviGenerator::function_file(const std::string& name) const {
  if (auto native = native_files_.find(name); native != native_files_.end()) return native->second;
  auto f = script_function(name);
  return f ? f->filename.value_or("") : "";
}

std::string KviGenerator::map_file_of(const std::string& name) const {
  return display_file(function_file(name));
}

// Only functions with a recorded size are listed. An exported function also counts its name plus 3
// bytes, so an exported "tick" of 40 code bytes is reported as 47.
std::vector<MapItem> KviGenerator::map_items() const {
  std::vector<MapItem> items;
  for (const auto& [name, func] : comp.function_dict) {
    auto size = function_sizes.find(name);
    if (size == function_sizes.end()) continue;
    long bytes = size->second;
    if (api.count(name)) bytes += static_cast<long>(name.size()) + 3;
    items.push_back({function_file(name), name, "Function", bytes});
  }

  // Scalar globals take 3 bytes, strings and byte lists take 4 plus their data, and tuples take 3
  // plus their record in the data blob; any other type throws.
  for (const auto& [name, any] : globals) {
    const ValuePtr& v = any.value();
    const int type = v->type();
    long bytes = 0;
    if (type == TC_NONE || type == TC_INT || type == TC_FUNC || type == TC_CFUNC ||
        type == TC_BOOL || type == TC_UNBOUND)
      bytes = 3;
    else if (type == TC_STRING || type == TC_BYTE_LIST)
      bytes = 4 + data_length(v);
    else if (type == TC_TUPLE)  // its triple and the tuple record it points at
      bytes = 3 + _get_blob_entry_size(any, sizes.data_blob).value_or(0);
    else
      throw InternalError("Unexpected global variable type: " + std::to_string(type));
    // A global's file is its own string file if it has one, otherwise the file of its first
    // reference; a global with neither is an internal error.
    std::optional<std::string> file = own_file(v);
    if (!file) file = first_reference(name);
    if (!file) throw InternalError("Global found without a file reference: " + name);
    items.push_back({*file, name, "Global", bytes});
  }

  const long blob_size = sizes.data_blob;
  for (const auto& [key, v] : constants) {
    const int type = v->type();
    // Function constants are skipped here because they are already reported as functions.
    if (type == TC_FUNC || type == TC_CFUNC) continue;
    long bytes = 0;
    if (type == TC_NONE || type == TC_INT || type == TC_BOOL || type == TC_UNBOUND) {
      bytes = 3;
    } else if (type == TC_STRING || type == TC_TUPLE || type == TC_BYTE_LIST) {
      const auto entry = _get_blob_entry_size(AnyValue(v), blob_size);
      // A blob-sized constant whose entry cannot be sized is left out of the report instead of
      // failing.
      if (!entry) continue;
      bytes = 3 + *entry;
    } else {
      throw InternalError("Unexpected constant type: " + std::to_string(type));
    }
    std::optional<std::string> file = own_file(v);
    // The file is chosen in this order: the value's own file, a recorded native file, the first
    // reference, then the constant's first-reference table.
    if (auto it = native_files_.find(key); !file && it != native_files_.end()) file = it->second;
    if (!file) file = first_reference(key);
    if (!file)
      if (auto it = constants_first_reference.find(key); it != constants_first_reference.end())
        file = it->second;
    if (!file) throw InternalError("Constant found without a file reference: " + key);
    items.push_back({*file, key, "Constant", bytes});
  }
  // Spellings are unified only after all items are gathered, so that map_files totals each file
  // once whatever form its items recorded.
  for (auto& item : items) item.file = display_file(item.file);
  return items;
}

// This needs compute_kvi to have run first. Each function's bytes are sliced from function_segment
// by its offset and size, and at() throws if an offset has no recorded size. Sections are joined
// as summary, RPCs, functions by size, files, then instructions.
std::string KviGenerator::dump_map() {
  if (!computed_) throw InternalError("dump_map needs a computed image");
  log::StepTimer timer(logger(), "Writing the map");
  std::vector<image::MapFunction> functions;
  for (const auto& [name, offset] : function_offsets) {
    const long size = function_sizes.at(name);
    std::vector<std::uint8_t> code(function_segment.begin() + offset,
                                   function_segment.begin() + offset + size);
    functions.push_back({name, offset, size, Disassembly(code).to_list()});
  }
  return image::map_size_summary(sizes) +
         image::map_available_rpcs(std::vector<std::string>(api.begin(), api.end())) +
         image::map_functions_by_size(functions) + image::map_files(map_items()) +
         image::map_function_instructions(functions);
}

// This picks the function whose start, func_addr plus its offset, is the greatest one not above
// the address. With func_addr 0x100 and offsets 0 and 0x40, address 0x150 falls in the second
// function, which starts at 0x140.
std::string KviGenerator::find(long long script_addr) {
  if (!computed_) throw InternalError("find needs a computed image");
  const std::string* chosen = nullptr;
  long start = 0;
  for (const auto& [name, offset] : function_offsets) {
    const long s = func_addr + offset;
    if (s <= script_addr && (!chosen || s > start)) {
      chosen = &name;
      start = s;
    }
  }
  // Negated as unsigned: the most negative value has no positive twin.
  const unsigned long long magnitude =
      script_addr < 0 ? 0ULL - static_cast<unsigned long long>(script_addr)
                      : static_cast<unsigned long long>(script_addr);
  // A negative address such as -16 prints as "-10", keeping the sign outside the hex digits.
  const std::string addr = image::strprintf(script_addr < 0 ? "-%llx" : "%llx", magnitude);
  if (!chosen)
    throw UserError(image::strprintf("Address not found: 0x%s (first function starts at offset 0x%lx)",
                                     addr.c_str(), func_addr));
  // Past the end of the code no function holds the address.
  if (auto size = function_sizes.find(*chosen);
      size != function_sizes.end() && script_addr >= start + size->second)
    throw UserError(image::strprintf("Address not found: 0x%s (last function ends at offset 0x%lx)",
                                     addr.c_str(), start + size->second - 1));
  logger().info(image::strprintf("Function %s offset from start of .kvi file: 0x%lx",
                                 chosen->c_str(), start));

  // Each instruction is copied into a plain record. An integer argument becomes number_argument,
  // and a jump argument becomes target_kvi_offset only while its target instruction is still
  // alive.
  auto f = script_function(*chosen);
  std::vector<image::ListedInstruction> listed;
  for (const auto& [offset, ins] : f->instructions) {
    image::ListedInstruction li;
    li.line_number = ins->line_number;
    li.kvi_offset = ins->kvi_offset;
    li.op_code = ins->op_code;
    li.details = ins->details;
    if (const auto* n = std::get_if<long long>(&ins->argument)) li.number_argument = *n;
    if (const auto* t = std::get_if<std::weak_ptr<instructions::Instruction>>(&ins->argument))
      if (const auto target = t->lock()) li.target_kvi_offset = target->kvi_offset;
    listed.push_back(std::move(li));
  }
  std::vector<std::string> lines;
  // Source is read only for script functions not recorded as native. A relative name is tried as
  // given and then under the load root; a missing file leaves lines empty.
  if (!native_files_.count(*chosen) && f->filename) {
    // A relative script name is relative to where the script was loaded.
    std::filesystem::path path = *f->filename;
    const SourceManager& sources = Instruction::source_manager();
    if (path.is_relative() && !std::filesystem::exists(path) && !sources.root_path.empty())
      path = std::filesystem::path(sources.root_path) / path;
    lines = read_lines(path.string());
  }
  return image::function_listing(lines, listed, start, static_cast<long>(script_addr));
}

void KviGenerator::disassemble(const std::string& function_name) {
  disassemble(function_name, std::cout);
}

// This needs a computed image. It throws NotFoundError for an unknown function and a script error
// for a function that the image left out.
void KviGenerator::disassemble(const std::string& function_name, std::ostream& out) {
  if (!computed_) throw InternalError("disassemble needs a computed image");
  auto f = script_function(function_name);
  if (!f) throw NotFoundError("function " + function_name + "()");
  if (!function_names.count(function_name))
    throw KivoscriptException("function " + function_name +
                              "() is not in the image: nothing exports, hooks or calls it");
  Disassembly(*f).dump(out);
}

}  // namespace kivo
