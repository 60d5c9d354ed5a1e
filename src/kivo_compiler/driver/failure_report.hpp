// How failures of a compile become messages on stderr.
#pragma once
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kivo_compiler/core/diagnostic.hpp"

namespace kivo::driver {

inline const std::string TRACEBACK_HEADER = "Traceback (most recent call last):\n";

// The file named by a traceback frame line ('  File "PATH", line N'), or
// nothing for any other line. Linear in the line's length.
std::optional<std::string> frame_file(std::string_view line);

// The report with the traceback's first line put in front when it lacks it.
std::string with_traceback_header(const std::string& report);

// Removes from an interpreter traceback every frame whose file lies in
// `install_dir` or directly in one of its subdirectories, together with the
// indented source lines shown under it.
std::string trim_traceback(const std::string& formatted, const std::filesystem::path& install_dir);

// The trimmed report of a failure in the script's own code, or nothing when
// no frame of the script is left (then the failure is the compiler's own).
std::optional<std::string> script_failure_report(const std::string& formatted,
                                                 const std::filesystem::path& install_dir);

// The full report of an unexpected failure: the interpreter's whole
// traceback for interpreter failures, else the error's kind, the step that
// was running and the message. The last line ends with the message.
std::string full_report(const std::exception& e, const std::string& step);

// The parts of a failure's report, its text left empty: the place, function
// and notes of a script or declaration error; for an interpreter failure the
// place of its deepest frame outside `install_dir` (a syntax error's own
// place) and "Kind: message"; else the message alone.
Diagnostic failure_parts(const std::exception& e, const std::filesystem::path& install_dir);

}  // namespace kivo::driver
