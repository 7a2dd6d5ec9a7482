/*
 * Implements LineClient, a blocking TCP client over one socket from ConnectTcp. It splits received
 * bytes into CR LF or LF lines, assembles FTP replies from those lines and sends commands ending
 * in CR LF. buf_ keeps bytes received beyond the last returned line, so readLine, readReply and
 * command share one stream position; close and connect discard it.
 */
#include "PeerLineClient.h"

#include "PeerProcess.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qvpeers {

using Clock = std::chrono::steady_clock;

LineClient::~LineClient() { close(); }

bool LineClient::connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  close();
  fd_ = ConnectTcp(host, port, timeout);
  return fd_ >= 0;
}

void LineClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buf_.clear();
}

// Buffered complete lines are handed out before the socket is read again. At end of stream the
// socket is closed, and "" follows once buf_ holds no newline; a final fragment without a newline
// is not returned.
std::string LineClient::readLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (fd_ < 0) return {};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    char tmp[2048];
    ssize_t got = recv(fd_, tmp, sizeof tmp, 0);
    if (got <= 0) {
      ::close(fd_);
      fd_ = -1;
      continue;  // hand out what is buffered, then ""
    }
    buf_.append(tmp, static_cast<size_t>(got));
  }
}

FtpReply LineClient::readReply(std::chrono::milliseconds timeout) {
  FtpReply reply;
  auto deadline = Clock::now() + timeout;
  std::string first = readLine(timeout);
  // A first line shorter than 3 characters, including "" on timeout, gives code 0 and empty text.
  if (first.size() < 3) return reply;
  reply.text = first;
  std::string code = first.substr(0, 3);
  if (first.size() > 3 && first[3] == '-') {
    // RFC 959: a multi-line reply ends with a line starting with the same code and a space.
    for (;;) {
      // All continuation lines share the deadline set before the first line, so the default allows
      // 5 s in total rather than 5 s per line.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      std::string line = readLine(left);
      if (line.empty() && !connected()) return reply;
      // An empty line with time left and the connection still open is a blank line of the reply
      // and is kept.
      if (line.empty() && left.count() <= 0) return reply;
      reply.text += "\n" + line;
      if (line.size() >= 4 && line.compare(0, 3, code) == 0 && line[3] == ' ') break;
    }
  }
  try {
    // For example, "220-Welcome" then "220 Ready" give code 220 and text "220-Welcome\n220 Ready";
    // a non-numeric code becomes 0.
    reply.code = std::stoi(code);
  } catch (...) {
    reply.code = 0;
  }
  return reply;
}

bool LineClient::sendLine(const std::string& line) {
  if (fd_ < 0) return false;
  std::string data = line + "\r\n";
  size_t off = 0;
  while (off < data.size()) {
    // Loops because send may accept only part of the data; MSG_NOSIGNAL turns a write to a closed
    // peer into an error return instead of a SIGPIPE.
    ssize_t n = send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

FtpReply LineClient::command(const std::string& line, std::chrono::milliseconds timeout) {
  // A failed send returns a reply with code 0 without waiting for one.
  if (!sendLine(line)) return {};
  return readReply(timeout);
}

}  // namespace qvpeers
