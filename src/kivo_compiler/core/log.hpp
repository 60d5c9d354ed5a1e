// Log records: one line per record on stderr, "LEVEL:component:message";
// warnings and errors follow the diagnostic form (text or JSON).
#pragma once
#include <chrono>
#include <string>

#include "kivo_compiler/core/diagnostic.hpp"

namespace kivo::log {

enum class Level { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// Records below the threshold are dropped. The default is WARNING until a
// program sets its own.
void set_threshold(Level level);
Level threshold();
bool enabled(Level level);

const char* level_name(Level level);

// WARNING records made so far in this process, shown or not.
long warning_count();

// A hazard in a script that does not stop the compile: a WARNING record of
// the compiler, "FILE:LINE: warning: TEXT" (no line part when line <= 0).
void script_warning(const std::string& file, int line, const std::string& text);

class Logger {
 public:
  explicit Logger(std::string component) : component_(std::move(component)) {}
  void log(Level level, const std::string& message) const;
  void debug(const std::string& m) const { log(Level::DEBUG, m); }
  void info(const std::string& m) const { log(Level::INFO, m); }
  void warning(const std::string& m) const { log(Level::WARNING, m); }
  void error(const std::string& m) const { log(Level::ERROR, m); }
  void critical(const std::string& m) const { log(Level::CRITICAL, m); }
  const std::string& component() const { return component_; }
  // A record whose parts are known: `body` is what follows "LEVEL:component:"
  // in the text form. WARNING and above are diagnostics in the chosen form.
  void record(Level level, Diagnostic parts, const std::string& body) const;

 private:
  std::string component_;
};

// Logs at DEBUG how long a step took, when it ends without an exception:
// "<step> took 12.3 ms". Costs nothing below DEBUG.
class StepTimer {
 public:
  StepTimer(const Logger& logger, std::string step);
  ~StepTimer();
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

 private:
  const Logger* logger_;  // null when DEBUG is off
  std::string step_;
  std::chrono::steady_clock::time_point start_;
  int exceptions_;
};

}  // namespace kivo::log
