/*
 * Starts qvt as a child with a merged environment and reads its stdout and stderr through two
 * pipes until both close. It then waits for the child and returns the exit status with both
 * outputs. QvtPath finds the binary for RunQvt.
 */
#include "QvtProcess.h"

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string QvtPath() {
  const char* dir = std::getenv("QV_BINARY_DIR");
  return dir ? std::string(dir) + "/src/cli/qvt" : std::string();
}

QvtResult RunQvt(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  QvtResult r;
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Inherited entries whose name the caller sets are dropped; an empty value then adds nothing
    // back, which removes the variable.
    if (!env.count(entry.substr(0, entry.find('=')))) envText.push_back(entry);
  }
  for (const auto& [k, v] : env)
    if (!v.empty()) envText.push_back(k + "=" + v);
  const std::string path = QvtPath();
  std::vector<char*> argv{const_cast<char*>(path.c_str())}, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2], err[2];
  // If a pipe cannot be made, the result has exitCode -1 and empty output.
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    // No terminal: setsid drops the controlling terminal so that no prompt can block.
    setsid();
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    execve(path.c_str(), argv.data(), envp.data());
    // This runs only if execve fails, so the parent sees exit code 127.
    _exit(127);
  }
  // The parent closes the write ends, or its reads would never see end of file.
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  // Both pipes are read in one poll loop, so a child that fills one pipe cannot block while the
  // parent waits on the other.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
