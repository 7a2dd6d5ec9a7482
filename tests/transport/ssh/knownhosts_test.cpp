// known_hosts files as OpenSSH writes and reads them: plain and hashed names (hashed by
// ssh-keygen -H itself), "[host]:port", wildcards and negation, @revoked, a changed key of the same
// type, other key types, and lines that cannot be read.
#include "PeerCredentials.h"
#include "PeerProcess.h"

#include "transport/ssh/CvSSHKeys.h"
#include "transport/ssh/CvSSHKnownHosts.h"

#include <gtest/gtest.h>

using namespace qvpeers;

namespace {

class KnownHosts : public ::testing::Test {
protected:
  void SetUp() override {
    if (FindExecutable({"/usr/bin/ssh-keygen"}).empty()) GTEST_SKIP() << "ssh-keygen is not installed";
    ed = MakeSshKey(dir.file("ed"), "ed25519", false, false);
    ed2 = MakeSshKey(dir.file("ed2"), "ed25519", false, false);
    ec = MakeSshKey(dir.file("ec"), "ecdsa", false, false);
    edKey = TCvSSHKey::FromOpenSSHLine(ed.publicLine);
    ed2Key = TCvSSHKey::FromOpenSSHLine(ed2.publicLine);
    ecKey = TCvSSHKey::FromOpenSSHLine(ec.publicLine);
  }
  // "type base64" of a key line, without its comment.
  static std::string Key(const SshKey& k) { return k.publicLine.substr(0, k.publicLine.rfind(' ')); }
  TKvKnownHostsVerdict Verdict(const std::string& text, const std::string& host, int port, const TCvSSHKey& key) {
    TCvSSHKnownHosts kh;
    kh.LoadFromText(text);
    return kh.Check(host, port, key).Verdict;
  }

  TempDir dir{"qv-knownhosts"};
  SshKey ed, ed2, ec;
  TCvSSHKey edKey, ed2Key, ecKey;
};

using V = TKvKnownHostsVerdict;

TEST_F(KnownHosts, PlainNamesPortsWildcardsAndNegation) {
  struct Case {
    std::string Hosts;  // host field of the line holding ed
    std::string Host;
    int Port;
    V Expected;
  };
  const std::vector<Case> cases = {
      {"example.org", "example.org", 22, V::khTrusted},
      {"EXAMPLE.org", "example.ORG", 22, V::khTrusted},
      {"example.org", "example.org", 2222, V::khUnknown},  // port 22 lines say nothing about 2222
      {"[example.org]:2222", "example.org", 2222, V::khTrusted},
      {"[example.org]:2222", "example.org", 22, V::khUnknown},
      {"[127.0.0.1]:2022,192.0.2.1", "127.0.0.1", 2022, V::khTrusted},
      {"other.org,example.org", "example.org", 22, V::khTrusted},
      {"*.example.org", "a.b.example.org", 22, V::khTrusted},
      {"*.example.org", "example.org", 22, V::khUnknown},
      {"host?.lan", "host7.lan", 22, V::khTrusted},
      {"host?.lan", "host77.lan", 22, V::khUnknown},
      {"*.lan,!bad.lan", "bad.lan", 22, V::khUnknown},
      {"!bad.lan,*.lan", "good.lan", 22, V::khTrusted},
      {"[::1]:2222", "::1", 2222, V::khTrusted},
      {"[::1]:2222", "[::1]", 2222, V::khTrusted},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Verdict(c.Hosts + " " + Key(ed) + "\n", c.Host, c.Port, edKey), c.Expected)
        << c.Hosts << " vs " << c.Host << ":" << c.Port;
}

TEST_F(KnownHosts, HashedLinesFromSshKeygen) {
  const std::string file = dir.file("known_hosts");
  WriteTextFile(file, "example.org " + Key(ed) + "\n[127.0.0.1]:2022 " + Key(ec) + "\n");
  CommandResult r = RunCommand({"/usr/bin/ssh-keygen", "-H", "-f", file});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string hashed = ReadTextFile(file);
  ASSERT_EQ(hashed.find("example.org"), std::string::npos) << hashed;
  ASSERT_NE(hashed.find("|1|"), std::string::npos) << hashed;

  TCvSSHKnownHosts kh;
  ASSERT_TRUE(kh.LoadFromFile(file));
  EXPECT_EQ(kh.Skipped(), 0);
  EXPECT_EQ(kh.Check("example.org", 22, edKey).Verdict, V::khTrusted);
  EXPECT_EQ(kh.Check("Example.org", 22, edKey).Verdict, V::khUnknown);  // hashed names keep their case
  EXPECT_EQ(kh.Check("127.0.0.1", 2022, ecKey).Verdict, V::khTrusted);
  EXPECT_EQ(kh.Check("127.0.0.1", 22, ecKey).Verdict, V::khUnknown);
  EXPECT_EQ(kh.Check("example.org", 22, ed2Key).Verdict, V::khChanged);

  // ssh-keygen -F finds the same lines we do.
  r = RunCommand({"/usr/bin/ssh-keygen", "-F", "[127.0.0.1]:2022", "-f", file});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(KnownHosts, ChangedRevokedAndOtherTypes) {
  const std::string lines = "example.org " + Key(ed) + "\n";
  // Another key of the same type for the host: changed.
  EXPECT_EQ(Verdict(lines, "example.org", 22, ed2Key), V::khChanged);
  // Only another type is known: nothing said about this one (OpenSSH asks then, too).
  EXPECT_EQ(Verdict(lines, "example.org", 22, ecKey), V::khUnknown);
  // A line with the key wins over a line with another key of the type (servers rotate keys).
  EXPECT_EQ(Verdict(lines + "example.org " + Key(ed2) + "\n", "example.org", 22, ed2Key), V::khTrusted);
  // @revoked refuses the key even when a plain line lists it.
  TCvSSHKnownHosts kh;
  kh.LoadFromText(lines + "@revoked * " + Key(ed) + "\n");
  const TKvKnownHostsResult r = kh.Check("example.org", 22, edKey);
  EXPECT_EQ(r.Verdict, V::khRevoked);
  EXPECT_EQ(r.Lines, std::vector<int>{2});
  // A revoked line for another key does not touch this one.
  EXPECT_EQ(Verdict(lines + "@revoked * " + Key(ed2) + "\n", "example.org", 22, edKey), V::khTrusted);
  // @cert-authority lines are not host keys.
  EXPECT_EQ(Verdict("@cert-authority example.org " + Key(ed) + "\n", "example.org", 22, edKey), V::khUnknown);
}

TEST_F(KnownHosts, UnreadableLinesAreSkipped) {
  const std::string good = "example.org " + Key(ed) + "\r\n";
  const std::string b64 = Key(ed).substr(Key(ed).find(' ') + 1);
  const std::string text =
      "# comment\n\n   \n"
      "example.org\n"                           // no key
      "example.org ssh-ed25519\n"               // no blob
      "example.org ssh-ed25519 !!!notbase64\n"  // bad base64
      "example.org ssh-rsa " +
      b64 +
      "\n"  // type does not match the blob
      "@unknown-marker example.org " +
      Key(ed) +
      "\n"  // unknown marker
      "|1|bad|hash " +
      Key(ed) + "\n" +                                        // hashed form that matches nothing
      std::string(70000, 'x') + " " + Key(ed) + "\n" + good;  // too long, then a good CRLF line
  TCvSSHKnownHosts kh;
  kh.LoadFromText(text);
  EXPECT_EQ(kh.Skipped(), 6);
  EXPECT_EQ(kh.Check("example.org", 22, edKey).Verdict, V::khTrusted);
  EXPECT_EQ(kh.Check("example.org", 22, edKey).Lines, std::vector<int>{11});
  EXPECT_FALSE(kh.LoadFromFile(dir.file("missing")));
  EXPECT_TRUE(kh.Entries().empty());
}

TEST(KnownHostsPatterns, WildcardsStayLinear) {
  EXPECT_TRUE(TCvSSHKnownHosts::WildcardMatch("*", ""));
  EXPECT_TRUE(TCvSSHKnownHosts::WildcardMatch("a*b*c", "axxbyyc"));
  EXPECT_FALSE(TCvSSHKnownHosts::WildcardMatch("a*b*c", "axxbyy"));
  // Many stars against a long miss: finishes (no exponential back-tracking).
  EXPECT_FALSE(TCvSSHKnownHosts::WildcardMatch(std::string(200, '*') + "b", std::string(20000, 'a')));
  EXPECT_EQ(TCvSSHKnownHosts::HostToken("h", 22), "h");
  EXPECT_EQ(TCvSSHKnownHosts::HostToken("h", 2222), "[h]:2222");
}

}  // namespace
