// Trust folders shared with the GUI: file names, matching per server, refusal of unknown and
// changed keys and certificates, acceptance and saving.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "PeerCredentials.h"
#include "cli/lib/CliTrust.h"
#include "transport/ssh/CvSSHKeys.h"
#include "transport/tls/CvX509Certificate.h"

namespace fs = std::filesystem;
using namespace qvcli;

namespace {

// Fixture giving each test its own scratch tree in the system temporary folder: the two trust
// folders a store reads and writes, and a gen folder for the generated certificates and keys.
class CliTrust : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name both go into the folder name, so tests never share files;
    // remove_all first clears anything left under the same name by an earlier run.
    root = fs::temp_directory_path() / ("qvt-trust-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "FTPSSrvCerts");
    fs::create_directories(root / "SFTPSrvCerts");
    fs::create_directories(root / "gen");
  }
  void TearDown() override { fs::remove_all(root); }

  // acceptNew lets an unknown certificate or key through, and save also writes it to the matching
  // folder; each call builds a fresh store over the same two folders.
  TCliTrustStore Store(bool acceptNew, bool save) {
    return TCliTrustStore((root / "FTPSSrvCerts").string(), (root / "SFTPSrvCerts").string(), acceptNew, save);
  }
  // EXPECT rather than ASSERT because the helper returns a value; a failed load marks the test
  // failed but still returns the unloaded object.
  TCvX509Certificate Cert(const std::string& name) {
    const qvpeers::TlsCert c = qvpeers::MakeTlsCert((root / "gen").string(), name, "127.0.0.1", "ec", false);
    TCvX509Certificate x;
    EXPECT_EQ(x.LoadFromFile(c.certPath), clrOk);
    return x;
  }
  // Key files are generated under gen/<name>, so two keys in one test need different names; only
  // the public line is parsed back.
  TCvSSHKey Key(const std::string& name) {
    const qvpeers::SshKey k = qvpeers::MakeSshKey((root / "gen" / name).string(), "ed25519", false, false);
    return TCvSSHKey::FromOpenSSHLine(k.publicLine);
  }
  // Returns bare file names in directory order; callers compare sizes or one-element lists, so the
  // order does not matter.
  std::vector<std::string> Files(const char* folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / folder)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path root;
};

}  // namespace

TEST_F(CliTrust, CertificateUnknownRefusedAcceptedSavedThenTrusted) {
  const TCvX509Certificate cert = Cert("a");
  auto refuse = Store(false, false);
  const TCliTrustResult r1 = refuse.CheckCertificate("127.0.0.1", cert);
  EXPECT_EQ(r1.Verdict, TCliTrustVerdict::RefusedUnknown);
  // A refused certificate reports three fingerprints, and the first must hold the SHA-256 hash in
  // colon-separated form.
  ASSERT_EQ(r1.Fingerprints.size(), 3u);
  EXPECT_NE(r1.Fingerprints[0].find(TCliTrustStore::Colons(cert.SHA256Hash())), std::string::npos);
  // The refusal text must point the user to the --accept-new option.
  EXPECT_NE(TCliTrustStore::RefusalMessage("certificate", "127.0.0.1:21", r1).find("--accept-new"), std::string::npos);

  // Accepted without saving: trusted for this store only.
  auto once = Store(true, false);
  EXPECT_EQ(once.CheckCertificate("127.0.0.1", cert).Verdict, TCliTrustVerdict::AcceptedNew);
  // The second check on the same store is Trusted although nothing was written, so the acceptance
  // lives in that store object.
  EXPECT_EQ(once.CheckCertificate("127.0.0.1", cert).Verdict, TCliTrustVerdict::Trusted);
  EXPECT_TRUE(Files("FTPSSrvCerts").empty());

  auto save = Store(true, true);
  const TCliTrustResult r2 = save.CheckCertificate("127.0.0.1", cert);
  EXPECT_EQ(r2.Verdict, TCliTrustVerdict::AcceptedNew);
  // The saved name is <server>.<MD5 of the certificate>.pfx.
  EXPECT_EQ(Files("FTPSSrvCerts"), std::vector<std::string>{"127.0.0.1." + cert.MD5Hash() + ".pfx"});
  EXPECT_EQ(r2.SavedFile, (root / "FTPSSrvCerts" / ("127.0.0.1." + cert.MD5Hash() + ".pfx")).string());
  // The file is the certificate alone, PKCS #12 with an empty password.
  TCvX509Certificate saved;
  // Loading with an empty password must succeed, and the file must carry no private key.
  ASSERT_EQ(saved.LoadFromFile(r2.SavedFile, ""), clrOk);
  EXPECT_EQ(saved.Format(), TKvCertificateFormat::cfPKCS12);
  EXPECT_FALSE(saved.PrivateKeyExists());
  EXPECT_EQ(saved.SHA1Hash(), cert.SHA1Hash());

  // A new store that neither accepts nor saves finds the file, so the trust comes from the folder
  // alone.
  EXPECT_EQ(Store(false, false).CheckCertificate("127.0.0.1", cert).Verdict, TCliTrustVerdict::Trusted);
  // Trust is bound to the server name.
  EXPECT_EQ(Store(false, false).CheckCertificate("localhost", cert).Verdict, TCliTrustVerdict::RefusedUnknown);
  EXPECT_EQ(Store(false, false).CheckCertificate("127.0.0.10", cert).Verdict, TCliTrustVerdict::RefusedUnknown);
}

TEST_F(CliTrust, ChangedCertificateAlwaysRefused) {
  const TCvX509Certificate oldCert = Cert("old"), newCert = Cert("new");
  auto save = Store(true, true);
  ASSERT_EQ(save.CheckCertificate("Srv.Example", oldCert).Verdict, TCliTrustVerdict::AcceptedNew);
  // Names compare without regard to case, as the GUI loads them.
  auto store = Store(true, true);
  EXPECT_EQ(store.CheckCertificate("srv.example", oldCert).Verdict, TCliTrustVerdict::Trusted);
  // Same name with a different certificate is refused as changed even though this store accepts
  // and saves new ones; the folder keeps its single file.
  const TCliTrustResult r = store.CheckCertificate("srv.example", newCert);
  EXPECT_EQ(r.Verdict, TCliTrustVerdict::RefusedChanged);
  ASSERT_EQ(r.KnownFiles.size(), 1u);
  const std::string message = TCliTrustStore::RefusalMessage("certificate", "srv.example:21", r);
  EXPECT_NE(message.find("CHANGED"), std::string::npos);
  // The message names the file that holds the known certificate.
  EXPECT_NE(message.find(r.KnownFiles[0]), std::string::npos);
  EXPECT_EQ(Files("FTPSSrvCerts").size(), 1u);
}

TEST_F(CliTrust, UnreadableFilesMatchNothing) {
  const TCvX509Certificate cert = Cert("c");
  // Right name for the server, but the content is not a certificate.
  std::ofstream(root / "FTPSSrvCerts" / ("127.0.0.1." + cert.MD5Hash() + ".pfx")) << "junk";
  // A file with an empty identity part matches no server.
  cert.SaveToFilePFX((root / "FTPSSrvCerts" / ("." + cert.MD5Hash() + ".pfx")).string());
  // The file under the server name makes the certificate count as changed rather than unknown, so
  // acceptNew does not let it through.
  EXPECT_EQ(Store(true, false).CheckCertificate("127.0.0.1", cert).Verdict, TCliTrustVerdict::RefusedChanged);
  // An empty server name does not pick up the file whose identity part is empty.
  EXPECT_EQ(Store(false, false).CheckCertificate("", cert).Verdict, TCliTrustVerdict::RefusedUnknown);
}

TEST_F(CliTrust, SshKeysFollowTheSameRules) {
  const TCvSSHKey key = Key("k1"), other = Key("k2");
  // Keys are looked up by host and port; certificates by name only.
  EXPECT_EQ(Store(false, false).CheckKey("10.0.0.5", 22, key).Verdict, TCliTrustVerdict::RefusedUnknown);
  auto save = Store(true, true);
  const TCliTrustResult r = save.CheckKey("10.0.0.5", 22, key);
  ASSERT_EQ(r.Verdict, TCliTrustVerdict::AcceptedNew);
  // Md5Hex turns the key's MD5 fingerprint into 32 hex characters, the middle part of the file
  // name.
  const std::string md5 = TCliTrustStore::Md5Hex(key.FingerprintMD5());
  ASSERT_EQ(md5.size(), 32u);
  // Key files are named <host>_<port>.<md5>.srvpk.
  EXPECT_EQ(Files("SFTPSrvCerts"), std::vector<std::string>{"10.0.0.5_22." + md5 + ".srvpk"});
  std::ifstream in(r.SavedFile, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file holds the key as one OpenSSH public-key line ending in a newline.
  EXPECT_EQ(content, key.ToOpenSSHLine() + "\n");

  EXPECT_EQ(Store(false, false).CheckKey("10.0.0.5", 22, key).Verdict, TCliTrustVerdict::Trusted);
  // The same host on another port is another identity and stays unknown.
  EXPECT_EQ(Store(false, false).CheckKey("10.0.0.5", 2222, key).Verdict, TCliTrustVerdict::RefusedUnknown);
  // A different key for a saved host and port is refused even with acceptNew and save, and no
  // second file appears.
  EXPECT_EQ(Store(true, true).CheckKey("10.0.0.5", 22, other).Verdict, TCliTrustVerdict::RefusedChanged);
  EXPECT_EQ(Files("SFTPSrvCerts").size(), 1u);
}
