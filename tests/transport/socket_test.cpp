// TCvSocket on loopback: connect, send and receive over IPv4 and IPv6, failures, waits,
// listen/accept, the watched connect, graceful close and the byte counters.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport/CvSocket.h"

namespace {

// A listener with its accept queue full: further connects to it stay pending (Linux drops the
// SYNs), so a connect attempt waits until its limit or until it is stopped.
struct TFullListener {
  TCvSocket Listener;
  std::vector<std::unique_ptr<TCvSocket>> Fillers;

  TFullListener() {
    Listener.Listen("127.0.0.1", 0, 0);
    // With backlog 0 the queue takes one or two connections; fill generously, never accepting.
    for (int i = 0; i < 8; ++i) {
      auto s = std::make_unique<TCvSocket>();
      try {
        s->Connect("127.0.0.1", Listener.LocalPort(), 200);
      } catch (const ECvSocketError&) {
        break;  // the queue is full now
      }
      Fillers.push_back(std::move(s));
    }
  }
};

// Reads until `count` bytes arrived or the peer closed.
std::string ReceiveBytes(TCvSocket& s, size_t count) {
  std::string got;
  char buf[4096];
  while (got.size() < count) {
    if (!s.WaitReadable(5000)) break;
    const auto n = s.Receive(buf, std::min(sizeof buf, count - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

bool Ipv6LoopbackAvailable() {
  try {
    TCvSocket probe;
    probe.Listen("::1");
    return true;
  } catch (const ECvSocketError&) {
    return false;
  }
}

struct TLoopback {
  const char* Name;
  const char* Address;
  bool UseIPv6;
};

class SocketLoopback : public ::testing::TestWithParam<TLoopback> {};

TEST_P(SocketLoopback, ConnectSendReceiveAndCounters) {
  const TLoopback& p = GetParam();
  if (p.UseIPv6 && !Ipv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 on this machine";
  TCvSocket listener;
  listener.Listen(p.Address);
  EXPECT_TRUE(listener.Listening());
  EXPECT_EQ(listener.UsingIPv6(), p.UseIPv6);
  ASSERT_NE(listener.LocalPort(), 0);

  TCvSocket client;
  client.UseIPv6 = p.UseIPv6;
  client.Connect(p.Address, listener.LocalPort(), 5000);
  ASSERT_TRUE(client.Connected());
  auto server = listener.Accept(5000);
  ASSERT_TRUE(server);

  EXPECT_EQ(client.RemoteAddress(), p.Address);
  EXPECT_EQ(client.RemotePort(), listener.LocalPort());
  EXPECT_EQ(server->RemotePort(), client.LocalPort());
  EXPECT_EQ(server->LocalAddress(), p.Address);
  EXPECT_EQ(client.UsingIPv6(), p.UseIPv6);

  const std::string hello = "220 hello\r\n";
  client.SendAll(hello.data(), hello.size(), 5000);
  EXPECT_EQ(ReceiveBytes(*server, hello.size()), hello);
  const std::string big(300000, 'b');  // more than one socket buffer: SendAll must loop
  std::thread writer([&] { server->SendAll(big.data(), big.size(), 5000); });
  EXPECT_EQ(ReceiveBytes(client, big.size()), big);
  writer.join();

  EXPECT_EQ(client.TotalBytesSent(), hello.size());
  EXPECT_EQ(client.TotalBytesReceived(), big.size());
  EXPECT_EQ(server->TotalBytesSent(), big.size());
  EXPECT_EQ(server->TotalBytesReceived(), hello.size());
  client.ResetCounters();
  EXPECT_EQ(client.TotalBytesSent() + client.TotalBytesReceived(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, SocketLoopback,
                         ::testing::Values(TLoopback{"IPv4", "127.0.0.1", false}, TLoopback{"IPv6", "::1", true}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST(Socket, ResolvesHostName) {
  TCvSocket listener;
  listener.Listen("127.0.0.1");
  TCvSocket client;
  client.Connect("localhost", listener.LocalPort(), 5000);
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(client.RemoteAddress(), "127.0.0.1");
}

// Connect failures carry the system's code; an IPv6 literal is refused when IPv6 is off.
TEST(Socket, ConnectFailures) {
  std::uint16_t freePort;
  {
    TCvSocket probe;
    probe.Listen("127.0.0.1");
    freePort = probe.LocalPort();
  }
  TCvSocket client;
  try {
    client.Connect("127.0.0.1", freePort, 5000);
    FAIL() << "connected to a closed port";
  } catch (const ECvSocketError& e) {
    EXPECT_EQ(e.ErrorCode, ECONNREFUSED);
    EXPECT_NE(std::string(e.what()).find("(error code is " + std::to_string(ECONNREFUSED) + ")"), std::string::npos);
  }
  EXPECT_FALSE(client.Connected());

  client.UseIPv6 = false;
  EXPECT_THROW(client.Connect("::1", freePort, 5000), ECvSocketError);
  EXPECT_THROW(client.Connect("no-such-host.invalid", freePort, 5000), ECvSocketError);
}

TEST(Socket, ConnectTimesOut) {
  TFullListener full;
  TCvSocket client;
  try {
    client.Connect("127.0.0.1", full.Listener.LocalPort(), 300);
    FAIL() << "connect to a full accept queue finished";
  } catch (const ECvSocketError& e) {
    EXPECT_EQ(e.ErrorCode, ETIMEDOUT);
  }
  EXPECT_FALSE(client.Connected());
}

TEST(Socket, WaitsWithLimits) {
  TCvSocket listener;
  listener.Listen("127.0.0.1");
  EXPECT_EQ(listener.Accept(0), nullptr);  // nobody is connecting
  TCvSocket client;
  client.Connect("127.0.0.1", listener.LocalPort(), 5000);
  auto server = listener.Accept(5000);
  ASSERT_TRUE(server);

  char buf[16];
  EXPECT_FALSE(client.WaitReadable(0));
  EXPECT_FALSE(client.WaitReadable(50));
  EXPECT_EQ(client.Receive(buf, sizeof buf), TCvSocket::WouldBlock);
  EXPECT_TRUE(client.WaitWritable(0));

  server->SendAll("x", 1, 5000);
  EXPECT_TRUE(client.WaitReadable(5000));
  EXPECT_EQ(client.Receive(buf, sizeof buf), 1);
  server->Close();
  EXPECT_TRUE(client.WaitReadable(5000));  // the close is readable
  EXPECT_EQ(client.Receive(buf, sizeof buf), 0);
}

// A peer that went away makes sends fail with an error instead of SIGPIPE ending the process.
TEST(Socket, SendToClosedPeerRaises) {
  TCvSocket listener;
  listener.Listen("127.0.0.1");
  TCvSocket client;
  client.Connect("127.0.0.1", listener.LocalPort(), 5000);
  listener.Accept(5000).reset();
  const std::string block(65536, 'z');
  try {
    for (int i = 0; i < 1000; ++i) {
      client.WaitWritable(5000);
      client.Send(block.data(), block.size());
    }
    FAIL() << "sends to a closed peer kept succeeding";
  } catch (const ECvSocketError& e) {
    EXPECT_TRUE(e.ErrorCode == EPIPE || e.ErrorCode == ECONNRESET) << e.what();
  }
}

// The watched connect calls the handler when the watched socket turns readable; false stops it.
TEST(Socket, WatchedConnectStoppedByHandler) {
  TCvSocket controlListener;
  controlListener.Listen("127.0.0.1");
  TCvSocket control;
  control.Connect("127.0.0.1", controlListener.LocalPort(), 5000);
  auto controlServer = controlListener.Accept(5000);
  ASSERT_TRUE(controlServer);
  const std::string reply = "550 No such file\r\n";
  controlServer->SendAll(reply.data(), reply.size(), 5000);

  TFullListener full;  // the data connect cannot finish on its own
  TCvSocket data;
  std::string seen;
  const bool connected = data.ConnectWatched("127.0.0.1", full.Listener.LocalPort(), 10000, control, [&] {
    seen += ReceiveBytes(control, reply.size());
    return seen.rfind("550", 0) != 0;  // a refusal stops the connect
  });
  EXPECT_FALSE(connected);
  EXPECT_FALSE(data.Connected());
  EXPECT_EQ(seen, reply);
}

TEST(Socket, WatchedConnectContinuesWhenHandlerAgrees) {
  TCvSocket controlListener;
  controlListener.Listen("127.0.0.1");
  TCvSocket control;
  control.Connect("127.0.0.1", controlListener.LocalPort(), 5000);
  auto controlServer = controlListener.Accept(5000);
  ASSERT_TRUE(controlServer);
  controlServer->SendAll("150 ok\r\n", 8, 5000);

  TCvSocket dataListener;
  dataListener.Listen("127.0.0.1");
  TCvSocket data;
  int calls = 0;
  const bool connected = data.ConnectWatched("127.0.0.1", dataListener.LocalPort(), 5000, control, [&] {
    ++calls;
    return true;  // does not drain: watching must stop instead of spinning
  });
  EXPECT_TRUE(connected);
  EXPECT_TRUE(data.Connected());
  EXPECT_LE(calls, 1);
  // The watched socket's data is still there for the owner.
  EXPECT_EQ(ReceiveBytes(control, 8), "150 ok\r\n");
}

// Graceful close: the peer sees an orderly end, and what the peer still sent is drained.
TEST(Socket, GracefulClose) {
  TCvSocket listener;
  listener.Listen("127.0.0.1");
  TCvSocket client;
  client.Connect("127.0.0.1", listener.LocalPort(), 5000);
  auto server = listener.Accept(5000);
  ASSERT_TRUE(server);

  const std::string tail = "226 tail the client never read";
  server->SendAll(tail.data(), tail.size(), 5000);
  std::string serverSaw;
  std::thread peer([&] {
    // The server reads until the client's end of stream, then closes too, ending the linger.
    char buf[64];
    for (;;) {
      if (!server->WaitReadable(5000)) break;
      const auto n = server->Receive(buf, sizeof buf);
      if (n <= 0) {
        serverSaw = n == 0 ? "eof" : "error";
        break;
      }
    }
    server->Close();
  });
  client.CloseGracefully();
  peer.join();
  EXPECT_EQ(serverSaw, "eof");
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.TotalBytesReceived(), tail.size());  // drained during the linger
  client.CloseGracefully();                             // closing twice is harmless
}

TEST(Socket, OperationsOnClosedSocketRaise) {
  TCvSocket s;
  char buf[4];
  EXPECT_THROW(s.Send("a", 1), ECvSocketError);
  EXPECT_THROW(s.Receive(buf, sizeof buf), ECvSocketError);
  EXPECT_THROW(s.WaitReadable(0), ECvSocketError);
  EXPECT_THROW(s.Accept(0), ECvSocketError);
  EXPECT_THROW(s.Listen("not-an-ip"), ECvSocketError);
  EXPECT_EQ(s.LocalAddress(), "");
  EXPECT_EQ(s.RemotePort(), 0);
  EXPECT_TRUE(TCvSocket::IsIPAddress("::1"));
  EXPECT_TRUE(TCvSocket::IsIPAddress("10.0.0.5"));
  EXPECT_FALSE(TCvSocket::IsIPAddress("localhost"));
}

}  // namespace
