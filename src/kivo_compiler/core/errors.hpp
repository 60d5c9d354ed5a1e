// Typed errors of the compiler. Their what() is the text users see.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo_compiler/core/diagnostic.hpp"

namespace kivo {

// Anything wrong with a script or an image. The text is the message alone,
// or the message followed by " (<function text form>)" when a function is
// at fault, or " (<file base name>)" when only a file is known. A function
// wins over a file.
class KivoscriptException : public std::runtime_error {
 public:
  explicit KivoscriptException(const std::string& message);
  static KivoscriptException in_function(const std::string& message,
                                         const std::string& function_text);
  // As above, with the function's name as the script spells it.
  static KivoscriptException in_function(const std::string& message,
                                         const std::string& function_text,
                                         const std::string& function_name);
  static KivoscriptException in_file(const std::string& message,
                                     const std::string& file_path);

  const std::string& message() const { return message_; }
  const std::optional<std::string>& function_text() const { return function_; }
  const std::optional<std::string>& function_name() const { return function_name_; }
  const std::optional<std::string>& file() const { return file_; }

  // Where in the script the fault lies. The first place given sticks: the
  // innermost code that knows the line sets it, outer handlers only fill a
  // gap. A line of 0 or less is unknown.
  KivoscriptException& at(const std::string& file_path, int line);
  bool has_place() const { return place_file_.has_value(); }
  const std::optional<std::string>& place_file() const { return place_file_; }
  int place_line() const { return place_line_; }
  // A line in plain words that follows the message ("note: ...").
  KivoscriptException& note(const std::string& text);
  const std::vector<std::string>& notes() const { return notes_; }
  // What users see: "FILE:LINE: " (or "FILE: "), the text of what(), and
  // one "note: " line per note; no trailing line feed.
  std::string report() const;
  // The report in parts; its text is report().
  Diagnostic diagnostic() const;

 private:
  KivoscriptException(const std::string& message, std::optional<std::string> function,
                      std::optional<std::string> file);
  std::string message_;
  std::optional<std::string> function_;
  std::optional<std::string> file_;
  std::optional<std::string> function_name_;
  std::optional<std::string> place_file_;
  int place_line_ = 0;
  std::vector<std::string> notes_;
};

// API declarations that contradict each other.
class ApiException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The declaration at fault; a line of 0 or less is unknown.
  ApiException& at(const std::string& file_path, int line);
  // What users see: "FILE:LINE: " (or "FILE: ") where known, then what().
  std::string report() const;
  // The report in parts; its text is report().
  Diagnostic diagnostic() const;

 private:
  std::optional<std::string> place_file_;
  int place_line_ = 0;
};

// A failure the user can fix that lies outside the script's code: a file
// that cannot be read or written, a setting or command-line value out of
// range, a missing tool. Its text is the whole report.
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or name that a search did not find: "not found: <name>".
class NotFoundError : public UserError {
 public:
  explicit NotFoundError(const std::string& name)
      : UserError("not found: " + name), name_(name) {}
  NotFoundError(const std::string& name, const std::string& text) : UserError(text), name_(name) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A fault inside the compiler itself (an operand that does not fit, a broken
// invariant). Reported in full, never as a script error.
class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace kivo
