/*
 * Builds the compiler's error objects and turns them into reports. A KivoscriptException fixes its
 * what() text at construction from the message and the function or file it names. A place and
 * notes can be added later through the chaining at() and note(), and report() and diagnostic()
 * combine them. ApiException carries only a place. Both share place_prefix and placed_error, so
 * the text form and the parts agree.
 */
#include "kivo_compiler/core/errors.hpp"

#include <filesystem>

namespace kivo {

namespace {
// A function beats a file, and only the file's base name appears: message "bad" with file
// "dir/x.txt" gives "bad (x.txt)".
std::string compose(const std::string& message, const std::optional<std::string>& function,
                    const std::optional<std::string>& file) {
  if (function) return message + " (" + *function + ")";
  if (file) return message + " (" + std::filesystem::path(*file).filename().string() + ")";
  return message;
}
}  // namespace

KivoscriptException::KivoscriptException(const std::string& message)
    : KivoscriptException(message, std::nullopt, std::nullopt) {}

KivoscriptException::KivoscriptException(const std::string& message,
                                         std::optional<std::string> function,
                                         std::optional<std::string> file)
    : std::runtime_error(compose(message, function, file)),
      message_(message),
      function_(std::move(function)),
      file_(std::move(file)) {}

KivoscriptException KivoscriptException::in_function(const std::string& message,
                                                     const std::string& function_text) {
  return KivoscriptException(message, function_text, std::nullopt);
}

// The name is set after construction and feeds only diagnostic(), never the what() text.
KivoscriptException KivoscriptException::in_function(const std::string& message,
                                                     const std::string& function_text,
                                                     const std::string& function_name) {
  KivoscriptException e(message, function_text, std::nullopt);
  e.function_name_ = function_name;
  return e;
}

KivoscriptException KivoscriptException::in_file(const std::string& message,
                                                 const std::string& file_path) {
  return KivoscriptException(message, std::nullopt, file_path);
}

KivoscriptException& KivoscriptException::at(const std::string& file_path, int line) {
  // An empty path never counts as a place, so a later call can still fill it in. A line of 0 or
  // less is stored as 0, meaning unknown.
  if (!place_file_ && !file_path.empty()) {
    place_file_ = file_path;
    place_line_ = line > 0 ? line : 0;
  }
  return *this;
}

KivoscriptException& KivoscriptException::note(const std::string& text) {
  // A note is skipped when the same text is already present, so a note added by several handlers
  // on the way out appears once.
  for (const auto& n : notes_)
    if (n == text) return *this;
  notes_.push_back(text);
  return *this;
}

namespace {
// "FILE:LINE: ", "FILE: " or nothing.
std::string place_prefix(const std::optional<std::string>& file, int line) {
  if (!file) return "";
  // For example ("x.txt", 12) gives "x.txt:12: ", and ("x.txt", 0) gives "x.txt: ".
  return *file + ":" + (line > 0 ? std::to_string(line) + ":" : "") + " ";
}
}  // namespace

std::string KivoscriptException::report() const {
  std::string out = place_prefix(place_file_, place_line_) + what();
  for (const auto& n : notes_) out += "\nnote: " + n;
  return out;
}

ApiException& ApiException::at(const std::string& file_path, int line) {
  // Unlike KivoscriptException::at, a later place here replaces an earlier one.
  if (!file_path.empty()) {
    place_file_ = file_path;
    place_line_ = line > 0 ? line : 0;
  }
  return *this;
}

std::string ApiException::report() const { return place_prefix(place_file_, place_line_) + what(); }

namespace {
Diagnostic placed_error(const std::optional<std::string>& file, int line, std::string message) {
  Diagnostic d;
  d.file = file;
  // A line is kept only when positive and when a file is known, since a line without a file means
  // nothing.
  if (file && line > 0) d.line = line;
  d.message = std::move(message);
  return d;
}
}  // namespace

Diagnostic KivoscriptException::diagnostic() const {
  // Without a place the file the message names is still the file at fault.
  Diagnostic d = placed_error(place_file_ ? place_file_ : file_, place_line_, message_);
  d.function = function_name_;
  // Notes are joined with line feeds into one field, in the order they were added.
  for (const auto& n : notes_) d.note = d.note ? *d.note + "\n" + n : n;
  // The text carries the place prefix, the function or file suffix and the notes, while message
  // holds the bare message.
  d.text = report();
  return d;
}

Diagnostic ApiException::diagnostic() const {
  // ApiException keeps no separate message, so what() serves as the message part.
  Diagnostic d = placed_error(place_file_, place_line_, what());
  d.text = report();
  return d;
}

}  // namespace kivo
