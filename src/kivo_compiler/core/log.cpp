#include "kivo_compiler/core/log.hpp"

#include <cstdio>
#include <exception>

namespace kivo::log {

namespace {
Level g_threshold = Level::WARNING;
long g_warnings = 0;
}

long warning_count() { return g_warnings; }

void set_threshold(Level level) { g_threshold = level; }
Level threshold() { return g_threshold; }
bool enabled(Level level) { return static_cast<int>(level) >= static_cast<int>(g_threshold); }

const char* level_name(Level level) {
  switch (level) {
    case Level::DEBUG: return "DEBUG";
    case Level::INFO: return "INFO";
    case Level::WARNING: return "WARNING";
    case Level::ERROR: return "ERROR";
    case Level::CRITICAL: return "CRITICAL";
  }
  return "UNKNOWN";
}

void Logger::log(Level level, const std::string& message) const {
  if (level == Level::WARNING) ++g_warnings;
  if (!enabled(level)) return;
  std::string line = std::string(level_name(level)) + ":" + component_ + ":" + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

StepTimer::StepTimer(const Logger& logger, std::string step)
    : logger_(enabled(Level::DEBUG) ? &logger : nullptr),
      step_(std::move(step)),
      start_(std::chrono::steady_clock::now()),
      exceptions_(std::uncaught_exceptions()) {}

StepTimer::~StepTimer() {
  if (!logger_ || std::uncaught_exceptions() > exceptions_) return;
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start_;
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", took.count());
  logger_->debug(step_ + " took " + ms + " ms");
}

void script_warning(const std::string& file, int line, const std::string& text) {
  static const Logger compiler("kivo_compiler.compiler");
  std::string place = file + ":";
  if (line > 0) place += std::to_string(line) + ":";
  compiler.warning(place + " warning: " + text);
}

}  // namespace kivo::log
