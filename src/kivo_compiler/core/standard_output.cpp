/*
 * Ends a program by flushing both the C++ stream and the C buffer of standard output, and reports
 * any output that was lost as a diagnostic on standard error.
 */
#include "kivo_compiler/core/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "kivo_compiler/core/diagnostic.hpp"

namespace kivo {

int finish_standard_output(const std::string& prog, int status, bool lost_elsewhere) {
  // errno is cleared so that a value left by earlier calls is not reported as the cause of a
  // failed flush.
  errno = 0;
  std::cout.flush();
  const bool flush_failed = std::fflush(stdout) != 0;
  const int err = errno;
  if (!lost_elsewhere && !flush_failed && !std::ferror(stdout) && std::cout.good()) return status;
  Diagnostic lost;
  lost.message = "cannot write standard output";
  if (flush_failed && err != 0) lost.message += std::string(": ") + std::strerror(err);
  lost.text = prog + ": " + lost.message;
  const std::string message = rendered(lost);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace kivo
