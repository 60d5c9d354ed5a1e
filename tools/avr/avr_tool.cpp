/*
 * Shared helpers for the toolchain drivers: fatal messages prefixed with the driver's name, the
 * running executable's directory, running a child program, and mapping a processor name to
 * avr-gcc's -mmcu value.
 */
#include "avr_tool.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kivo::avr {

void fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool_name, message.c_str());
  std::exit(1);
}

std::filesystem::path self_dir() {
  std::error_code ec;
  // Relies on the Linux /proc/self/exe link to the running binary.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) fail("cannot find own executable: " + ec.message());
  return exe.parent_path();
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The strings in argv back these pointers for the whole spawn; the cast fits posix_spawnp's
  // non-const parameter.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) fail("cannot run " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  // Retries when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waiting for " + argv[0] + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 reports 137, as shells do.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

std::string mcu_for_cpu(const std::string& cpu) {
  // The node toolchain abbreviates ATmega parts as m<number><suffix>.
  if (cpu.size() > 1 && cpu[0] == 'm' && cpu[1] >= '0' && cpu[1] <= '9') return "atmega" + cpu.substr(1);
  fail("unknown processor: " + cpu);
}

}  // namespace kivo::avr
