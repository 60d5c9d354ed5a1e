// One error or warning as a program reports it: its parts, and the text the
// default form prints. The form is chosen once per process (--diagnostics).
#pragma once
#include <optional>
#include <string>

namespace kivo {

struct Diagnostic {
  enum class Severity { Error, Warning };
  Severity severity = Severity::Error;
  std::optional<std::string> file;
  std::optional<int> line;  // known only with a file
  std::optional<std::string> function;
  std::string message;
  std::optional<std::string> note;  // several notes are one per line
  std::string text;                 // the text form, without the final line feed
};

enum class DiagnosticFormat { Text, Json };

void set_diagnostic_format(DiagnosticFormat format);
DiagnosticFormat diagnostic_format();

// The diagnostic as the current form writes it: its text, or one JSON object
// on one line; always ends with a line feed.
std::string rendered(const Diagnostic& d);

// The JSON object alone, one line, no line feed. Bytes that are not UTF-8
// become U+FFFD.
std::string json_line(const Diagnostic& d);

}  // namespace kivo
