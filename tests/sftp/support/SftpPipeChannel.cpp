/*
 * Runs a local SFTP server program as a child process and carries SFTP bytes over its standard
 * pipes. Start forks and execs the server with stdin, stdout and stderr on pipes. Send then writes
 * requests to its stdin, and Pump, called in a loop by the owner, waits for output and hands
 * stdout data to the attached events. Stderr output goes both to FStderr and to the events. End of
 * file on stdout marks the channel closed and reaps the child, while Close ends it from our side
 * by closing stdin; Send and Pump need a successful Start first.
 */
#include "support/SftpPipeChannel.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/CvError.h"

TSftpPipeChannel::TSftpPipeChannel(std::string program, std::vector<std::string> args, std::string workDir,
                                   std::string softwareName)
    : FProgram(std::move(program)),
      FArgs(std::move(args)),
      FWorkDir(std::move(workDir)),
      FSoftwareName(std::move(softwareName)) {
  // Ignoring SIGPIPE applies to the whole test process, not only to this channel.
  signal(SIGPIPE, SIG_IGN);  // a dead server shows up as EPIPE on write
}

TSftpPipeChannel::~TSftpPipeChannel() {
  FEvents = nullptr;
  Close();
}

bool TSftpPipeChannel::Start() {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return false;
  FPid = fork();
  if (FPid < 0) return false;
  if (FPid == 0) {
    // Only the standard numbers may stay open in the child: if it kept in[1], closing FIn in the
    // parent would never give the server end of file on stdin.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // Both failures here and after execv reach the parent only as end of file on stdout, which
    // Pump treats as the server closing.
    if (chdir(FWorkDir.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(FProgram.c_str())};
    for (auto& a : FArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(FProgram.c_str(), argv.data());
    _exit(127);
  }
  // The parent drops the child's ends so that stdout and stderr reach end of file once the child
  // exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  FIn = in[1];
  FOut = out[0];
  FErr = err[0];
  FOpen = true;
  if (FEvents) FEvents->ChannelOpened();
  return true;
}

void TSftpPipeChannel::Send(const std::uint8_t* data, std::size_t size) {
  if (!FOpen) throw ECorvaneError("pipe closed", EPIPE);
  while (size > 0) {
    // Partial writes advance data and loop; an interrupted write is retried, and any other failure
    // throws with errno.
    ssize_t n = write(FIn, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ECorvaneError("pipe write failed", errno);
    data += n;
    size -= static_cast<std::size_t>(n);
    FBytesSent += static_cast<std::size_t>(n);
  }
}

bool TSftpPipeChannel::Pump() {
  if (!FOpen) return false;
  pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
  // After stderr has reached end of file (FErr is -1), only stdout is polled.
  int nfds = FErr >= 0 ? 2 : 1;
  // A generous limit only so that a broken server cannot hang the test run.
  int r = poll(fds, static_cast<nfds_t>(nfds), 60000);
  // An interrupted poll counts as progress with no events, so the caller simply pumps again.
  if (r < 0 && errno == EINTR) return true;
  // A time-out (and any other poll failure) is reported as ETIMEDOUT, but the channel stays open.
  if (r <= 0) {
    if (FEvents) FEvents->ChannelError(ETIMEDOUT);
    return false;
  }
  std::uint8_t buf[16384];
  // Stderr is drained first; a read failure or end of file there closes only stderr.
  if (nfds == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
    ssize_t n = read(FErr, buf, sizeof buf);
    if (n > 0) {
      FStderr.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
      if (FEvents) FEvents->ChannelExtendedData(buf, static_cast<std::size_t>(n));
    } else {
      close(FErr);
      FErr = -1;
    }
  }
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    ssize_t n = read(FOut, buf, sizeof buf);
    if (n > 0) {
      if (FEvents) FEvents->ChannelData(buf, static_cast<std::size_t>(n));
    } else {
      // The server ended: the peer closed the channel.
      FOpen = false;
      // Reap waits for the exited server and closes the remaining pipes before ChannelClosed is
      // reported.
      Reap();
      if (FEvents) FEvents->ChannelClosed();
      return false;
    }
  }
  return true;
}

void TSftpPipeChannel::KillServer() {
  // The child is not reaped here; the next Pump sees stdout end and reports the close.
  if (FPid > 0) kill(FPid, SIGKILL);
}

void TSftpPipeChannel::Close() {
  if (FIn >= 0) close(FIn);  // EOF on stdin ends sftp-server
  FIn = -1;
  FOpen = false;
  // Reap does not wait for a graceful exit: a server still running at this point is sent SIGTERM.
  Reap();
}

void TSftpPipeChannel::Reap() {
  if (FIn >= 0) close(FIn);
  FIn = -1;
  if (FPid > 0) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs; only then is it terminated and waited for
    // without the flag.
    if (waitpid(FPid, &status, WNOHANG) == 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, &status, 0);
    }
    FPid = -1;
  }
  for (int* fd : {&FOut, &FErr})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}
