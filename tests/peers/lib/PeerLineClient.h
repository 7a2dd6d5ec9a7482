#pragma once
// A minimal line-oriented TCP client for checking a server from a test: read the SSH
// identification or an FTP reply, send a command. Plain text only; TLS checks use external tools.

#include <chrono>
#include <string>

namespace qvpeers {

// One FTP reply: its code and every line of text (multi-line replies joined with "\n").
struct FtpReply {
  int code = 0;  // 0 when no complete reply arrived
  std::string text;
};

class LineClient {
public:
  LineClient() = default;
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool connect(const std::string& host, int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool connected() const { return fd_ >= 0; }
  void close();

  // One line without CR LF; "" on timeout or end of stream (check connected()).
  std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // An FTP reply, following "123-" continuation lines up to "123 ".
  FtpReply readReply(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool sendLine(const std::string& line);
  // sendLine + readReply.
  FtpReply command(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
  int fd_ = -1;
  std::string buf_;  // received bytes not yet returned
};

}  // namespace qvpeers
