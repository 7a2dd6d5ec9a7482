// The client against ProFTPD: plain, explicit TLS with PROT C and PROT P, implicit TLS, MODE Z;
// uploads and downloads byte for byte, restart, cancel, speed limits.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "ProftpdPeer.h"
#include "support/FtpPeerHelpers.h"

using namespace qvpeers;

namespace {

// Each row is one server setup. tls picks how the peer and client start TLS, and modeZ turns on
// compressed transfers.
struct TMode {
  const char* name;
  ProftpdFtpOptions::Tls tls;
  bool protect;  // PROT P
  bool modeZ;
};

class ProftpdModes : public ::testing::TestWithParam<TMode> {
protected:
  // A missing ProFTPD, or a missing mod_deflate on MODE Z rows, skips the test. Only a failure to
  // start the peer fails it.
  void SetUp() override {
    ProftpdFtpOptions o;
    o.tls = GetParam().tls;
    peer_ = std::make_unique<ProftpdFtpPeer>(o);
    if (!peer_->available()) GTEST_SKIP() << peer_->reason();
    if (GetParam().modeZ && !ProftpdFtpPeer::DeflateModuleAvailable()) GTEST_SKIP() << "mod_deflate not packaged";
    ASSERT_TRUE(peer_->start()) << peer_->reason();
  }

  std::unique_ptr<TCvSimpleFTPSClient> Connect() {
    auto c = PeerClient({"127.0.0.1", peer_->port(), peer_->user(), peer_->password()});
    // UseSSL is false only for Tls::None. SSLMode is smImplicit only on implicit rows and
    // smExplicit otherwise.
    c->UseSSL = GetParam().tls != ProftpdFtpOptions::Tls::None;
    c->SSLMode = GetParam().tls == ProftpdFtpOptions::Tls::Implicit ? smImplicit : smExplicit;
    c->EncryptDataChannel = GetParam().protect;
    c->UseSSLSessionResumption = true;
    c->SetModeZ(GetParam().modeZ);
    c->SetFTPBufferSize(65536);
    // Any line starting with "PASS " is logged without its argument, so the password never reaches
    // the transcript.
    c->OnControlSendAsString = [this](TCvSimpleFTPSClient&, const std::string& t) {
      log_ += "> " + (t.rfind("PASS ", 0) == 0 ? std::string("PASS (not shown)") : t) + "\n";
    };
    c->OnControlReceiveAsString = [this](TCvSimpleFTPSClient&, const std::string& t) { log_ += "< " + t; };
    c->Open();
    c->Login();
    c->SetRemoteCharset("utf8");
    return c;
  }

  void TearDown() override {
    // Only the last 6000 characters are printed. For example, a 10000-character log prints from
    // offset 4000; a shorter log prints whole.
    if (HasFailure()) std::cerr << "control transcript:\n" << log_.substr(log_.size() > 6000 ? log_.size() - 6000 : 0);
    if (HasFailure() && peer_) std::cerr << "server logs:\n" << peer_->logs();
  }

  std::unique_ptr<ProftpdFtpPeer> peer_;
  std::string log_;  // control-connection transcript, printed on failure
};

TEST_P(ProftpdModes, UploadAndDownloadAreByteIdentical) {
  auto c = Connect();
  EXPECT_EQ(c->SSLState(), c->UseSSL ? fsEncrypted : fsPlain);
  EXPECT_TRUE(c->ExtMLSTSupported());
  if (GetParam().modeZ) {
    EXPECT_TRUE(c->ModeZSupported()) << c->LastReceivedReply();
  }
  // mod_deflate takes one 16 KiB compressed read per 200 ms on uploads (its EAGAIN meets ProFTPD's
  // EINTR back-off), so MODE Z uploads stay small here; its downloads run at full speed.
  const std::size_t big = GetParam().modeZ ? 200000 : 16u << 20;
  // Around the 65536-byte buffer set in Connect, the sizes are exactly one buffer, two buffers and
  // one buffer plus a byte. They also include empty and one-byte files and a large one.
  const std::size_t sizes[] = {0, 1, 65536, 131072, 65537, big};
  for (std::size_t size : sizes) {
    std::string name = "f" + std::to_string(size) + ".bin";
    std::string content = PeerContent(size, static_cast<unsigned>(size));
    std::istringstream in(content);
    c->Send(in, name);
    ASSERT_EQ(ReadWholeFile(peer_->rootDir() + "/" + name), content) << name << "\n" << peer_->logs();
    std::ostringstream out;
    // The start value is -2 so that "no progress report" differs from the -1 reported for an empty
    // file.
    std::int64_t lastCurrent = -2;
    c->OnProgress = [&](TCvSimpleFTPSClient&, std::int64_t, std::int64_t current, bool&) { lastCurrent = current; };
    c->Receive(name, out);
    c->OnProgress = nullptr;
    ASSERT_EQ(out.str().size(), size) << name;
    EXPECT_TRUE(out.str() == content) << name;
    // Final report (Total, Total); an empty file's size counts as unknown (-1).
    EXPECT_EQ(lastCurrent, size ? static_cast<std::int64_t>(size) : -1) << name;
  }
  // This file is written straight into the server's root, so the download is tested apart from the
  // client's own upload.
  std::string large = PeerContent(16u << 20, 99);
  WriteWholeFile(peer_->rootDir() + "/large.bin", large);
  std::ostringstream out;
  c->Receive("large.bin", out);
  EXPECT_TRUE(out.str() == large);
  std::vector<std::string> lines;
  c->RetrieveLines("MLSD", false, &lines);
  // Six uploads plus large.bin plus the "." and ".." entries make nine MLSD lines.
  EXPECT_EQ(lines.size(), std::size(sizes) + 3) << "plus large.bin, . and ..";
  c->Close(false);
}

TEST_P(ProftpdModes, RestartDownloadAndUpload) {
  auto c = Connect();
  std::string content = PeerContent(300000, 7);
  WriteWholeFile(peer_->rootDir() + "/r.bin", content);
  std::ostringstream out;
  // An offset alone reads from byte 100000 to the end. Offsets 1000 and 2000 give the 1000 bytes
  // from 1000 up to 2000, as the substr check shows.
  c->Receive("r.bin", out, 100000);
  EXPECT_TRUE(out.str() == content.substr(100000));
  std::ostringstream range;
  c->Receive("r.bin", range, 1000, 2000);
  EXPECT_TRUE(range.str() == content.substr(1000, 1000));

  std::istringstream head(content.substr(0, 120000));
  c->Send(head, "u.bin");  // the server's account must own the file it appends to
  std::istringstream in(content);
  try {
    // The full content stream is given with offsets of 120000. The check below expects the remote
    // head plus the rest to equal the whole content, so the upload must continue after the bytes
    // already sent.
    c->Send(in, "u.bin", 120000, -1, false, 120000);
  } catch (const ECvFTPSError&) {
    ADD_FAILURE() << c->LastReceivedReply() << peer_->logs();
    throw;
  }
  EXPECT_TRUE(ReadWholeFile(peer_->rootDir() + "/u.bin") == content);
  c->Close(false);
}

TEST_P(ProftpdModes, CancelFromProgressKeepsTheControlConnection) {
  auto c = Connect();
  std::string content = PeerContent(8u << 20, 3);
  WriteWholeFile(peer_->rootDir() + "/big.bin", content);
  std::ostringstream out;
  // Cancel is set on the first report that has data. The download must then throw a cancellation
  // error and drop the data socket. NOOP and PWD must still get their own replies, and a fresh
  // full download must still succeed.
  c->OnProgress = [](TCvSimpleFTPSClient&, std::int64_t, std::int64_t current, bool& cancel) { cancel = current > 0; };
  EXPECT_THROW(c->Receive("big.bin", out), ECvOperationCancelledError);
  EXPECT_EQ(c->DataSocket(), nullptr);
  c->OnProgress = nullptr;
  c->NOOP();
  EXPECT_EQ(c->GetCurrentDir(), "/");
  std::ostringstream again;
  c->Receive("big.bin", again);
  EXPECT_TRUE(again.str() == content);
  c->Close(false);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProftpdModes,
                         ::testing::Values(TMode{"Plain", ProftpdFtpOptions::Tls::None, false, false},
                                           TMode{"ExplicitProtC", ProftpdFtpOptions::Tls::Explicit, false, false},
                                           TMode{"ExplicitProtP", ProftpdFtpOptions::Tls::Explicit, true, false},
                                           TMode{"ImplicitProtP", ProftpdFtpOptions::Tls::Implicit, true, false},
                                           TMode{"ImplicitProtC", ProftpdFtpOptions::Tls::Implicit, false, false},
                                           TMode{"PlainModeZ", ProftpdFtpOptions::Tls::None, false, true},
                                           TMode{"ExplicitProtPModeZ", ProftpdFtpOptions::Tls::Explicit, true, true}),
                         [](const auto& p) { return p.param.name; });

// PassiveMode false makes the client use active mode.
TEST(ProftpdPeer, ActiveModeAndSpeedLimitOnTheDataSocket) {
  ProftpdFtpPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  auto c = PeerClient({"127.0.0.1", peer.port(), peer.user(), peer.password()});
  c->UseSSL = false;
  c->PassiveMode = false;
  c->SetFTPBufferSize(32768);
  c->Open();
  c->Login();
  std::string content = PeerContent(200000, 11);
  WriteWholeFile(peer.rootDir() + "/a.bin", content);
  // The speed limit is set on the client before the transfer. The progress handler reads it back
  // from the live data socket. It checks for null first, and seenLimit stays -1 if no data socket
  // was ever seen.
  c->SetIncomingSpeedLimit(1 << 20);
  int seenLimit = -1;
  c->OnProgress = [&](TCvSimpleFTPSClient& sender, std::int64_t, std::int64_t, bool&) {
    if (sender.DataSocket()) seenLimit = sender.DataSocket()->IncomingSpeedLimit();
  };
  std::ostringstream out;
  c->Receive("a.bin", out);
  EXPECT_TRUE(out.str() == content);
  EXPECT_EQ(seenLimit, 1 << 20);
  std::vector<std::string> names;
  c->RetrieveLines("NLST", false, &names);
  // NLST returns only a.bin, the one file this test put in the root.
  EXPECT_EQ(names, std::vector<std::string>{"a.bin"});
  c->Close(false);
}

// Streams through files, so that neither side holds the whole content in memory.
bool SameFileContent(const std::string& a, const std::string& b) {
  // Both files are read in 1 MiB chunks. Any difference in chunk length or bytes returns false.
  // When one stream stops, both must be at end of file; a read error rather than end of file also
  // returns false.
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() ||
        ba.compare(0, static_cast<std::size_t>(fa.gcount()), bb, 0, static_cast<std::size_t>(fb.gcount())) != 0)
      return false;
  }
  return fa.eof() && fb.eof();
}

TEST(ProftpdPeer, HundredMebibyteRoundTrip) {
  ProftpdFtpPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  TempDir local("qv-ftp-large");
  const std::string source = local.file("source.bin"), back = local.file("back.bin");
  {
    std::ofstream out(source, std::ios::binary);
    // A hundred 1 MiB chunks, each with its own seed, total 100 << 20 bytes. The progress checks
    // below expect exactly that total.
    for (unsigned i = 0; i < 100; ++i) out << PeerContent(1 << 20, i + 1000);
  }
  auto c = PeerClient({"127.0.0.1", peer.port(), peer.user(), peer.password()});
  c->UseSSL = false;
  c->Open();
  c->Login();
  std::int64_t lastCurrent = -1;
  c->OnProgress = [&](TCvSimpleFTPSClient&, std::int64_t, std::int64_t current, bool&) { lastCurrent = current; };
  {
    std::ifstream in(source, std::ios::binary);
    c->Send(in, "large.bin");
  }
  // The last progress report of the upload must equal the full size. The download check below
  // needs the same.
  EXPECT_EQ(lastCurrent, 100 << 20);
  ASSERT_TRUE(SameFileContent(source, peer.rootDir() + "/large.bin"));
  {
    std::ofstream out(back, std::ios::binary);
    c->Receive("large.bin", out);
  }
  EXPECT_EQ(lastCurrent, 100 << 20);
  EXPECT_TRUE(SameFileContent(source, back));
  c->Close(false);
}

TEST(ProftpdPeer, DirectoryCommands) {
  ProftpdFtpPeer peer;
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  auto c = PeerClient({"127.0.0.1", peer.port(), peer.user(), peer.password()});
  c->UseSSL = false;
  c->Open();
  c->Login();
  // The trailing slash and the space inside a name are both part of what the call must handle.
  c->CreateCompletePath("/x/y z/w/");
  EXPECT_TRUE(c->DirectoryExists("/x/y z/w"));
  EXPECT_FALSE(c->DirectoryExists("/nothere"));
  c->Cwd("/x/y z");
  EXPECT_EQ(c->GetCurrentDir(), "/x/y z");
  // CDUp goes from "/x/y z" to "/x", where the next relative names are resolved.
  c->CDUp();
  EXPECT_EQ(c->GetCurrentDir(), "/x");
  WriteWholeFile(peer.rootDir() + "/x/f.txt", "12345");
  c->SendCmd("TYPE I", {200});  // ProFTPD refuses SIZE in ASCII mode
  EXPECT_EQ(c->GetFileSize("f.txt"), 5);
  c->Rename("f.txt", "g.txt");
  EXPECT_TRUE(c->FileExists("g.txt"));
  c->Delete("g.txt");
  EXPECT_FALSE(c->FileExists("g.txt"));
  c->RemoveDir("/x/y z/w");
  EXPECT_FALSE(c->DirectoryExists("/x/y z/w"));
  c->Close(false);
}

}  // namespace
