// Saved certificates count for the whole identity they were saved for, never for a name that is
// only a prefix of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "PeerCredentials.h"
#include "cli/lib/CliTrust.h"
#include "transport/tls/CvX509Certificate.h"

namespace fs = std::filesystem;
using namespace qvcli;

TEST(CliTrustIdentity, CertificateSavedForALongerNameDoesNotCountForAPrefix) {
  const fs::path root = fs::temp_directory_path() / ("qvt-trust-id-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "FTPSSrvCerts");
  fs::create_directories(root / "SFTPSrvCerts");
  fs::create_directories(root / "gen");
  const qvpeers::TlsCert c = qvpeers::MakeTlsCert((root / "gen").string(), "id", "127.0.0.1", "ec", false);
  TCvX509Certificate cert;
  ASSERT_EQ(cert.LoadFromFile(c.certPath), clrOk);
  auto store = [&](bool acceptNew, bool save) {
    return TCliTrustStore((root / "FTPSSrvCerts").string(), (root / "SFTPSrvCerts").string(), acceptNew, save);
  };
  auto saver = store(true, true);
  ASSERT_EQ(saver.CheckCertificate("host.example.com", cert).Verdict, TCliTrustVerdict::AcceptedNew);
  ASSERT_EQ(saver.CheckCertificate("host", cert).Verdict, TCliTrustVerdict::AcceptedNew);  // its own file now
  fs::remove(root / "FTPSSrvCerts" / ("host." + cert.MD5Hash() + ".pfx"));
  // Only "host.example.com.<hash>.pfx" is left: it is no file of "host" nor of "host.example".
  for (const char* other : {"host", "host.example", "HOST"}) {
    const TCliTrustResult r = store(false, false).CheckCertificate(other, cert);
    EXPECT_EQ(r.Verdict, TCliTrustVerdict::RefusedUnknown) << other;
    EXPECT_TRUE(r.KnownFiles.empty()) << other;
  }
  EXPECT_EQ(store(false, false).CheckCertificate("HOST.example.com", cert).Verdict, TCliTrustVerdict::Trusted);
  fs::remove_all(root);
}
