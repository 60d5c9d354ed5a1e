#include "kivo_compiler/core/errors.hpp"

#include <filesystem>

namespace kivo {

namespace {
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

KivoscriptException KivoscriptException::in_file(const std::string& message,
                                                 const std::string& file_path) {
  return KivoscriptException(message, std::nullopt, file_path);
}

KivoscriptException& KivoscriptException::at(const std::string& file_path, int line) {
  if (!place_file_ && !file_path.empty()) {
    place_file_ = file_path;
    place_line_ = line > 0 ? line : 0;
  }
  return *this;
}

KivoscriptException& KivoscriptException::note(const std::string& text) {
  for (const auto& n : notes_)
    if (n == text) return *this;
  notes_.push_back(text);
  return *this;
}

std::string KivoscriptException::report() const {
  std::string out;
  if (place_file_) {
    out = *place_file_ + ":";
    if (place_line_ > 0) out += std::to_string(place_line_) + ":";
    out += " ";
  }
  out += what();
  for (const auto& n : notes_) out += "\nnote: " + n;
  return out;
}

}  // namespace kivo
