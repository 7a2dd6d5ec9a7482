// The commands a file transfer costs on one connection: TYPE only when the server does not have the
// type yet, one SIZE per download and none when a listing gave the size, and no test of an upload's
// folder once this connection made or entered it. Each test is the exact transcript of several
// transfers in a row, and of what makes the client send TYPE again (a new login, a failure, a
// listing, a raw TYPE) or test the folder again (a new login, a refusal, a removal or rename).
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

// ---- Downloads whose size a listing gave ----------------------------------------------------

// No SIZE: TYPE, PASV, RETR. The listing's size is a floor, not a bound: a file that grew since
// arrives whole.
TEST_F(RoundTrips, ListedDownloadSendsNoSizeAndReadsToTheEnd) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    LoginWithSize(s);
    TypeI(s);
    s.Pasv();
    Retr(s, "/d/a", "12345678");
    s.Pasv();
    Retr(s, "/d/b", "xyz");
    s.Quit();
  });
  auto c = Client(srv);
  c->Open();
  c->Login();
  c->DownloadListedFile("/d/a", Local("a"), ftmOverwrite, 5);
  c->DownloadListedFile("/d/b", Local("b"), ftmOverwrite, 3);
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  EXPECT_EQ(Read(Local("a")), "12345678");
  EXPECT_EQ(Read(Local("b")), "xyz");
  EXPECT_EQ(srv.Commands(),
            (Lines{"USER u", "PASS p", "FEAT", "TYPE I", "PASV", "RETR /d/a", "PASV", "RETR /d/b", "QUIT"}));
}

// A data connection that ends before the listed size with a 226 (a cut that looks like the end of
// the file) fails the download in words; the bytes that came stay for a resume.
TEST_F(RoundTrips, ListedDownloadEndingShortFails) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    LoginWithSize(s);
    TypeI(s);
    s.Pasv();
    Retr(s, "/d/a", "123");
    s.Noop();
    s.Quit();
  });
  auto c = Client(srv);
  c->Open();
  c->Login();
  try {
    c->DownloadListedFile("/d/a", Local("a"), ftmOverwrite, 10);
    ADD_FAILURE() << "a short download was taken as complete";
  } catch (const ECvFTPSError& e) {
    EXPECT_NE(std::string(e.what()).find(cvftpmsg::kShortDownload), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("3 of 10 bytes"), std::string::npos) << e.what();
  }
  c->NOOP();  // the connection is still in step
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  EXPECT_EQ(Read(Local("a")), "123");
}

// Resuming decides by the remote size, so it still asks SIZE whatever the listing said; the modes
// that only look at the local file do not.
TEST_F(RoundTrips, ListedResumeStillAsksSize) {
  { std::ofstream(Local("a"), std::ios::binary) << "12"; }
  { std::ofstream(Local("b"), std::ios::binary) << "old"; }
  TScriptedFtpServer srv([](TScriptSession& s) {
    LoginWithSize(s);
    s.Expect("SIZE /d/a");
    s.Reply("213 5\r\n");
    TypeI(s);
    s.Pasv();
    s.Expect("REST 2");
    s.Reply("350 restarting\r\n");
    Retr(s, "/d/a", "345");
    s.Quit();
  });
  auto c = Client(srv);
  c->Open();
  c->Login();
  c->DownloadListedFile("/d/a", Local("a"), ftmResume, 4);
  c->DownloadListedFile("/d/b", Local("b"), ftmSkip, 9);
  EXPECT_TRUE(c->SkippedByMode());
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
  EXPECT_EQ(Read(Local("a")), "12345");
  EXPECT_EQ(Read(Local("b")), "old");
}

// ---- The folder of an upload -------------------------------------------------------------------

// The folder test of an upload: PWD, CWD into the folder, CWD back.
void FolderTest(TScriptSession& s, const std::string& folder, bool exists = true) {
  s.Expect("PWD");
  s.Reply("257 \"/\" is the current folder\r\n");
  s.Expect("CWD " + folder);
  s.Reply(exists ? "250 ok\r\n" : "550 no such folder\r\n");
  s.Expect("CWD /");
  s.Reply("250 ok\r\n");
}

// An upload of a new file: the existence test, the folder test when `test`, the transfer.
void NewUpload(TScriptSession& s, const std::string& folder, const std::string& name, bool test, bool type = false) {
  s.Expect("SIZE " + folder + "/" + name);
  s.Reply("550 no such file\r\n");
  if (test) FolderTest(s, folder);
  if (type) TypeI(s);
  s.Pasv();
  Stor(s, folder + "/" + name);
}

class RoundTripsUploads : public RoundTrips {
protected:
  void SetUp() override {
    RoundTrips::SetUp();
    std::ofstream(Local("u"), std::ios::binary) << "upload";
  }
};

// The first upload into a folder tests it; the next one into the same folder does not, nor one
// into a folder this connection made with MKD. Another folder is tested on its own.
TEST_F(RoundTripsUploads, FolderTestedOncePerFolder) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    LoginWithSize(s);
    NewUpload(s, "/d", "a", true, true);
    NewUpload(s, "/d", "b", false);
    s.Expect("MKD /n");
    s.Reply("257 \"/n\" created\r\n");
    NewUpload(s, "/n", "a", false);
    NewUpload(s, "/n/sub", "a", true);
    NewUpload(s, "/d", "c", false);
    s.Quit();
  });
  auto c = Client(srv);
  c->Open();
  c->Login();
  c->UploadFile(Local("u"), "/d/a");
  c->UploadFile(Local("u"), "/d/b");
  c->MakeDir("/n");
  c->UploadFile(Local("u"), "/n/a");
  c->UploadFile(Local("u"), "/n/sub/a");
  c->UploadFile(Local("u"), "/d/c");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

// A new connection knows no folders: the first upload after a reconnect tests its folder again.
TEST_F(RoundTripsUploads, ReconnectForgetsTheFolders) {
  TScriptedFtpServer first([](TScriptSession& s) {
    LoginWithSize(s);
    NewUpload(s, "/d", "a", true, true);
    s.Quit();
  });
  TScriptedFtpServer second([](TScriptSession& s) {
    LoginWithSize(s);
    NewUpload(s, "/d", "a", true, true);
    NewUpload(s, "/d", "b", false);
    s.Quit();
  });
  auto c = Client(first);
  c->Open();
  c->Login();
  c->UploadFile(Local("u"), "/d/a");
  c->Close(false);
  c->Port = second.Port();
  c->Open();
  c->Login();
  c->UploadFile(Local("u"), "/d/a");
  c->UploadFile(Local("u"), "/d/b");
  c->Close(false);
  EXPECT_EQ(first.Join(), "");
  EXPECT_EQ(second.Join(), "");
}

// Someone else removed the folder between two uploads: the server refuses the STOR, the upload
// fails with the server's words (nothing is reported as done), and the next upload tests the
// folder again and makes it anew.
TEST_F(RoundTripsUploads, FolderRemovedBetweenUploadsFailsInWords) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    LoginWithSize(s);
    NewUpload(s, "/d", "a", true, true);
    s.Expect("SIZE /d/b");
    s.Reply("550 no such file\r\n");
    s.Pasv();
    s.Expect("STOR /d/b");
    s.Reply("553 /d/b: No such file or directory\r\n");
    s.Expect("SIZE /d/c");
    s.Reply("550 no such file\r\n");
    FolderTest(s, "/d", false);
    // The missing folder is made (CreateCompletePath), then the upload goes in.
    FolderTest(s, "/d", false);
    s.Expect("PWD");
    s.Reply("257 \"/\"\r\n");
    s.Expect("CWD /");
    s.Reply("250 ok\r\n");
    s.Expect("MKD d");
    s.Reply("257 made\r\n");
    s.Expect("CWD /");
    s.Reply("250 ok\r\n");
    TypeI(s);
    s.Pasv();
    Stor(s, "/d/c");
    s.Quit();
  });
  auto c = Client(srv);
  c->Open();
  c->Login();
  c->UploadFile(Local("u"), "/d/a");
  try {
    c->UploadFile(Local("u"), "/d/b");
    ADD_FAILURE() << "an upload the server refused was taken as done";
  } catch (const ECvFTPSUnacceptedReplyError& e) {
    EXPECT_EQ(e.ErrorCode, 553);
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  c->UploadFile(Local("u"), "/d/c");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

// What makes the next upload into a known folder (/top/d) test it again: each case uploads once
// (folder tested), runs `between`, then uploads again, with or without the folder test.
struct TFolderCase {
  const char* name;
  std::function<void(TScriptSession&)> serverBetween;
  std::function<void(TCvSimpleFTPSClient&)> between;
  bool testAgain;
};

class RoundTripsFolders : public ::testing::TestWithParam<TFolderCase> {};

TEST_P(RoundTripsFolders, SecondUploadTestsTheFolderOnlyWhenItMayHaveChanged) {
  const TFolderCase& tc = GetParam();
  const fs::path file = fs::temp_directory_path() / ("qv_round_trips_folders_" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << "upload";
  TScriptedFtpServer srv([&](TScriptSession& s) {
    LoginWithSize(s);
    NewUpload(s, "/top/d", "a", true, true);
    tc.serverBetween(s);
    s.Expect("SIZE /top/d/b");
    s.Reply("550 no such file\r\n");
    if (tc.testAgain) FolderTest(s, "/top/d");
    std::string next = s.Cmd();
    if (next == "TYPE I") {  // only after a refused transfer
      s.Reply("200 binary\r\n");
      next = s.Cmd();
    }
    if (next != "PASV") throw std::runtime_error("expected PASV, got " + next);
    s.Reply(s.ListenPassive());
    Stor(s, "/top/d/b");
    s.Quit();
  });
  auto c = ScriptedClient(srv);
  c->UseFEATCmd = true;
  c->Open();
  c->Login();
  c->UploadFile(file.string(), "/top/d/a");
  tc.between(*c);
  c->UploadFile(file.string(), "/top/d/b");
  c->Close(false);
  fs::remove(file);
  EXPECT_EQ(srv.Join(), "") << tc.name;
}

// A command and its reply.
std::function<void(TScriptSession&)> Answer(const std::string& command, const std::string& reply) {
  return [=](TScriptSession& s) {
    s.Expect(command);
    s.Reply(reply + "\r\n");
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripsFolders,
    ::testing::Values(TFolderCase{"size query keeps it", Answer("SIZE /top/d/x", "550 no"),
                                  [](TCvSimpleFTPSClient& c) { EXPECT_FALSE(c.FileExists("/top/d/x")); }, false},
                      TFolderCase{"file deleted inside keeps it", Answer("DELE /top/d/a", "250 deleted"),
                                  [](TCvSimpleFTPSClient& c) { c.Delete("/top/d/a"); }, false},
                      TFolderCase{"sibling removed keeps it", Answer("RMD /top/d2", "250 removed"),
                                  [](TCvSimpleFTPSClient& c) { c.RemoveDir("/top/d2"); }, false},
                      TFolderCase{"folder made elsewhere keeps it", Answer("MKD /other", "257 made"),
                                  [](TCvSimpleFTPSClient& c) { c.MakeDir("/other"); }, false},
                      TFolderCase{"folder removed", Answer("RMD /top/d", "250 removed"),
                                  [](TCvSimpleFTPSClient& c) { c.RemoveDir("/top/d"); }, true},
                      TFolderCase{"parent removed", Answer("RMD /top", "250 removed"),
                                  [](TCvSimpleFTPSClient& c) { c.RemoveDir("/top"); }, true},
                      TFolderCase{"parent renamed",
                                  [](TScriptSession& s) {
                                    Answer("RNFR /top", "350 ready")(s);
                                    Answer("RNTO /moved", "250 renamed")(s);
                                  },
                                  [](TCvSimpleFTPSClient& c) { c.Rename("/top", "/moved"); }, true},
                      TFolderCase{"relative removal", Answer("RMD d", "250 removed"),
                                  [](TCvSimpleFTPSClient& c) { c.RemoveDir("d"); }, true},
                      TFolderCase{"refused CWD", Answer("CWD /missing", "550 no"),
                                  [](TCvSimpleFTPSClient& c) { Failing([&] { c.Cwd("/missing"); }); }, true},
                      TFolderCase{"refused MKD", Answer("MKD /x", "550 no"),
                                  [](TCvSimpleFTPSClient& c) { Failing([&] { c.MakeDir("/x"); }); }, true},
                      TFolderCase{"command the client does not know", Answer("SITE CHMOD 700 /top", "200 ok"),
                                  [](TCvSimpleFTPSClient& c) { c.SendCmd("SITE CHMOD 700 /top", {200}); }, true},
                      TFolderCase{"refused transfer",
                                  [](TScriptSession& s) {
                                    s.Pasv();
                                    Answer("SIZE /elsewhere", "550 no")(s);
                                    Answer("RETR /elsewhere", "550 gone")(s);
                                  },
                                  [](TCvSimpleFTPSClient& c) {
                                    std::ostringstream o;
                                    Failing([&] { c.Receive("/elsewhere", o); });
                                  },
                                  true}),
    [](const ::testing::TestParamInfo<TFolderCase>& p) {
      std::string n = p.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A caller that knows the target missing (a refused MLST of it, or a folder it made) hands that
// answer over: no existence test, whatever the mode; skipping and resuming upload as onto a missing
// target, appending uses APPE (whose resulting size is the server's, so no size check).
TEST_F(RoundTripsUploads, AbsentTargetSkipsTheExistenceTest) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    LoginWithSize(s);
    FolderTest(s, "/d");
    TypeI(s);
    s.Pasv();
    Stor(s, "/d/a");
    s.Pasv();
    Stor(s, "/d/b");
    s.Pasv();
    Stor(s, "/d/c");
    s.Pasv();
    s.ExpectTransfer("APPE /d/e");
    EXPECT_EQ(s.ReceiveData(), "upload");
    s.Reply("226 appended\r\n");
    s.Quit();
  });
  auto c = Client(srv);
  c->Open();
  c->Login();
  c->UploadAbsentFile(Local("u"), "/d/a", ftmOverwrite);
  c->UploadAbsentFile(Local("u"), "/d/b", ftmSkip);
  EXPECT_FALSE(c->SkippedByMode());
  c->UploadAbsentFile(Local("u"), "/d/c", ftmResume);
  c->UploadAbsentFile(Local("u"), "/d/e", ftmAppendToEnd);
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

// The root folder is never tested, not even after a refused CWD made the client forget the others.
TEST_F(RoundTripsUploads, RootNeedsNoTest) {
  TScriptedFtpServer srv([](TScriptSession& s) {
    LoginWithSize(s);
    s.Expect("SIZE /a");
    s.Reply("550 no such file\r\n");
    TypeI(s);
    s.Pasv();
    Stor(s, "/a");
    s.Expect("CWD /missing");
    s.Reply("550 no such folder\r\n");
    s.Expect("SIZE /b");
    s.Reply("550 no such file\r\n");
    s.Pasv();
    Stor(s, "/b");
    s.Quit();
  });
  auto c = Client(srv);
  c->Open();
  c->Login();
  c->UploadFile(Local("u"), "/a");
  Failing([&] { c->Cwd("/missing"); });
  c->UploadFile(Local("u"), "/b");
  EXPECT_EQ(CloseAndJoin(*c, srv), "");
}

}  // namespace
