// Typed errors of the compiler. Their what() is the text users see.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>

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
  static KivoscriptException in_file(const std::string& message,
                                     const std::string& file_path);

  const std::string& message() const { return message_; }
  const std::optional<std::string>& function_text() const { return function_; }
  const std::optional<std::string>& file() const { return file_; }

 private:
  KivoscriptException(const std::string& message, std::optional<std::string> function,
                      std::optional<std::string> file);
  std::string message_;
  std::optional<std::string> function_;
  std::optional<std::string> file_;
};

// API declarations that contradict each other.
class ApiException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or name that a search did not find: "not found: <name>".
class NotFoundError : public std::runtime_error {
 public:
  explicit NotFoundError(const std::string& name)
      : std::runtime_error("not found: " + name), name_(name) {}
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
