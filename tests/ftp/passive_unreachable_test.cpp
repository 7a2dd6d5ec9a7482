// A passive data connection that cannot be made at all (the port the server gave is closed, as
// behind a firewall or a wrong PASV address). The data command is already on its way, and the
// server answers it only when it gives up waiting for the connection, long after the client has
// failed. A client that went on using the control connection would take that late answer for the
// reply of its next command and every reply after it for the one before: a refused delete could
// read as done. The client ends the connection instead, and the caller reconnects.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include "support/ScriptedFtpClient.h"

namespace {

// A loopback port nothing listens on: bound once by the kernel's choice, then closed.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  close(fd);
  return ntohs(a.sin_port);
}

struct TUnreachableCase {
  const char* name;
  const char* command;  // the data command the script expects
  std::function<void(TCvSimpleFTPSClient&)> call;
};

class PassiveUnreachable : public ::testing::TestWithParam<TUnreachableCase> {};

TEST_P(PassiveUnreachable, EndsTheConnectionWhoseRepliesCanNoLongerBeMatched) {
  const TUnreachableCase& tc = GetParam();
  const int dead = ClosedPort();
  std::string after;  // what the server saw after its late answer
  TScriptedFtpServer srv([&](TScriptSession& s) {
    s.Login();
    s.Expect("TYPE I");
    s.Reply("200 ok\r\n");
    s.Expect("PASV");
    s.Reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(dead / 256) + "," + std::to_string(dead % 256) +
            ")\r\n");
    s.Expect(tc.command);
    // The server waits for the data connection and gives up later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.Reply("425 Failed to establish connection.\r\n");
    try {
      after = s.Cmd();
    } catch (const std::runtime_error&) {
      after = "closed";
    }
  });
  auto c = LoggedInClient(srv);
  int code = 0;
  try {
    tc.call(*c);
    ADD_FAILURE() << "the transfer did not fail";
  } catch (const ECorvaneError& e) {
    code = e.ErrorCode;
  }
  EXPECT_EQ(code, ECONNREFUSED);
  EXPECT_FALSE(c->Active());
  EXPECT_EQ(c->DataSocket(), nullptr);
  // Using the client now fails at once in words; it sends nothing on the old connection.
  EXPECT_THROW(c->NOOP(), ECorvaneError);
  EXPECT_EQ(srv.Join(), "");
  EXPECT_EQ(after, "closed");
}

INSTANTIATE_TEST_SUITE_P(Commands, PassiveUnreachable,
                         ::testing::Values(TUnreachableCase{"Download", "RETR f",
                                                            [](TCvSimpleFTPSClient& c) {
                                                              std::ostringstream out;
                                                              c.Receive("f", out);
                                                            }},
                                           TUnreachableCase{"Upload", "STOR up",
                                                            [](TCvSimpleFTPSClient& c) {
                                                              std::istringstream in("data");
                                                              c.Send(in, "up");
                                                            }}),
                         [](const ::testing::TestParamInfo<TUnreachableCase>& p) { return p.param.name; });

}  // namespace
