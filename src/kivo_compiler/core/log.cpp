/*
 * Writes log records to stderr and flushes after each one. A record below the threshold is
 * dropped, but a WARNING is counted first. DEBUG and INFO go out as plain text lines, while
 * WARNING and above become Diagnostics rendered in the chosen form. StepTimer and script_warning
 * both go through Logger::record.
 */
#include "kivo_compiler/core/log.hpp"

#include <cstdio>
#include <exception>

#include "kivo_compiler/core/diagnostic.hpp"

namespace kivo::log {

namespace {
Level g_threshold = Level::WARNING;
long g_warnings = 0;
}

long warning_count() { return g_warnings; }

void set_threshold(Level level) { g_threshold = level; }
Level threshold() { return g_threshold; }
// Levels compare by number: with a WARNING (30) threshold, ERROR (40) passes and INFO (20) is
// dropped.
bool enabled(Level level) { return static_cast<int>(level) >= static_cast<int>(g_threshold); }

const char* level_name(Level level) {
  switch (level) {
    case Level::DEBUG: return "DEBUG";
    case Level::INFO: return "INFO";
    case Level::WARNING: return "WARNING";
    case Level::ERROR: return "ERROR";
    case Level::CRITICAL: return "CRITICAL";
  }
  // Reached only for a value outside the enumerators.
  return "UNKNOWN";
}

namespace {
void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

void Logger::log(Level level, const std::string& message) const {
  Diagnostic parts;
  parts.message = message;
  record(level, std::move(parts), message);
}

void Logger::record(Level level, Diagnostic parts, const std::string& body) const {
  // The count comes before the threshold check, so warning_count() includes warnings that were
  // never shown.
  if (level == Level::WARNING) ++g_warnings;
  if (!enabled(level)) return;
  parts.text = std::string(level_name(level)) + ":" + component_ + ":" + body;
  // Warnings and errors are diagnostics; progress records stay text lines.
  if (static_cast<int>(level) < static_cast<int>(Level::WARNING)) return write_stderr(parts.text + "\n");
  // ERROR and CRITICAL both map to the error severity.
  parts.severity = level == Level::WARNING ? Diagnostic::Severity::Warning : Diagnostic::Severity::Error;
  write_stderr(rendered(parts));
}

StepTimer::StepTimer(const Logger& logger, std::string step)
    : logger_(enabled(Level::DEBUG) ? &logger : nullptr),
      step_(std::move(step)),
      start_(std::chrono::steady_clock::now()),
      exceptions_(std::uncaught_exceptions()) {}

StepTimer::~StepTimer() {
  // A timer destroyed while an exception unwinds past it sees more uncaught exceptions than at its
  // start and stays silent; a timer living inside a catch handler still logs.
  if (!logger_ || std::uncaught_exceptions() > exceptions_) return;
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start_;
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", took.count());
  logger_->debug(step_ + " took " + ms + " ms");
}

void script_warning(const std::string& file, int line, const std::string& text) {
  static const Logger compiler("kivo_compiler.compiler");
  Diagnostic parts;
  parts.file = file;
  if (line > 0) parts.line = line;
  parts.message = text;
  compiler.record(Level::WARNING, std::move(parts),
                  file + ":" + (line > 0 ? std::to_string(line) + ":" : "") + " warning: " + text);
}

}  // namespace kivo::log
