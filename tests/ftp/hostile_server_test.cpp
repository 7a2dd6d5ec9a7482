// What a hostile or broken server sends must not act, grow without bound or hang: the command
// boundary, the bounds and deadline of replies, short transfers, and active-mode intruders. Each
// server here is scripted: no stock server sends these.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "ftp/CvSimpleFTPSClient.h"
#include "support/ScriptedFtpClient.h"
#include "support/ScriptedFtpServer.h"

namespace {

using Lines = std::vector<std::string>;

// The exception f raises, as its message and code; fails the test when it raises nothing.
struct TRaised {
  std::string Message;
  int Code = 0;
  bool Raised = false;
};
template <class E = ECorvaneError>
TRaised Catch(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return {e.what(), e.ErrorCode, true};
  }
  return {};
}

// ---- the command boundary ------------------------------------------------------------------------

// Names that would end the command early (CR, LF, NUL, or a character whose low byte is one of
// them in byte mode) fail their own command; nothing of them reaches the server and the session
// goes on. The server's transcript is the proof: after the refused names only "MKD ok" arrives.
TEST(CommandBoundary, LineBreaksAndUnencodableNamesNeverReachTheServer) {
  struct TRow {
    const char* Label;
    std::string Name;
    const char* Charset;
    const char* Shown;  // in the error
  };
  const TRow rows[] = {
      {"CR LF", "a\r\nMKD inj2", "", "line break"},
      {"LF", "a\nMKD inj3", "", "line break"},
      {"CR", "a\rMKD inj4", "", "line break"},
      {"NUL", std::string("a\0MKD inj5", 10), "", "NUL"},
      {"U+010A",
       "x\xC4\x8A"
       "MKD inj1",
       "", "U+010A"},
      {"U+010D",
       "x\xC4\x8D"
       "MKD inj6",
       "", "U+010D"},
      {"non-Latin-1", "\xD0\x96urnal", "", "U+0416"},
      {"CR LF in utf8", "b\r\nDELE x", "utf8", "line break"},
      {"U+010A in utf8 is fine but LF is not", "c\xC4\x8A\nRMD y", "utf8", "line break"},
  };
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("MKD ok");
    s.Reply("257 \"ok\" created\r\n");
    s.Expect("MKD Z\xC3\xBCrich-\xC4\x8A");  // in utf8, U+010A is two bytes, neither a line end
    s.Reply("257 created\r\n");
    s.Quit();
  });
  auto c = LoggedInClient(srv);
  Lines sent;
  c->OnControlSend = [&](TCvSimpleFTPSClient&, const std::string& bytes) { sent.push_back(bytes); };
  for (const TRow& r : rows) {
    c->SetRemoteCharset(r.Charset);
    const TRaised e = Catch([&] { c->MakeDir(r.Name); });
    EXPECT_TRUE(e.Raised) << r.Label;
    EXPECT_NE(e.Message.find(r.Shown), std::string::npos) << r.Label << ": " << e.Message;
    EXPECT_TRUE(c->Active()) << r.Label;
  }
  EXPECT_TRUE(sent.empty()) << sent.front();
  c->SetRemoteCharset("");
  c->MakeDir("ok");
  c->SetRemoteCharset("utf8");
  c->MakeDir("Z\xC3\xBCrich-\xC4\x8A");
  // The send event shows the bytes that went out.
  EXPECT_EQ(sent, (Lines{"MKD ok", "MKD Z\xC3\xBCrich-\xC4\x8A"}));
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  EXPECT_EQ(srv.Commands(), (Lines{"USER u", "PASS p", "MKD ok", "MKD Z\xC3\xBCrich-\xC4\x8A", "QUIT"}));
}

// ---- bounds and deadline of replies ----------------------------------------------------------------

// An endless line, or an endless multi-line reply, is refused once the reply buffer's bound is
// passed; the server had far more to send (32 MiB), so the client stopped reading long before.
TEST(ReplyBounds, EndlessLineAndEndlessReplyFailInsteadOfGrowing) {
  for (bool multiLine : {false, true}) {
    std::size_t written = 0;
    TScriptedFtpServer srv([&](TScriptSession& s) {
      const std::string chunk = multiLine ? [] {
        std::string r;
        for (int i = 0; i < 512; ++i) r += "220-more of the banner\r\n";
        return r;
      }() : std::string(64 * 1024, 'x');
      try {
        s.Reply("220");
        s.Reply(multiLine ? "-" : " ");
        while (written < 32u << 20) {
          s.Reply(chunk);
          written += chunk.size();
        }
      } catch (const std::exception&) {
        // the client hung up
      }
    });
    auto c = ScriptedClient(srv);
    c->Open();
    const TRaised e = Catch<ECvSSLCmdClientError>([&] { c->Login(); });
    EXPECT_TRUE(e.Raised) << (multiLine ? "multi-line" : "one line");
    EXPECT_EQ(e.Message, "Invalid server reply");
    c->Close(true);
    srv.Join();
    EXPECT_LT(written, 32u << 20) << "the client read everything the server sent";
  }
}

// A server that drips a byte, or a continuation line, every 200 ms never completes a reply; the
// reply wait (1 s here) is a deadline for the whole reply, not for each byte.
TEST(ReplyBounds, SlowDripEndsAtTheReplyDeadline) {
  for (bool lines : {false, true}) {
    TScriptedFtpServer srv([lines](TScriptSession& s) {
      try {
        if (lines) s.Reply("220-first\r\n");
        for (int i = 0; i < 100; ++i) {  // 20 s of drip in all
          s.Reply(lines ? "220-still\r\n" : "x");
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      } catch (const std::exception&) {
      }
    });
    auto c = ScriptedClient(srv);
    c->TransferTimeout = 1000;
    c->Open();
    const auto start = std::chrono::steady_clock::now();
    const TRaised e = Catch([&] { c->Login(); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(e.Raised);
    EXPECT_EQ(e.Code, 10060) << e.Message;
    EXPECT_NE(e.Message.find("complete server reply"), std::string::npos) << e.Message;
    // Well before the drip ends (20 s): the deadline held.
    EXPECT_LT(took, std::chrono::seconds(10));
    c->Close(true);
    srv.Join();
  }
}

// Lines end at LF with or without CR, whatever the read boundaries: a bare-LF reply followed by a
// CR LF one in the same write are two replies, and a bare-LF continuation completes.
TEST(ReplyBounds, MixedLineEndsInOneReadAreTwoReplies) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Reply("220-welcome\n220 ready\r\n");
    s.Expect("USER u");
    s.Reply("331 pass\n");
    s.Expect("PASS p");
    s.Reply("230-in\n230 done\r\n");
    s.Expect("NOOP");
    s.Reply("200 first\n200 second\r\n");
    s.Expect("NOOP");
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->Open();
  EXPECT_EQ(c->Login(), "220-welcome\n220 ready\r\n");
  EXPECT_EQ(c->LastReceivedReply(), "230-in\n230 done\r\n");
  c->SendCmd("NOOP", {200});
  EXPECT_EQ(c->LastReceivedReply(), "200 first\n");
  c->SendCmd("NOOP", {200});  // answered by the second reply, which came in the same read
  EXPECT_EQ(c->LastReceivedReply(), "200 second\r\n");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

// ---- short transfers ---------------------------------------------------------------------------

// A data connection that ends before the size the server gave, followed by 226, is a failure in
// both directions; the message names the counts and the server's reply.
TEST(ShortTransfer, DownloadEndingEarlyWith226Fails) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("FEAT");
    s.Reply("211-x\r\n SIZE\r\n211 end\r\n");
    s.Expect("TYPE I");
    s.Reply("200 ok\r\n");
    s.Expect("PASV");
    s.Reply(s.ListenPassive());
    s.Expect("SIZE f");
    s.Reply("213 1000\r\n");
    s.ExpectTransfer("RETR f");
    s.SendData(std::string(600, 'x'));
    s.CloseData();
    s.Reply("226 Transfer complete\r\n");
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->UseFEATCmd = true;
  c->Open();
  c->Login();
  std::ostringstream out;
  const TRaised e = Catch([&] { c->Receive("f", out); });
  EXPECT_TRUE(e.Raised);
  EXPECT_NE(e.Code, 0);
  EXPECT_NE(e.Message.find("600 of 1000"), std::string::npos) << e.Message;
  EXPECT_NE(e.Message.find("226 Transfer complete"), std::string::npos) << e.Message;
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ShortTransfer, UploadThatTheServerStoredShortFails) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("FEAT");
    s.Reply("211-x\r\n SIZE\r\n211 end\r\n");
    s.Expect("TYPE I");
    s.Reply("200 ok\r\n");
    s.Expect("PASV");
    s.Reply(s.ListenPassive());
    s.ExpectTransfer("STOR f");
    const std::string got = s.ReceiveData();
    if (got.size() != 5000) throw std::runtime_error("upload arrived with " + std::to_string(got.size()));
    s.CloseData();
    s.Reply("226 Transfer complete\r\n");
    s.Expect("SIZE f");
    s.Reply("213 2000\r\n");  // as if a relay had cut the stream at 2000
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->UseFEATCmd = true;
  c->Open();
  c->Login();
  std::istringstream in(std::string(5000, 'u'));
  const TRaised e = Catch([&] { c->Send(in, "f"); });
  EXPECT_TRUE(e.Raised);
  EXPECT_NE(e.Code, 0);
  EXPECT_NE(e.Message.find("2000 of 5000"), std::string::npos) << e.Message;
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

// ---- settings from stored profiles -------------------------------------------------------------

// An AUTH setting outside the enumeration (a damaged or absent stored value) is refused before it
// indexes the command table: no AUTH of any kind is sent.
TEST(StoredSettings, AuthCmdOutOfRangeIsRefused) {
  for (int value : {-2147483647 - 1, -1, 5, 99}) {
    TScriptedFtpServer srv([](TScriptSession& s) {
      s.Reply("220 ready\r\n");
      try {
        s.Cmd();  // nothing should come; the client hangs up
      } catch (const std::exception&) {
      }
    });
    auto c = ScriptedClient(srv);
    c->UseSSL = true;
    c->SSLMode = smExplicit;
    std::memcpy(&c->AuthCmd, &value, sizeof value);  // as a damaged stored value would arrive
    c->OnCertificateValidate = [](TCvSimpleFTPSClient&, const TCvX509Certificate&, bool& ok) { ok = true; };
    c->TransferTimeout = 2000;
    const TRaised e = Catch([&] {
      c->Open();
      c->Login();
    });
    EXPECT_TRUE(e.Raised) << value;
    EXPECT_NE(e.Message.find("AUTH"), std::string::npos) << value << ": " << e.Message;
    c->Close(true);
    srv.Join();
    for (const std::string& cmd : srv.Commands()) EXPECT_NE(cmd.rfind("AUTH", 0), 0u) << value << ": " << cmd;
  }
}

// ---- active mode ---------------------------------------------------------------------------------

// Opens a connection from 127.0.0.2 to the client's listener and sends bytes on it.
void Intrude(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind 127.0.0.2");
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    throw std::runtime_error("intruder: connect failed");
  }
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  close(fd);
}

// Whoever reaches the listening port first is not taken for the server: only a connection from the
// server's address carries the download.
TEST(ActiveMode, ConnectionFromAnotherAddressIsRefused) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("TYPE I");
    s.Reply("200 ok\r\n");
    std::string port = s.Cmd();
    if (port.rfind("PORT 127,0,0,1,", 0) != 0) throw std::runtime_error("bad " + port);
    int a = 0, b = 0;
    sscanf(port.c_str() + 15, "%d,%d", &a, &b);
    s.Reply("200 ok\r\n");
    s.Expect("RETR f");
    s.Reply("150 connecting\r\n");
    Intrude(a * 256 + b, "forged content");
    s.ConnectData("127.0.0.1", a * 256 + b);
    s.SendData("the real file");
    s.CloseData();
    s.Reply("226 done\r\n");
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->PassiveMode = false;
  c->Open();
  c->Login();
  std::ostringstream out;
  c->Receive("f", out);
  EXPECT_EQ(out.str(), "the real file");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

}  // namespace
