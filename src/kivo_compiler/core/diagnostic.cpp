/*
 * Renders a Diagnostic in the process-wide form that set_diagnostic_format picks, text by default.
 * The output is either the diagnostic's prepared text or a one-line JSON object whose keys keep
 * the order they are set in. Parts that are absent become JSON null.
 */
#include "kivo_compiler/core/diagnostic.hpp"

#include <nlohmann/json.hpp>

namespace kivo {

namespace {
DiagnosticFormat g_format = DiagnosticFormat::Text;

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

void set_diagnostic_format(DiagnosticFormat format) { g_format = format; }
DiagnosticFormat diagnostic_format() { return g_format; }

std::string json_line(const Diagnostic& d) {
  nlohmann::ordered_json j;
  j["severity"] = d.severity == Diagnostic::Severity::Error ? "error" : "warning";
  j["file"] = or_null(d.file);
  // A line is written only together with a file; without a file it is null even when set.
  j["line"] = d.file ? or_null(d.line) : nullptr;
  j["function"] = or_null(d.function);
  j["message"] = d.message;
  j["note"] = or_null(d.note);
  j["text"] = d.text;
  // Script text and file names may hold any bytes; a report must never fail.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Reads the global form at each call, so the form must be set before any diagnostic is reported.
std::string rendered(const Diagnostic& d) {
  return (g_format == DiagnosticFormat::Json ? json_line(d) : d.text) + "\n";
}

}  // namespace kivo
