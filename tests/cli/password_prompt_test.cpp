// The password prompt on a pseudo-terminal the test owns: echo is off before the prompt shows, the
// answer never appears on the terminal, and the terminal's settings come back after the answer and
// after an interrupt during the prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "cli/lib/CliPassword.h"

namespace {

// A child process whose controlling terminal is a new pseudo-terminal; it prompts once and sends
// "ok:<answer>" or "none" through a pipe.
struct TPromptChild {
  int Master = -1;
  int Result = -1;  // read end of the result pipe
  pid_t Pid = -1;

  bool Start(const std::string& prompt) {
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return false;
    const char* slaveName = ptsname(Master);
    if (!slaveName) return false;
    const std::string slave = slaveName;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    Pid = fork();
    if (Pid < 0) return false;
    if (Pid == 0) {
      close(pipeFds[0]);
      close(Master);
      setsid();
      const int s = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
      if (s < 0) _exit(2);
      ioctl(s, TIOCSCTTY, 0);
      const auto answer = qvcli::PromptPassword(prompt);
      const std::string out = answer ? "ok:" + *answer : "none";
      (void)!write(pipeFds[1], out.data(), out.size());
      close(pipeFds[1]);
      _exit(0);
    }
    close(pipeFds[1]);
    Result = pipeFds[0];
    return true;
  }

  // Reads what the terminal shows until it contains text or the time is up.
  std::string ReadUntil(const std::string& text, int ms, std::string shown = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{Master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[256];
      const ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, std::size_t(n));
    }
    return shown;
  }

  // Everything the terminal still shows (the child has ended).
  std::string Drain() {
    std::string shown;
    for (;;) {
      pollfd p{Master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) break;
      char buf[256];
      const ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, std::size_t(n));
    }
    return shown;
  }

  std::string ResultText() {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(Result, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    return out;
  }

  int Wait() {
    int status = 0;
    waitpid(Pid, &status, 0);
    Pid = -1;
    return status;
  }

  bool EchoOn() const {
    termios t{};
    return tcgetattr(Master, &t) == 0 && (t.c_lflag & ECHO);
  }

  ~TPromptChild() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    if (Master >= 0) close(Master);
    if (Result >= 0) close(Result);
  }
};

TEST(PasswordPrompt, EchoIsOffBeforeThePromptShowsAndComesBackAfter) {
  TPromptChild child;
  ASSERT_TRUE(child.Start("Password for qvtest@127.0.0.1: "));
  const std::string prompt = child.ReadUntil("Password for qvtest@127.0.0.1: ", 10000);
  ASSERT_NE(prompt.find("Password for qvtest@127.0.0.1: "), std::string::npos) << prompt;
  // The prompt is on the screen: whatever the user types from now on must not be shown.
  EXPECT_FALSE(child.EchoOn());
  const std::string typed = "s3cret Pass\n";
  ASSERT_EQ(write(child.Master, typed.data(), typed.size()), ssize_t(typed.size()));
  EXPECT_EQ(child.ResultText(), "ok:s3cret Pass");
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string shown = prompt + child.Drain();
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
  EXPECT_TRUE(child.EchoOn());
}

TEST(PasswordPrompt, AnInterruptDuringThePromptRestoresTheTerminal) {
  TPromptChild child;
  ASSERT_TRUE(child.Start("Pass phrase: "));
  const std::string prompt = child.ReadUntil("Pass phrase: ", 10000);
  ASSERT_NE(prompt.find("Pass phrase: "), std::string::npos) << prompt;
  EXPECT_FALSE(child.EchoOn());
  // Part of an answer, then Ctrl-C as the terminal would deliver it.
  ASSERT_EQ(write(child.Master, "half", 4), 4);
  kill(child.Pid, SIGINT);
  const int status = child.Wait();
  // The program still ends by the interrupt, as without the prompt.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(child.EchoOn());
  EXPECT_EQ(child.ResultText(), "");
  EXPECT_EQ((prompt + child.Drain()).find("half"), std::string::npos);
}

TEST(PasswordPrompt, EndOfInputIsNoAnswer) {
  TPromptChild child;
  ASSERT_TRUE(child.Start("Password: "));
  ASSERT_NE(child.ReadUntil("Password: ", 10000).find("Password: "), std::string::npos);
  // Ctrl-D at the start of the line: the terminal reports the end of input.
  ASSERT_EQ(write(child.Master, "\x04", 1), 1);
  EXPECT_EQ(child.ResultText(), "none");
  child.Wait();
  EXPECT_TRUE(child.EchoOn());
}

}  // namespace
