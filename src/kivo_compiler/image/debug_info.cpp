// The debug information of the image just built: every carried function's
// place in the function segment and in its script, and the names the node
// code only knows by number.
#include <algorithm>
#include <climits>

#include "kivo_compiler/core/errors.hpp"
#include "kivo_compiler/image/kvi_generator.hpp"
#include "kivo_compiler/isa/format.hpp"
#include "kivo_compiler/translator/kivo_func.hpp"

namespace kivo {
namespace {

// The script line of every record with node code, by node offset. A record
// that starts a line says so, and the records after it carry that line, as
// the listing's line table does; folding and print rewriting keep the mark
// on the record that takes the first one's place. Where the translation
// dropped a line's first record, the line the record was read on, which is
// then later than the one carried, takes over.
//
// A record read from the listing also carries the line the host
// interpreter dates it by (its innermost expression's first line), which is
// what a Python traceback of the same fault shows; where there is one it
// wins, and a record the translation made up stays on the line before it.
std::vector<debuginfo::LineEntry> line_table(const KivoFunc& f) {
  std::vector<debuginfo::LineEntry> table;
  std::optional<int> current, host;
  for (const auto& [key, record] : f.instructions) {
    if (record->line_number && *record->line_number > 0)
      current = *record->line_number;
    else if (record->part_of_line_num > current.value_or(0))
      current = record->part_of_line_num;
    if (record->host_line > 0) host = record->host_line;
    const std::optional<int> line = host ? host : current;
    if (record->KIVO_WIDTH() == 0 || !line) continue;
    if (!table.empty() && table.back().line == *line) continue;
    table.push_back({static_cast<std::uint32_t>(record->kvi_offset), *line});
  }
  return table;
}

// Slot names from the records that read, write or delete a slot; an
// argument the code never touches is named by the function's signature.
std::vector<std::string> local_names(const KivoFunc& f) {
  std::vector<std::string> names(static_cast<std::size_t>(std::max(0, f.num_arguments + f.num_locals)));
  for (const auto& [key, record] : f.instructions) {
    const auto kind = record->kind();
    if (kind != isa::Kind::LoadFast && kind != isa::Kind::StoreFast && kind != isa::Kind::DeleteFast)
      continue;
    if (!record->number || *record->number < 0 || static_cast<std::size_t>(*record->number) >= names.size())
      continue;
    std::string& name = names[static_cast<std::size_t>(*record->number)];
    if (name.empty()) name = record->details;
  }
  if (f.function.get() && PyObject_HasAttrString(f.function.get(), "__code__")) {
    const py::Ref varnames = py::attr(py::attr(f.function, "__code__"), "co_varnames");
    if (PyTuple_Check(varnames.get()))
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(varnames.get()) && i < f.num_arguments; ++i) {
        std::string& name = names[static_cast<std::size_t>(i)];
        PyObject* item = PyTuple_GET_ITEM(varnames.get(), i);
        if (name.empty() && PyUnicode_Check(item)) name = py::utf8(py::Ref::borrow(item));
      }
  }
  return names;
}

// The line the function's definition starts on; else its first line of code.
std::optional<int> first_line(const KivoFunc& f, const std::vector<debuginfo::LineEntry>& lines) {
  if (f.function.get() && PyObject_HasAttrString(f.function.get(), "__code__")) {
    const py::Ref first = py::attr(py::attr(f.function, "__code__"), "co_firstlineno");
    if (PyLong_Check(first.get())) {
      const long n = PyLong_AsLong(first.get());
      if (n == -1 && PyErr_Occurred()) PyErr_Clear();
      else if (n > 0 && n <= INT_MAX) return static_cast<int>(n);
    }
  }
  if (lines.empty()) return std::nullopt;
  return std::min_element(lines.begin(), lines.end(),
                          [](const auto& a, const auto& b) { return a.line < b.line; })
      ->line;
}

}  // namespace

debuginfo::DebugInfo KviGenerator::debug_info() const {
  if (!computed_) throw InternalError("debug information needs a computed image");
  debuginfo::DebugInfo info;
  info.crc = crc;
  info.size = static_cast<std::uint32_t>(image.size());
  for (const auto& name : function_names) {
    auto f = script_function(name);
    if (!f) throw InternalError("function " + name + "() has no record");
    debuginfo::Function out;
    out.name = name;
    out.file = map_file_of(name);
    out.start = static_cast<std::uint32_t>(function_offsets.at(name));
    out.size = static_cast<std::uint32_t>(function_sizes.at(name));
    out.lines = line_table(*f);
    out.first_line = first_line(*f, out.lines);
    out.arguments = static_cast<unsigned>(std::max(0, f->num_arguments));
    out.locals = local_names(*f);
    info.functions.push_back(std::move(out));
  }
  std::sort(info.functions.begin(), info.functions.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });
  for (const auto& [name, value] : globals) info.globals.push_back(name);
  const std::string prefix = "_wrapped_";
  for (const BlobValue& v : blob_values)
    if (v.symbol.starts_with(prefix))
      info.natives.push_back({v.symbol.substr(prefix.size()),
                              static_cast<std::uint32_t>(BASE_IMAGE_ADDR + blob_addr + v.offset + 1)});
  std::sort(info.natives.begin(), info.natives.end(),
            [](const auto& a, const auto& b) { return a.address < b.address; });
  return info;
}

}  // namespace kivo
