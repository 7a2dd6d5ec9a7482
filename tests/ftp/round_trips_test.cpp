// The commands a file transfer costs on one connection: TYPE only when the server does not have the
// type yet, and one SIZE per download. Each test is the exact transcript of several transfers in a
// row, and of what makes the client send TYPE again (a new login, a failure, a listing, a raw TYPE).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/ScriptedFtpClient.h"

namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// A client that asks FEAT at login.
std::unique_ptr<TCvSimpleFTPSClient> Client(const TScriptedFtpServer& srv) {
  auto c = ScriptedClient(srv);
  c->UseFEATCmd = true;
  return c;
}

// Login with a FEAT that offers SIZE.
void LoginWithSize(TScriptSession& s) {
  s.Login();
  s.Expect("FEAT");
  s.Reply("211-x\r\n SIZE\r\n MLST type*;size*;\r\n211 end\r\n");
}

void TypeI(TScriptSession& s) {
  s.Expect("TYPE I");
  s.Reply("200 binary\r\n");
}

// RETR of `name` sending `bytes`, then 226.
void Retr(TScriptSession& s, const std::string& name, const std::string& bytes) {
  s.ExpectTransfer("RETR " + name);
  s.SendData(bytes);
  s.CloseData();
  s.Reply("226 done\r\n");
}

// STOR of `name`, the stored size checked afterwards.
void Stor(TScriptSession& s, const std::string& name) {
  s.ExpectTransfer("STOR " + name);
  const std::string got = s.ReceiveData();
  s.Reply("226 stored\r\n");
  s.Expect("SIZE " + name);
  s.Reply("213 " + std::to_string(got.size()) + "\r\n");
}

class RoundTrips : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qv_round_trips_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Local(const std::string& name) const { return (dir / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir;
};

// Two downloads: the existence test's SIZE is the size the download uses, and the second file
// needs no TYPE. Three round trips per file after the first.
TEST_F(RoundTrips, DownloadsFirstAndNextFile) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    LoginWithSize(s);
    s.Expect("SIZE a");
    s.Reply("213 5\r\n");
    TypeI(s);
    s.Pasv();
    Retr(s, "a", "aaaaa");
    s.Expect("SIZE b");
    s.Reply("213 3\r\n");
    s.Pasv();
    Retr(s, "b", "bbb");
    s.Quit();
  });
  auto c = Client(srv);
  c->Open();
  c->Login();
  c->DownloadFile("a", Local("a"));
  c->DownloadFile("b", Local("b"));
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  EXPECT_EQ(Read(Local("a")), "aaaaa");
  EXPECT_EQ(Read(Local("b")), "bbb");
  EXPECT_EQ(srv.Commands(), (Lines{"USER u", "PASS p", "FEAT", "SIZE a", "TYPE I", "PASV", "RETR a", "SIZE b", "PASV",
                                   "RETR b", "QUIT"}));
}

// The size the existence test gave still bounds the download: bytes past it are not read.
TEST_F(RoundTrips, SizeFromTheExistenceTestBoundsTheDownload) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    LoginWithSize(s);
    s.Expect("SIZE a");
    s.Reply("213 4\r\n");
    TypeI(s);
    s.Pasv();
    Retr(s, "a", "12345678");
    s.Quit();
  });
  auto c = Client(srv);
  c->Open();
  c->Login();
  c->DownloadFile("a", Local("a"));
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  EXPECT_EQ(Read(Local("a")), "1234");
}

// Two uploads of new files: the existence test (SIZE, 550), the upload and its size check; the
// refused SIZE leaves the type as it was, so the second file needs no TYPE.
TEST_F(RoundTrips, UploadsFirstAndNextFile) {
  {
    std::ofstream(Local("u1"), std::ios::binary) << "first file";
    std::ofstream(Local("u2"), std::ios::binary) << "second";
  }
  TScriptedFtpServer srv([](TScriptSession& s) {
    LoginWithSize(s);
    s.Expect("SIZE u1");
    s.Reply("550 u1: No such file or directory\r\n");
    TypeI(s);
    s.Pasv();
    Stor(s, "u1");
    s.Expect("SIZE u2");
    s.Reply("550 u2: No such file or directory\r\n");
    s.Pasv();
    Stor(s, "u2");
    s.Quit();
  });
  auto c = Client(srv);
  c->Open();
  c->Login();
  c->UploadFile(Local("u1"), "u1");
  c->UploadFile(Local("u2"), "u2");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  EXPECT_EQ(srv.Commands(), (Lines{"USER u", "PASS p", "FEAT", "SIZE u1", "TYPE I", "PASV", "STOR u1", "SIZE u1",
                                   "SIZE u2", "PASV", "STOR u2", "SIZE u2", "QUIT"}));
}

// A server that refuses SIZE in ASCII (pyftpdlib, ProFTPD) after a listing: the first time the
// refusal teaches the client, which then switches to binary before SIZE instead of after it.
TEST_F(RoundTrips, SizeRefusedInAsciiOnceThenBinaryFirst) {
  auto list = [](TScriptSession& s) {
    s.TypeAndPasv("TYPE A");
    s.Expect("LIST");
    s.AcceptData();
    s.Reply("150 here\r\n");
    s.SendData("entry\r\n");
    s.CloseData();
    s.Reply("226 done\r\n");
  };
  TScriptedFtpServer srv([&](TScriptSession& s) {
    LoginWithSize(s);
    list(s);
    s.Expect("SIZE a");
    s.Reply("550 SIZE not allowed in ASCII mode.\r\n");
    TypeI(s);
    s.Expect("SIZE a");
    s.Reply("213 2\r\n");
    s.Pasv();
    Retr(s, "a", "aa");
    list(s);
    TypeI(s);
    s.Expect("SIZE b");
    s.Reply("213 1\r\n");
    s.Pasv();
    Retr(s, "b", "b");
    s.Quit();
  });
  auto c = Client(srv);
  c->Open();
  c->Login();
  std::vector<std::string> lines;
  c->RetrieveLines("LIST", false, &lines);
  c->DownloadFile("a", Local("a"));
  c->RetrieveLines("LIST", false, &lines);
  c->DownloadFile("b", Local("b"));
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  EXPECT_EQ(Read(Local("a")), "aa");
  EXPECT_EQ(Read(Local("b")), "b");
}

// A new connection starts with the type unknown: the first transfer after a reconnect sends TYPE.
TEST_F(RoundTrips, ReconnectForgetsTheType) {
  auto download = [](TScriptSession& s, bool type) {
    LoginWithSize(s);
    s.Expect("SIZE a");
    s.Reply("213 1\r\n");
    if (type) TypeI(s);
    s.Pasv();
    Retr(s, "a", "x");
  };
  TScriptedFtpServer first([&](TScriptSession& s) {
    download(s, true);
    s.Quit();
  });
  TScriptedFtpServer second([&](TScriptSession& s) {
    download(s, true);
    s.Expect("SIZE a");
    s.Reply("213 1\r\n");
    s.Pasv();
    Retr(s, "a", "x");
    s.Quit();
  });
  auto c = Client(first);
  c->Open();
  c->Login();
  c->DownloadFile("a", Local("a"));
  c->Close(false);
  c->Port = second.Port();
  c->Open();
  c->Login();
  c->DownloadFile("a", Local("a"));
  c->DownloadFile("a", Local("a"));
  c->Close(false);
  EXPECT_EQ(first.Join(), "");
  EXPECT_EQ(second.Join(), "");
  EXPECT_EQ(second.Commands(), (Lines{"USER u", "PASS p", "FEAT", "SIZE a", "TYPE I", "PASV", "RETR a", "SIZE a",
                                      "PASV", "RETR a", "QUIT"}));
}

// What makes the next transfer send TYPE again: each case runs one download, then `between`,
// then a second download whose transcript must (or must not) start with TYPE I.
struct TForgetCase {
  const char* name;
  std::function<void(TScriptSession&)> serverBetween;  // the server's side of `between`
  std::function<void(TCvSimpleFTPSClient&)> between;
  bool typeAgain;
};

void PlainDownload(TScriptSession& s, bool type) {
  if (type) TypeI(s);
  s.Pasv();
  Retr(s, "f", "data");
}

class RoundTripsForget : public ::testing::TestWithParam<TForgetCase> {};

TEST_P(RoundTripsForget, SecondDownloadSendsTypeOnlyWhenTheStateIsUnknown) {
  const TForgetCase& tc = GetParam();
  TScriptedFtpServer srv([&](TScriptSession& s) {
    s.Login();
    PlainDownload(s, true);
    tc.serverBetween(s);
    PlainDownload(s, tc.typeAgain);
    s.Quit();
  });
  auto c = Client(srv);
  c->UseFEATCmd = false;
  c->Open();
  c->Login();
  std::ostringstream out;
  c->Receive("f", out);
  tc.between(*c);
  std::ostringstream again;
  c->Receive("f", again);
  EXPECT_EQ(again.str(), "data");
  c->Close(false);
  EXPECT_EQ(srv.Join(), "") << tc.name;
}

// Runs f and swallows the failure the case expects.
void Failing(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception&) {
    return;
  }
  throw std::runtime_error("the step was expected to fail");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripsForget,
    ::testing::Values(TForgetCase{"refused query keeps it",
                                  [](TScriptSession& s) {
                                    s.Expect("CWD /missing");
                                    s.Reply("550 no such folder\r\n");
                                  },
                                  [](TCvSimpleFTPSClient& c) { Failing([&] { c.Cwd("/missing"); }); }, false},
                      TForgetCase{"refused download",
                                  [](TScriptSession& s) {
                                    s.Pasv();
                                    s.Expect("RETR gone");
                                    s.Reply("550 gone: No such file\r\n");
                                  },
                                  [](TCvSimpleFTPSClient& c) {
                                    std::ostringstream o;
                                    Failing([&] { c.Receive("gone", o); });
                                  },
                                  true},
                      TForgetCase{"transfer failed at the end",
                                  [](TScriptSession& s) {
                                    s.Pasv();
                                    s.ExpectTransfer("RETR bad");
                                    s.SendData("x");
                                    s.CloseData();
                                    s.Reply("451 local error\r\n");
                                  },
                                  [](TCvSimpleFTPSClient& c) {
                                    std::ostringstream o;
                                    Failing([&] { c.Receive("bad", o); });
                                  },
                                  true},
                      TForgetCase{"listing in text type",
                                  [](TScriptSession& s) {
                                    s.Expect("TYPE A");
                                    s.Reply("200 ascii\r\n");
                                    s.Pasv();
                                    s.Expect("LIST");
                                    s.AcceptData();
                                    s.Reply("150 here\r\n");
                                    s.SendData("line\r\n");
                                    s.CloseData();
                                    s.Reply("226 done\r\n");
                                  },
                                  [](TCvSimpleFTPSClient& c) {
                                    std::vector<std::string> lines;
                                    c.RetrieveLines("LIST", false, &lines);
                                  },
                                  true},
                      TForgetCase{"raw TYPE command",
                                  [](TScriptSession& s) {
                                    s.Expect("TYPE I");
                                    s.Reply("200 binary\r\n");
                                  },
                                  [](TCvSimpleFTPSClient& c) { c.SendCmd("TYPE I", {200}); }, true},
                      TForgetCase{"REIN",
                                  [](TScriptSession& s) {
                                    s.Expect("REIN");
                                    s.Reply("220 ready\r\n");
                                  },
                                  [](TCvSimpleFTPSClient& c) { c.SendCmd("REIN", {220}); }, true},
                      TForgetCase{"ABOR",
                                  [](TScriptSession& s) {
                                    s.Expect("ABOR");
                                    s.Reply("225 nothing to abort\r\n");
                                  },
                                  [](TCvSimpleFTPSClient& c) { c.Abort(); }, true}),
    [](const ::testing::TestParamInfo<TForgetCase>& p) {
      std::string n = p.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
