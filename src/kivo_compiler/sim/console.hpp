// The node's printed output: PRINT_ITEM and PRINT_NEWLINE with the softspace
// flag, which lives for the whole run.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "kivo_compiler/sim/output_stream.hpp"

namespace kivo::sim {

class Console {
 public:
  explicit Console(std::FILE* out = stdout) : out_(out) {}
  ~Console() { flush(); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void print_item(std::string_view form) {
    if (softspace_) buffer_ += ' ';
    buffer_ += form;
    softspace_ = true;
    if (buffer_.size() > (1u << 16)) flush();
  }
  void print_newline() {
    buffer_ += '\n';
    softspace_ = false;
    if (buffer_.size() > (1u << 16)) flush();
  }
  // Text that is not an item (the result line); ends a pending line first.
  void write_line(std::string_view line) {
    if (!at_line_start()) buffer_ += '\n';
    buffer_ += line;
    buffer_ += '\n';
    softspace_ = false;
  }
  void flush() {
    if (!out_.file()) return;  // kept in the buffer
    if (!buffer_.empty()) {
      line_start_ = buffer_.back() == '\n';
      out_.write(buffer_);
      buffer_.clear();
    }
    out_.flush();
  }
  // The errno of the first write to the stream that failed, or 0.
  int write_error() const { return out_.file() ? out_.error() : 0; }
  // Without a stream: everything written so far.
  const std::string& text() const { return buffer_; }
  // Without a stream: hands over the complete lines written so far (a mesh
  // run prefixes each with its node); a line still open stays.
  std::string take_lines() {
    const auto end = buffer_.rfind('\n');
    if (end == std::string::npos) return {};
    std::string lines = buffer_.substr(0, end + 1);
    buffer_.erase(0, end + 1);
    return lines;
  }

 private:
  // Any byte but a line feed (a NUL included) leaves a line open.
  bool at_line_start() const { return buffer_.empty() ? line_start_ : buffer_.back() == '\n'; }
  OutputStream out_;
  std::string buffer_;
  bool softspace_ = false;
  bool line_start_ = true;  // of what was flushed
};

}  // namespace kivo::sim
