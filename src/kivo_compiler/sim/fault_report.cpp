/*
 * Turns a faulted run and the debug information into readable text, and the interpreter's counts
 * into per-file line coverage. `fault_report` walks the fault's frames from outermost to
 * innermost, mapping each node offset to a file and line. It then lists the innermost frame's
 * locals by name. `line_coverage` matches each debug-info function to the interpreter's counts by
 * the function's start offset, and merges functions into files by their normalised absolute path.
 */
#include "kivo_compiler/sim/fault_report.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "kivo_compiler/core/printable.hpp"

namespace kivo::sim {

std::string fault_report(const RunFault& fault, const DebugSource* source, const Naming& names,
                         const std::string& prefix) {
  // A fault before the first instruction has no place in the script.
  if (fault.frames.empty()) return prefix + fault.what() + "\n";
  // Without debug information the report is the single message, plus a hint on how to get source
  // lines.
  if (!source) return prefix + fault.what() + " (compile with -g for source lines)\n";
  std::string out = "Traceback (node call stack):\n";
  for (const FaultFrame& fr : fault.frames) {
    // Debug functions are found by the start offset of the frame's function; a frame with no
    // function or no line at its offset prints "?" and the raw offset instead.
    const auto* f = source->function(fr.fn->offset);
    const auto line = f ? f->line_at(fr.offset) : std::nullopt;
    if (!f || !line) {
      out += "  File \"?\", in " + printable_name(fr.fn->name) + " at node offset " + std::to_string(fr.offset) + "\n";
      continue;
    }
    out += "  File \"" + f->file + "\", line " + std::to_string(*line) + ", in " + printable_name(fr.fn->name) + "\n";
    // The source text is added only when the file can be read and the line is not blank.
    if (const auto text = source->source_line(f->file, *line); text && !text->empty()) out += "    " + *text + "\n";
  }
  out += prefix + "fault: " + fault.reason + " (" + fault.instruction + " at node offset " +
         std::to_string(fault.offset) + ")\n";
  // `fault_frames` lists frames outermost first, so the last one is the frame that faulted; only
  // its locals are shown.
  const FaultFrame& inner = fault.frames.back();
  const auto* f = source->function(inner.fn->offset);
  std::string locals;
  for (std::size_t k = 0; k < inner.locals.size(); ++k) {
    if (inner.locals[k].is(Kind::Unbound)) continue;  // never set, or deleted
    // A slot with no debug name is shown by index. For example, slots 0 = 3, 1 unbound and 2 = 'x'
    // with no names give "local 0 = 3, local 2 = 'x'".
    const auto name = f ? f->local_name(static_cast<std::uint32_t>(k)) : std::nullopt;
    locals += (locals.empty() ? "" : ", ") + (name ? *name : "local " + std::to_string(k)) + " = " +
              item_form(inner.locals[k], names);
  }
  out += "  locals of " + printable_name(inner.fn->name) + ": " + (locals.empty() ? "none" : locals) + "\n";
  return out;
}

std::vector<CoveredFile> line_coverage(const DebugSource& source, const std::vector<Interpreter::Counts>& counts) {
  // Counts are keyed by the function's start offset, the same key debug info uses in `fn.start`. A
  // function that never ran has no entry and gets zero counts.
  std::map<std::uint32_t, const Interpreter::Counts*> by_start;
  for (const auto& c : counts) by_start[c.fn->offset] = &c;
  std::vector<CoveredFile> files;
  // The returned reference points into `files` and stays valid only until the next call, which may
  // grow the vector.
  const auto file_for = [&](const std::string& name) -> CoveredFile& {
    // genhtml reads the source from wherever it runs.
    std::error_code ec;
    const auto found = source.source_path(name);
    const auto whole = std::filesystem::absolute(found, ec);
    // If the path cannot be made absolute, the path as found is used; normalising merges two
    // spellings of one file into one entry.
    const std::string path = (ec ? found : whole).lexically_normal().string();
    for (auto& f : files)
      if (f.path == path) return f;
    files.push_back({path, {}, {}});
    return files.back();
  };
  for (const auto& fn : source.info().functions) {
    if (fn.lines.empty() || !fn.first_line) continue;  // a native stub
    CoveredFile& file = file_for(fn.file);
    const auto it = by_start.find(fn.start);
    const Interpreter::Counts* c = it == by_start.end() ? nullptr : it->second;
    // A function's count is its number of calls, or 0 when it was never decoded or entered.
    file.functions.push_back({fn.name, *fn.first_line, c ? c->calls : 0});
    for (std::size_t k = 0; k < fn.lines.size(); ++k) {
      // Where control entered the line at its start; a jump into the middle
      // (a loop's test, the return after an if) does not count.
      const std::uint32_t first = fn.lines[k].offset;
      // An offset beyond the counted code, or a function with no counts, gives 0 runs.
      const std::uint64_t runs = c && first < c->hits.size() ? c->hits[first] : 0;
      auto& line = file.lines[fn.lines[k].line];
      // For example, a line with entries at offsets 4 (run 10 times) and 20 (run 3 times) reports
      // 10.
      line = std::max(line, runs);
    }
  }
  return files;
}

}  // namespace kivo::sim
