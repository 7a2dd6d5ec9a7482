#include "cli/lib/CliPassword.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace qvcli {

namespace {

// The terminal being prompted on and its settings before the prompt, for the signal handler.
volatile sig_atomic_t gTtyFd = -1;
termios gSaved{};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A signal that ends the program while echo is off puts the terminal back first, then takes its
// usual course (the handlers before the prompt are back in place).
void RestoreAndRaise(int sig) {
  const int fd = gTtyFd;
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &gSaved);
    (void)!write(fd, "\n", 1);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

std::optional<std::string> PromptPassword(const std::string& prompt) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios saved{};
  const bool isTerminal = tcgetattr(fd, &saved) == 0;
  if (!isTerminal) {
    close(fd);
    return std::nullopt;
  }
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  quiet.c_lflag |= ICANON;

  // Echo goes off before the prompt shows, so nothing typed in answer is ever echoed; what was
  // typed before the prompt (and echoed) is discarded. Any way out puts the terminal back.
  gSaved = saved;
  gTtyFd = fd;
  struct sigaction handler {};
  handler.sa_handler = RestoreAndRaise;
  sigemptyset(&handler.sa_mask);
  struct sigaction before[sizeof(kSignals) / sizeof(kSignals[0])];
  for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    sigaction(kSignals[i], nullptr, &before[i]);
    // A signal the program ignores stays ignored.
    if (before[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &handler, nullptr);
  }
  tcsetattr(fd, TCSAFLUSH, &quiet);
  (void)!write(fd, prompt.data(), prompt.size());

  std::string line;
  char c = 0;
  bool got = false;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    got = true;
    if (c == '\n' || c == '\r') break;
    line += c;
  }
  // What is typed after the answer is left for whoever reads next.
  tcsetattr(fd, TCSADRAIN, &saved);
  gTtyFd = -1;
  for (std::size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
    if (before[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &before[i], nullptr);
  (void)!write(fd, "\n", 1);
  close(fd);
  if (!got) return std::nullopt;
  return line;
}

}  // namespace qvcli
