// An upload the server refuses, with the refusal in each place it can arrive: before the data
// connection, while the data flows (the server resetting the connection under the client, or
// leaving it open), and after all the data. The error always carries the server's reply, and the
// next command reads its own reply on the same connection.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/ScriptedFtpClient.h"

namespace {

struct TRefusalOrder {
  const char* name;
  std::function<void(TScriptSession&)> script;  // from STOR up to the refusal
  int code;
  const char* text;  // the reply text the message must carry
};

class RefusedUploadOrder : public ::testing::TestWithParam<TRefusalOrder> {};

TEST_P(RefusedUploadOrder, ErrorCarriesTheReplyAndTheNextCommandIsInStep) {
  const TRefusalOrder& tc = GetParam();
  TScriptedFtpServer srv([&](TScriptSession& s) {
    s.Login();
    s.TypeAndPasv();
    s.Expect("STOR up");
    tc.script(s);
    s.Expect("PWD");
    s.Reply("257 \"/here\" is the current folder\r\n");
    s.Noop();
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->SetFTPBufferSize(16384);
  c->Open();
  c->Login();
  std::istringstream in(std::string(32 << 20, 'u'));  // more than the socket buffers hold
  std::string message;
  int code = 0;
  try {
    c->Send(in, "up");
    ADD_FAILURE() << "the upload did not fail";
  } catch (const ECorvaneError& e) {
    message = e.what();
    code = e.ErrorCode;
  }
  EXPECT_EQ(code, tc.code) << message;
  EXPECT_NE(message.find(tc.text), std::string::npos) << message;
  EXPECT_EQ(c->DataSocket(), nullptr);
  EXPECT_EQ(c->GetCurrentDir(), "/here");
  c->NOOP();
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RefusedUploadOrder,
    ::testing::Values(TRefusalOrder{"BeforeTheDataConnection",
                                    [](TScriptSession& s) { s.Reply("553 up: Permission denied\r\n"); }, 553,
                                    "553 up: Permission denied"},
                      TRefusalOrder{"AfterThePreliminaryReplyBeforeAnyData",
                                    [](TScriptSession& s) {
                                      s.AcceptData();
                                      s.Reply("150 go\r\n550 up: Permission denied\r\n");
                                      s.ResetData();
                                    },
                                    550, "550 up: Permission denied"},
                      // The server resets the data connection first and says why a moment later: the client's
                      // write fails before the reply is there.
                      TRefusalOrder{"ResetWhileTheDataFlowsThenTheReply",
                                    [](TScriptSession& s) {
                                      s.AcceptData();
                                      s.Reply("150 go\r\n");
                                      // Not reading: the client fills the socket buffers and waits to write.
                                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                      s.ResetData();
                                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                      s.Reply("552 Transfer aborted: file size limit exceeded\r\n");
                                    },
                                    552, "552 Transfer aborted: file size limit exceeded"},
                      TRefusalOrder{"ReplyWhileTheDataFlowsConnectionLeftOpen",
                                    [](TScriptSession& s) {
                                      s.AcceptData();
                                      s.Reply("150 go\r\n");
                                      s.DrainData(100);
                                      s.Reply("451 disk trouble\r\n");
                                      s.ReceiveData();
                                    },
                                    451, "451 disk trouble"},
                      TRefusalOrder{"AfterAllTheData",
                                    [](TScriptSession& s) {
                                      s.AcceptData();
                                      s.Reply("150 go\r\n");
                                      s.ReceiveData();
                                      s.Reply("552 quota exceeded\r\n");
                                    },
                                    552, "552 quota exceeded"}),
    [](const ::testing::TestParamInfo<TRefusalOrder>& p) { return std::string(p.param.name); });

}  // namespace
