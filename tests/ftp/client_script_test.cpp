// The client against scripted servers: each test is a transcript of the exact commands expected
// and the replies the server gives, including the odd ones no stock server sends.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "support/ScriptedFtpClient.h"
#include "support/ScriptedFtpServer.h"
#include "ftp/CvSimpleFTPSClient.h"

namespace {

using Lines = std::vector<std::string>;

// Runs f and returns the exception of type E that it throws, so a test can check its text and
// code. If f returns normally, a runtime_error fails the test. An exception of any other type
// passes straight through.
template <class E>
E Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  throw std::runtime_error("expected exception not raised");
}

TEST(ScriptedLogin, PreliminaryGreetingThenReady) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    // The 120 is a preliminary reply, so the client must keep reading. Login returns the text of
    // the final 220, not that of the 120.
    s.Reply("120 soon\r\n220 ready\r\n");
    s.Expect("USER u");
    s.Reply("331 pass\r\n");
    s.Expect("PASS p");
    s.Reply("230 in\r\n");
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->Open();
  EXPECT_EQ(c->Login(), "220 ready\r\n");
  EXPECT_EQ(c->FTPState(), fsLoggedIn);
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  EXPECT_EQ(srv.Commands(), (Lines{"USER u", "PASS p", "QUIT"}));
}

TEST(ScriptedLogin, Greeting421FailsWithItsCode) {
  // The greeting is itself a refusal and the script ends there, so Login must fail on it alone and
  // carry the code 421.
  TScriptedFtpServer srv([](TScriptSession& s) { s.Reply("421 too many\r\n"); });
  auto c = ScriptedClient(srv);
  c->Open();
  auto e = Raised<ECvFTPSUnacceptedReplyError>([&] { c->Login(); });
  EXPECT_STREQ(e.what(), "Invalid server reply");
  EXPECT_EQ(e.ErrorCode, 421);
  EXPECT_EQ(srv.Join(), "");
}

TEST(ScriptedLogin, UserAnswered230SendsNoPassword) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Reply("220 ready\r\n");
    s.Expect("USER u");
    // A 230 to USER already logs the client in; the command list checked below shows that no PASS
    // is sent.
    s.Reply("230 no password needed\r\n");
    s.Quit();
  });
  auto c = LoggedInClient(srv);
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  EXPECT_EQ(srv.Commands(), (Lines{"USER u", "QUIT"}));
}

TEST(ScriptedLogin, Pass332WithAndWithoutAccount) {
  // With an empty account, the 332 is left unanswered and the script goes straight to QUIT, yet
  // the state must still read logged in. With acc1, the client sends ACCT acc1 and gets a 230.
  for (std::string account : {"", "acc1"}) {
    TScriptedFtpServer srv([account](TScriptSession& s) {
      s.Reply("220 ready\r\n");
      s.Expect("USER u");
      s.Reply("331 pass\r\n");
      s.Expect("PASS p");
      s.Reply("332 account please\r\n");
      if (!account.empty()) {
        s.Expect("ACCT " + account);
        s.Reply("230 in\r\n");
      }
      s.Quit();
    });
    auto c = ScriptedClient(srv);
    c->AccountInfo = account;
    c->Open();
    c->Login();
    EXPECT_EQ(c->FTPState(), fsLoggedIn);
    EXPECT_EQ(CloseAndJoin(*c, srv), "");
  }
}

TEST(ScriptedLogin, EventsInOrderAndPasswordOnlyInTheStringEvent) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("FEAT");
    s.Reply("211-Features:\r\n MDTM\r\n REST STREAM\r\n UTF8\r\n SIZE\r\n211 End\r\n");
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->UseFEATCmd = true;
  Lines events;
  c->OnControlSend = [&](TCvSimpleFTPSClient& sender, const std::string& t) {
    // The sender passed to each handler is the client itself.
    EXPECT_EQ(&sender, c.get());
    events.push_back("send:" + t);
  };
  c->OnControlSendAsString = [&](TCvSimpleFTPSClient&, const std::string& t) { events.push_back("sendS:" + t); };
  c->OnControlReceive = [&](TCvSimpleFTPSClient&, const std::string& t) { events.push_back("recv:" + t); };
  c->OnControlReceiveAsString = [&](TCvSimpleFTPSClient&, const std::string& t) { events.push_back("recvS:" + t); };
  c->Open();
  c->Login();
  EXPECT_TRUE(c->Features().ExtSIZESupported);
  EXPECT_TRUE(c->Features().ExtOPTSUTF8Supported);
  EXPECT_FALSE(c->Features().ExtRESTSupported);
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  const std::string feat = "211-Features:\r\n MDTM\r\n REST STREAM\r\n UTF8\r\n SIZE\r\n211 End\r\n";
  // Each line reaches the raw event first and then its string event, for sends and receives alike.
  // The multi-line FEAT reply arrives as one event. SIZE and UTF8 in that reply set their flags,
  // while the REST flag is expected to stay false.
  EXPECT_EQ(events, (Lines{"recv:220 scripted\r\n", "recvS:220 scripted\r\n", "send:USER u", "sendS:USER u",
                           "recv:331 pass\r\n", "recvS:331 pass\r\n", "send:PASS p", "sendS:PASS p", "recv:230 in\r\n",
                           "recvS:230 in\r\n", "send:FEAT", "sendS:FEAT", "recv:" + feat, "recvS:" + feat, "send:QUIT",
                           "sendS:QUIT", "recv:221 bye\r\n", "recvS:221 bye\r\n"}));
}

TEST(ScriptedLogin, Feat500LeavesFlagsAndLoginSucceeds) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("FEAT");
    // A 500 to FEAT does not fail the login; the feature flags keep their defaults.
    s.Reply("500 what\r\n");
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->UseFEATCmd = true;
  c->Open();
  c->Login();
  EXPECT_FALSE(c->Features().ExtSIZESupported);
  EXPECT_EQ(c->FTPState(), fsLoggedIn);
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

struct TAuthCase {
  const char* name;
  Lines replies;   // to AUTH TLS, AUTH SSL, ... in turn
  Lines expected;  // commands the server sees
};

class ScriptedAuth : public ::testing::TestWithParam<TAuthCase> {};

// The script answers each command in turn without checking its text, and the list the server saw
// is compared afterwards. Traced through the cases, 431 stops the client at once, while 500, 502
// and 504 make it try the next AUTH form, four forms in all.
TEST_P(ScriptedAuth, RefusedAuthFailsTheLogin) {
  const TAuthCase& tc = GetParam();
  TScriptedFtpServer srv([&tc](TScriptSession& s) {
    s.Reply("220 ready\r\n");
    for (const std::string& r : tc.replies) {
      s.Cmd();
      s.Reply(r);
    }
  });
  auto c = ScriptedClient(srv);
  c->UseSSL = true;
  // Accepting any certificate leaves the AUTH replies, or the handshake after a 234, as the only
  // source of the failure.
  c->OnCertificateValidate = [](TCvSimpleFTPSClient&, const TCvX509Certificate&, bool& v) { v = true; };
  c->Open();
  auto e = Raised<ECvFTPSError>([&] { c->Login(); });
  EXPECT_STREQ(e.what(), "Error occured while enabling SSL/TLS on command channel");
  // After the failure, the command channel is still marked plain.
  EXPECT_EQ(c->SSLState(), fsPlain);
  EXPECT_EQ(srv.Join(), "");
  EXPECT_EQ(srv.Commands(), tc.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ScriptedAuth,
    ::testing::Values(TAuthCase{"Refused431AtOnce", {"431 not now\r\n"}, {"AUTH TLS"}},
                      TAuthCase{"AllRefused",
                                {"500 a\r\n", "504 b\r\n", "500 c\r\n", "502 d\r\n"},
                                {"AUTH TLS", "AUTH SSL", "AUTH TLS-P", "AUTH TLS-C"}},
                      // 234 to the second try starts the handshake, which fails on a server without TLS.
                      TAuthCase{"SecondTryAccepted", {"500 a\r\n", "234 go\r\n"}, {"AUTH TLS", "AUTH SSL"}}),
    [](const auto& p) { return p.param.name; });

// encrypt picks PROT P over PROT C. When smart is false, the client's Options are emptied before
// Open. succeeds says whether Login returns or raises.
struct TProtCase {
  const char* name;
  const char* pbszReply;
  const char* protReply;
  bool encrypt;
  bool smart;
  bool succeeds;
};

class ScriptedDataProtection : public ::testing::TestWithParam<TProtCase> {};

TEST_P(ScriptedDataProtection, OutcomeOfPbszAndProt) {
  const TProtCase& tc = GetParam();
  TScriptedFtpServer srv([&tc](TScriptSession& s) {
    s.Login();
    s.Expect("PBSZ 0");
    s.Reply(tc.pbszReply);
    s.Expect(tc.encrypt ? "PROT P" : "PROT C");
    s.Reply(tc.protReply);
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->UseSSL = true;
  c->SSLMode = smExplicitManual;  // no AUTH: the scripted server speaks no TLS
  c->EncryptDataChannel = tc.encrypt;
  if (!tc.smart) c->Options.clear();
  c->Open();
  if (tc.succeeds) {
    c->Login();
    EXPECT_EQ(c->FTPState(), fsLoggedIn);
  } else {
    auto e = Raised<ECvFTPSError>([&] { c->Login(); });
    EXPECT_STREQ(e.what(), "Server does not support requested data channel protection mode");
  }
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

// Traced from the table, a refused PROT fails only when protection was wanted. With both commands
// refused, the smart options fail a clear request and pass a protected one. Without those options,
// a clear request passes.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptedDataProtection,
    ::testing::Values(TProtCase{"BothAccepted", "200 ok\r\n", "200 ok\r\n", true, true, true},
                      TProtCase{"ProtRefusedClearWanted", "200 ok\r\n", "534 no\r\n", false, true, true},
                      TProtCase{"ProtRefusedProtectedWanted", "200 ok\r\n", "534 no\r\n", true, true, false},
                      TProtCase{"BothRefusedSmartClearWanted", "500 no\r\n", "500 no\r\n", false, true, false},
                      TProtCase{"BothRefusedSmartProtectedWanted", "500 no\r\n", "500 no\r\n", true, true, true},
                      TProtCase{"BothRefusedNotSmartClearWanted", "500 no\r\n", "500 no\r\n", false, false, true}),
    [](const auto& p) { return p.param.name; });

TEST(ScriptedCommands, CurrentDirSizeAndExistence) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("FEAT");
    s.Reply("211-x\r\n SIZE\r\n211 end\r\n");
    s.Expect("PWD");
    // A quoted path is returned without its quotes, with the space inside kept.
    s.Reply("257 \"/a b/c\" is current\r\n");
    s.Expect("PWD");
    s.Reply("257 /plain\r\n");
    s.Expect("SIZE f.bin");
    s.Reply("213 1024\r\n");
    s.Expect("SIZE missing");
    s.Reply("550 no such file\r\n");
    // DirectoryExists asks PWD first, then tries CWD. On a 550 it returns with CWD to the path
    // that PWD gave.
    s.Expect("PWD");
    s.Reply("257 \"/home\"\r\n");
    s.Expect("CWD nothere");
    s.Reply("550 no\r\n");
    s.Expect("CWD /home");
    s.Reply("250 ok\r\n");
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->UseFEATCmd = true;
  c->Open();
  c->Login();
  EXPECT_EQ(c->GetCurrentDir(), "/a b/c");
  // The unquoted reply comes back as all the text after the code, with its line end kept.
  EXPECT_EQ(c->GetCurrentDir(), "/plain\r\n");
  c->SetModeZ(false);  // unchanged value: nothing sent
  EXPECT_EQ(c->GetFileSize("f.bin"), 1024);
  // A SIZE answered 550 makes FileExists return false rather than raise.
  EXPECT_FALSE(c->FileExists("missing"));
  EXPECT_FALSE(c->DirectoryExists("nothere"));
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ScriptedCommands, CreateCompletePathMakesMissingFoldersInOrder) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    // Each existence check is PWD, then CWD to the path, then CWD back to the directory that PWD
    // named.
    auto exists = [&](const std::string& path, bool yes) {
      s.Expect("PWD");
      s.Reply("257 \"/\"\r\n");
      s.Expect("CWD " + path);
      s.Reply(yes ? "250 ok\r\n" : "550 no\r\n");
      s.Expect("CWD /");
      s.Reply("250 ok\r\n");
    };
    // Each folder is made from its parent: CWD there, MKD of the bare name, then back to /.
    auto make = [&](const std::string& parent, const std::string& name) {
      s.Expect("PWD");
      s.Reply("257 \"/\"\r\n");
      s.Expect("CWD " + parent);
      s.Reply("250 ok\r\n");
      s.Expect("MKD " + name);
      s.Reply("257 made\r\n");
      s.Expect("CWD /");
      s.Reply("250 ok\r\n");
    };
    // For /a/b/c/ the trailing slash is dropped and the client probes from the deepest path
    // upward. It stops at /a, the first path that exists, then makes b and c in that order.
    exists("/a/b/c", false);
    exists("/a/b", false);
    exists("/a", true);
    make("/a", "b");
    make("/a/b", "c");
    s.Quit();
  });
  auto c = LoggedInClient(srv);
  c->CreateCompletePath("/a/b/c/");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ScriptedCommands, ReplyOver8192BytesFails) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("HELP");
    std::string big = "214-help\r\n";
    // 100 lines of 103 bytes each, plus the 10-byte first line and the 9-byte last line, give
    // 10319 bytes, past the 8192 limit in the test's name.
    for (int i = 0; i < 100; ++i) big += " " + std::string(100, 'h') + "\r\n";
    s.Reply(big + "214 end\r\n");
    s.Cmd();  // the client may go on or close
  });
  auto c = LoggedInClient(srv);
  // The over-long reply surfaces as ECvSSLCmdClientError. After it, the test only closes and
  // joins, without checking the script's result.
  auto e = Raised<ECvSSLCmdClientError>([&] { c->SendCmd("HELP", {214}); });
  EXPECT_STREQ(e.what(), "Invalid server reply");
  c->Close(true);
  srv.Join();
}

TEST(ScriptedCommands, CloseAfterServerDroppedDoesNotRaise) {
  // The script ends right after the login, so the server side drops the connection while the
  // client still counts itself logged in.
  TScriptedFtpServer srv([](TScriptSession& s) { s.Login(); });
  auto c = LoggedInClient(srv);
  EXPECT_EQ(srv.Join(), "");
  // Close on a dropped connection must not raise and still leaves the client inactive. Later
  // commands fail with a fixed message.
  EXPECT_NO_THROW(c->Close(false));
  EXPECT_FALSE(c->Active());
  auto e = Raised<ECvFTPSError>([&] { c->NOOP(); });
  EXPECT_STREQ(e.what(), "FTPS Connection not present");
}

TEST(ScriptedCommands, CommandTextConversion) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("CWD caf\xE9");  // byte per character
    s.Reply("250 \xE9t\xE9\r\n");
    s.Expect("CWD caf\xC3\xA9");  // UTF-8
    s.Reply("250 \xC3\xA9t\xC3\xA9\r\n");
    s.Quit();
  });
  auto c = LoggedInClient(srv);
  c->Cwd("caf\xC3\xA9");
  // Under the default charset, each single byte of the reply is taken as one character and comes
  // back in UTF-8. Both replies therefore read the same as the one that the utf8 charset passes
  // through unchanged.
  EXPECT_EQ(c->LastReceivedReply(), "250 \xC3\xA9t\xC3\xA9\r\n");
  c->SetRemoteCharset("utf8");
  c->Cwd("caf\xC3\xA9");
  EXPECT_EQ(c->LastReceivedReply(), "250 \xC3\xA9t\xC3\xA9\r\n");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

// ---- data connections ----

TEST(ScriptedData, Retr550BeforeTheDataConnection) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("TYPE I");
    s.Reply("200 ok\r\n");
    s.Expect("PASV");
    // A port nobody listens on would fail the connect; the 550 must win first.
    s.Reply(s.ListenPassive());
    s.Expect("RETR nope");
    s.Reply("550 no such file\r\n");
    s.Noop();
    s.Quit();
  });
  auto c = LoggedInClient(srv);
  std::ostringstream out;
  auto e = Raised<ECvFTPSUnacceptedReplyError>([&] { c->Receive("nope", out); });
  EXPECT_EQ(e.ErrorCode, 550);
  // No data socket remains after the refusal.
  EXPECT_EQ(c->DataSocket(), nullptr);
  // This NOOP only succeeds if the client read the 550 and nothing more, leaving the control
  // connection in step.
  c->NOOP();
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ScriptedData, PasvAddressReplacedByTheControlAddress) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("TYPE I");
    s.Reply("200 ok\r\n");
    s.Expect("PASV");
    std::string reply = s.ListenPassive();
    // The reply names another host in place of the loopback address. The data still arrives only
    // because the client connects to the control connection's address instead.
    reply.replace(reply.find("127,0,0,1"), 9, "10,0,0,5");
    s.Reply(reply);
    s.ExpectTransfer("RETR f");
    s.SendData("hello");
    s.CloseData();
    s.Reply("226 done\r\n");
    s.Quit();
  });
  auto c = LoggedInClient(srv);
  std::ostringstream out;
  c->Receive("f", out);
  EXPECT_EQ(out.str(), "hello");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ScriptedData, EpsvOverIPv6) {
  TScriptedFtpServer srv(
      [](TScriptSession& s) {
        s.Login();
        s.Expect("TYPE I");
        s.Reply("200 ok\r\n");
        s.Expect("EPSV");
        s.ListenPassive(true);
        // The extended reply carries only the port between the pipes; the host is the one the
        // control connection uses.
        s.Reply("229 Entering Extended Passive Mode (|||" + std::to_string(s.PassivePort()) + "|)\r\n");
        s.ExpectTransfer("RETR f");
        s.SendData("six");
        s.CloseData();
        s.Reply("226 done\r\n");
        s.Expect("EPSV");  // the type is set already
        s.Reply("229 Entering Extended Passive Mode |||1|\r\n");
        s.Quit();
      },
      true);
  auto c = ScriptedClient(srv, true);
  c->Open();
  c->Login();
  std::ostringstream out;
  c->Receive("f", out);
  EXPECT_EQ(out.str(), "six");
  // Without parentheses, the second EPSV reply cannot be parsed. It fails as an invalid reply with
  // ErrorCode 0, with no server code attached.
  auto e = Raised<ECvFTPSUnacceptedReplyError>([&] { c->Receive("f", out); });
  EXPECT_STREQ(e.what(), "Invalid server reply");
  EXPECT_EQ(e.ErrorCode, 0);
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

// All the data with an error as the final reply is a failed transfer, with the server's text.
TEST(ScriptedData, KnownSizeStopsReadingButAnErrorReplyStillFails) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("FEAT");
    s.Reply("211-x\r\n SIZE\r\n211 end\r\n");
    s.TypeAndPasv();
    s.Expect("SIZE f");
    s.Reply("213 1000\r\n");
    s.ExpectTransfer("RETR f");
    // The server sends 500 bytes past the size of 1000 that SIZE reported.
    s.SendData(std::string(1500, 'x'));
    s.CloseData();
    s.Reply("451 whatever\r\n");
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->UseFEATCmd = true;
  c->Open();
  c->Login();
  std::ostringstream out;
  auto e = Raised<ECvFTPSUnacceptedReplyError>([&] { c->Receive("f", out); });
  EXPECT_EQ(e.ErrorCode, 451);
  EXPECT_NE(std::string(e.what()).find("451 whatever"), std::string::npos) << e.what();
  EXPECT_EQ(out.str(), std::string(1000, 'x'));  // no byte past the known size is read
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ScriptedData, UnknownSizeRequiresTransferComplete) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.TypeAndPasv();
    // With no size known, the client reads to the end of the data connection and keeps all three
    // bytes. The final reply, here 451, still decides the outcome.
    s.ExpectTransfer("RETR f");
    s.SendData("abc");
    s.CloseData();
    s.Reply("451 local error\r\n");
    s.Quit();
  });
  auto c = LoggedInClient(srv);
  std::ostringstream out;
  auto e = Raised<ECvFTPSUnacceptedReplyError>([&] { c->Receive("f", out); });
  EXPECT_EQ(e.ErrorCode, 451);
  EXPECT_EQ(out.str(), "abc");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ScriptedData, FinalReplyDuringTheTransfer) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.TypeAndPasv();
    s.Expect("RETR f");
    // The data connection is accepted first, and the 226 is written together with the 150, before
    // any data.
    s.AcceptData();
    s.Reply("150 go\r\n226 done early\r\n");
    s.SendData(std::string(100000, 'y'));
    s.CloseData();
    s.Noop();
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  // With a 4096-byte buffer, the 100000 bytes take at least 25 reads, all made while the final
  // reply is already waiting.
  c->SetFTPBufferSize(4096);
  c->Open();
  c->Login();
  std::ostringstream out;
  c->Receive("f", out);
  EXPECT_EQ(out.str().size(), 100000u);
  c->NOOP();  // in step: the 226 was not read twice
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ScriptedData, UploadFailsAt451InTheMiddle) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.TypeAndPasv();
    s.ExpectTransfer("STOR up");
    // The 451 goes out right after the transfer starts, while the client is still writing.
    s.Reply("451 disk trouble\r\n");
    // The script still reads what the client sent before it expects the NOOP.
    s.ReceiveData();
    s.Noop();
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->SetFTPBufferSize(1024);
  c->Open();
  c->Login();
  // One MiB in 1024-byte blocks is 1024 blocks. Fewer progress calls than that show the upload
  // stopped at the 451 rather than sending everything.
  std::istringstream in(std::string(1 << 20, 'u'));
  std::int64_t blocks = 0;
  c->OnProgress = [&](TCvSimpleFTPSClient&, std::int64_t, std::int64_t, bool&) {
    // Let the 451 arrive before the next block goes out.
    if (++blocks == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  auto e = Raised<ECvFTPSUnacceptedReplyError>([&] { c->Send(in, "up"); });
  EXPECT_EQ(e.ErrorCode, 451);
  EXPECT_LT(blocks, 1024);
  c->NOOP();
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

// The client asks the server to end the transfer (ABOR) while it still reads the data connection,
// and reads both the transfer's 426 and ABOR's 226 before the next command.
TEST(ScriptedData, CancelFromProgressSendsAborAndConsumesThe426And226) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.TypeAndPasv();
    s.ExpectTransfer("RETR big");
    bool abor = false;
    // Up to 1000 blocks of 65536 bytes, 65536000 bytes in all, go out until the client's ABOR is
    // waiting on the control connection.
    for (int i = 0; i < 1000 && !(abor = s.CommandWaiting()); ++i) s.SendData(std::string(65536, 'b'));
    if (!abor) throw std::runtime_error("script: no command while the data was still flowing");
    s.Expect("ABOR");
    s.SendData(std::string(65536, 'c'));  // still read and dropped until the server closes
    s.CloseData();
    // Two replies follow the abort: 426 for the transfer and 226 for ABOR. The NOOP after them
    // only passes if the client consumed both.
    s.Reply("426 aborted\r\n");
    s.Reply("226 abort successful\r\n");
    s.Noop();
    s.Quit();
  });
  auto c = LoggedInClient(srv);
  std::ostringstream out;
  // Cancel as soon as any bytes have arrived, so the abort comes while data is still flowing.
  c->OnProgress = [](TCvSimpleFTPSClient&, std::int64_t, std::int64_t current, bool& cancel) { cancel = current > 0; };
  auto e = Raised<ECvOperationCancelledError>([&] { c->Receive("big", out); });
  EXPECT_STREQ(e.what(), "Synchronous operation has been cancelled");
  EXPECT_EQ(c->DataSocket(), nullptr);
  c->NOOP();
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ScriptedData, KeepAliveNoopAnsweredAfterTheFinalReply) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.TypeAndPasv();
    s.ExpectTransfer("RETR slow");
    // The pause before the first block, together with the short keep-alive interval, makes the
    // client send NOOP in the middle of the transfer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.SendData("first");
    s.Expect("NOOP");  // sent by the client after the first block
    s.SendData("second");
    s.CloseData();
    // The transfer's 226 and the NOOP's 200 arrive in one write. The command list below shows a
    // single NOOP and nothing extra, so the client paired both replies.
    s.Reply("226 done\r\n200 noop ok\r\n");
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->TransferKeepAliveInterval = 5;
  c->Open();
  c->Login();
  std::ostringstream out;
  c->Receive("slow", out);
  EXPECT_EQ(out.str(), "firstsecond");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  EXPECT_EQ(srv.Commands(), (Lines{"USER u", "PASS p", "TYPE I", "PASV", "RETR slow", "NOOP", "QUIT"}));
}

TEST(ScriptedData, RestOrderForUploadAndDownload) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    // For the upload, REST comes before TYPE and PASV. For the download below, it comes after PASV
    // and just before RETR.
    s.Expect("REST 3");
    s.Reply("350 ok\r\n");
    s.TypeAndPasv();
    s.ExpectTransfer("STOR f");
    std::string got = s.ReceiveData();
    // Only the bytes from offset 3 of abcdefg, that is defg, are accepted. Anything else is
    // answered 451 with what arrived.
    s.Reply(got == "defg" ? "226 done\r\n" : "451 wrong " + got + "\r\n");
    s.Pasv();  // the upload left the type set: the download needs no TYPE
    s.Expect("REST 3");
    s.Reply("350 ok\r\n");
    s.ExpectTransfer("RETR f");
    s.SendData("defg");
    s.CloseData();
    s.Reply("226 done\r\n");
    s.Quit();
  });
  auto c = LoggedInClient(srv);
  std::istringstream in("abcdefg");
  // The upload must skip the first 3 bytes of the stream and send defg; the download then resumes
  // at offset 3 as well.
  c->Send(in, "f", 3, -1, false, 3);
  std::ostringstream out;
  c->Receive("f", out, 3);
  EXPECT_EQ(out.str(), "defg");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ScriptedData, ListingLinesEndAtLfAndTheLastNeedsNoLineEnd) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    // Listings ask for TYPE A instead of TYPE I.
    s.TypeAndPasv("TYPE A");
    s.Expect("LIST");
    s.AcceptData();
    s.Reply("150 here\r\n");
    // CRLF line ends are stripped, and the trailing lost, which has no line end, still counts as a
    // line.
    s.SendData("one\r\ntwo\r\nlost");
    s.CloseData();
    s.Reply("226 done\r\n");
    s.Pasv();  // the first listing left the type set: the second needs no TYPE
    s.Expect("NLST");
    s.AcceptData();
    s.Reply("150 here\r\n");
    // A bare LF ends lines too, and the final LF adds no empty line.
    s.SendData("a\nb\n");
    s.CloseData();
    s.Reply("226 done\r\n");
    s.Quit();
  });
  auto c = LoggedInClient(srv);
  Lines list;
  c->RetrieveLines("LIST", false, &list);
  EXPECT_EQ(list, (Lines{"one", "two", "lost"}));
  Lines events;
  c->OnTextDataLineAsString = [&](TCvSimpleFTPSClient&, const std::string& t) { events.push_back(t); };
  // With no list passed, each line reaches OnTextDataLineAsString instead.
  c->RetrieveLines("NLST", true, nullptr);
  EXPECT_EQ(events, (Lines{"a", "b"}));
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ScriptedData, ActiveModePort) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("TYPE I");
    s.Reply("200 ok\r\n");
    std::string port = s.Cmd();
    // PORT must name the loopback address. The two numbers after it, read from offset 15, give the
    // port as a*256+b; for example, 4,1 is 1025.
    if (port.rfind("PORT 127,0,0,1,", 0) != 0) throw std::runtime_error("bad " + port);
    int a = 0, b = 0;
    sscanf(port.c_str() + 15, "%d,%d", &a, &b);
    s.Reply("200 ok\r\n");
    s.Expect("RETR f");
    s.Reply("150 connecting\r\n");
    // The server connects to the client only after sending the 150.
    s.ConnectData("127.0.0.1", a * 256 + b);
    s.SendData("active!");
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
  EXPECT_EQ(out.str(), "active!");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

TEST(ScriptedData, ActiveModeRefusedByTheServer) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    s.Login();
    s.Expect("TYPE I");
    s.Reply("200 ok\r\n");
    s.Cmd();
    s.Reply("200 ok\r\n");
    s.Expect("RETR f");
    // The 150 is followed at once by a 425, so no data connection is made. The client raises its
    // own message rather than the server's text.
    s.Reply("150 connecting\r\n425 cannot open data connection\r\n");
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->PassiveMode = false;
  c->Open();
  c->Login();
  std::ostringstream out;
  auto e = Raised<ECvFTPSError>([&] { c->Receive("f", out); });
  EXPECT_STREQ(e.what(), "Can't establish data connection");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

}  // namespace
