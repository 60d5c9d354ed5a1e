/*
 * Gives the tests ways to run child processes, handle files and guard process-wide state.
 * run_program forks and execs the target program. It gathers stdout and stderr through two pipes,
 * or sends stdout to a file, and then waits for the child to get its status. The run helpers only
 * fill in different arguments for it. TempDir, CurrentDirectory and EnvironmentGuard change state
 * in their constructor or in set, then undo the change in their destructor without throwing.
 */
#include "support/support.hpp"
#include "support/guards.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kivo::test {

namespace fs = std::filesystem;

namespace {
RunResult run_program(const std::vector<std::string>& argv, const fs::path& cwd,
                      const std::map<std::string, std::string>& env, const fs::path& stdout_file) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!stdout_file.empty()) {
      int fd = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // When writing to a file, dup2 points the pipe's write descriptor at the file, so the dup2
      // onto fd 1 below sends stdout there. The parent's out pipe then reaches EOF at once, and
      // r.out stays empty.
      if (fd < 0 || dup2(fd, out_pipe[1]) < 0) _exit(127);
      close(fd);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Every pipe end held by the child has to be closed. Otherwise the parent's reads would never
    // see EOF while the child still holds a write end.
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Standard input comes from /dev/null, so a child that reads input gets EOF instead of waiting
    // on the test's terminal.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // A failed chdir exits with 127, the same status as a failed exec.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // The entries are added on top of the inherited environment and replace any variables with the
    // same names. Only the child is affected.
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent has to close its own write ends, or read would never return 0 and the loop would
  // not end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult r;
  // Both pipes are polled together, so a child that fills one pipe cannot stall while the parent
  // is blocked reading the other. A descriptor is closed and set to -1 once read returns 0 or an
  // error.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal death is reported as 128 plus the signal, so SIGKILL (9) gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}
}  // namespace

RunResult run(const std::vector<std::string>& argv, const fs::path& cwd,
              const std::map<std::string, std::string>& env) {
  return run_program(argv, cwd, env, {});
}

RunResult run_to_file(const std::vector<std::string>& argv, const fs::path& stdout_file,
                      const fs::path& cwd) {
  return run_program(argv, cwd, {}, stdout_file);
}

RunResult run_generator(std::vector<std::string> args, const fs::path& cwd,
                        const std::map<std::string, std::string>& env) {
  // The built generator's path goes in front as argv[0].
  args.insert(args.begin(), program("kvi_generator").string());
  return run(args, cwd, env);
}

fs::path source_dir() { return KIVO_SOURCE_DIR; }
fs::path binary_dir() { return KIVO_BINARY_DIR; }
fs::path program(const std::string& name) { return binary_dir() / "bin" / name; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  // Missing parent folders are created first. Binary mode writes the text byte for byte.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

int gone_pid() {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child exits at once. The parent reaps it, so the returned id belongs to no live child.
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kivo-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer with a unique name and creates that folder.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  fs::remove_all(path_, ec);
}

CurrentDirectory::CurrentDirectory(const std::filesystem::path& dir)
    : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

CurrentDirectory::~CurrentDirectory() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

EnvironmentGuard::~EnvironmentGuard() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

void EnvironmentGuard::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first set of a name records its old value. For example, after set("X","a") and then
  // set("X","b"), the destructor still restores X's value from before "a", or unsets X if it had
  // none.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

}  // namespace kivo::test
