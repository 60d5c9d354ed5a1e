/*
 * Starts a toolchain program with posix_spawnp, with a pipe wired to its standard error.
 * Everything the program writes there is collected until the pipe closes, and then its exit is
 * awaited. Fd owns each pipe end and closes it when it leaves scope, including when a throw leaves
 * run_process. The child's environment is ours, with the caller's entries taking precedence.
 */
#include "kivo_compiler/native/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kivo_compiler/core/errors.hpp"

extern char** environ;

namespace kivo::native {

namespace {

class Fd {
 public:
  Fd() = default;
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
};

// Our environment with the extra entries replacing or joining it.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  // An entry whose name appears in extra is dropped here and added again with the new value below,
  // so the child never sees two entries for one name.
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
    env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& extra_env) {
  if (argv.empty()) throw InternalError("run_process without a program");
  const auto env = child_environment(extra_env);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The dup2 copy onto descriptor 2 does not
  // inherit the flag, so the child's standard error is the only write end it holds.
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw KivoscriptException("cannot run " + argv[0] + ": " + std::strerror(errno));
  Fd read_end, write_end;
  read_end.fd = fds[0];
  write_end.fd = fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDERR_FILENO);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw KivoscriptException("cannot run " + argv[0] + ": " + std::strerror(rc));
  // The parent's write end must close before reading; otherwise read would never see end of file,
  // because one writer would stay open.
  write_end.close();

  ProcessResult result;
  char buf[4096];
  // Reads until end of file. A read interrupted by a signal is retried, and any other error ends
  // the loop with what was gathered so far.
  while (true) {
    ssize_t n = ::read(read_end.fd, buf, sizeof buf);
    if (n > 0) result.errors.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw KivoscriptException("waiting for " + argv[0] + ": " + std::strerror(errno));
  }
  // A child killed by signal 9 reports 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace kivo::native
