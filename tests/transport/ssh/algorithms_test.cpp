// Identification line, offer order, per-server rules and the choice of algorithms.
#include "transport/ssh/CvSSHAlgorithms.h"
#include "transport/ssh/CvSSHAuthOrder.h"
#include "transport/ssh/CvSSHError.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using TNames = std::vector<std::string>;

// True when the exact name occurs anywhere in the list; position is not considered.
bool Has(const TNames& l, const std::string& n) { return std::find(l.begin(), l.end(), n) != l.end(); }

// ---- identification ----

TEST(SshIdentification, ServerLines) {
  // Each case is a server identification line with the ErrorCode that ParseServerIdent must throw,
  // or 0 together with the software part it must return.
  struct TCase {
    const char* Line;      // server line without line ending
    int Error;             // expected code, 0 = accepted
    const char* Software;  // software part when accepted
  };
  // From the cases: versions 2.0 and 1.99 are accepted, 1.5 and 3.0 expect code 2, and a 2.0 line
  // without a dash before a software part expects code 1; the software part keeps inner spaces.
  const TCase cases[] = {
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2", 0, "OpenSSH_9.2p1 Debian-2"},
      {"SSH-1.99-Cisco-1.25", 0, "Cisco-1.25"},
      {"SSH-1.5-old", 2, ""},
      {"SSH-2.0", 1, ""},
      {"SSH-2.0x", 1, ""},
      {"SSH-3.0-x", 2, ""},
  };
  for (const auto& c : cases) {
    if (c.Error == 0) {
      TKvSSHServerIdent id = ParseServerIdent(c.Line);
      EXPECT_EQ(id.SoftwarePart, c.Software) << c.Line;
    } else {
      try {
        ParseServerIdent(c.Line);
        // Reached only when a line that should be refused was accepted; ADD_FAILURE records it and
        // the loop goes on with the next case.
        ADD_FAILURE() << c.Line << " accepted";
      } catch (const ECvSSHError& e) {
        EXPECT_EQ(e.ErrorCode, c.Error) << c.Line;
      }
    }
  }
}

TEST(SshIdentification, ClientLineFromSoftwareName) {
  // The name is cut at the first space or dash, as "My Client 1.0" and "Agent-X" show, while dots
  // are kept; the "SSH-2.0-" prefix is always added.
  EXPECT_EQ(BuildClientIdent("Quillvane.Transfer"), "SSH-2.0-Quillvane.Transfer");
  EXPECT_EQ(BuildClientIdent("My Client 1.0"), "SSH-2.0-My");
  EXPECT_EQ(BuildClientIdent("Agent-X"), "SSH-2.0-Agent");
  EXPECT_EQ(BuildClientIdent("Caf\xC3\xA9"), "SSH-2.0-Caf\xE9");  // low byte of U+00E9
  // A 300-byte name is cut so that the whole line is 252 bytes: the 8 prefix bytes plus 244 bytes
  // of the name.
  EXPECT_EQ(BuildClientIdent(std::string(300, 'a')).size(), 252u);
}

TEST(SshIdentification, ServerFlags) {
  // The Tectia 6.4 string sets both IsNewTectia and IsTectia; the OpenSSH string, as a control,
  // does not set IsTectia.
  EXPECT_TRUE(SSHServerFlags("SSH Tectia Server 6.4").IsNewTectia);
  EXPECT_TRUE(SSHServerFlags("SSH Tectia Server 6.4").IsTectia);
  EXPECT_TRUE(SSHServerFlags("3.2.9 SSH Secure Shell Toolkit").IsTectiaExtremeSwitch);
  EXPECT_TRUE(SSHServerFlags("mod_sftp/0.9.9").IsModSftp);
  EXPECT_TRUE(SSHServerFlags("zFTPServer 2.0").IsZServer);
  EXPECT_FALSE(SSHServerFlags("OpenSSH_9.2").IsTectia);
}

// ---- ordering ----

// The vocabulary in index order with every entry enabled and priority 0 gives these offers.
TEST(SshOffer, EqualPrioritiesFollowTheQuicksortOrder) {
  // Each case is one vocabulary's enabled names in index order, with the offer OrderByPriority
  // gives when every priority is 0.
  struct TCase {
    TNames InIndexOrder;  // enabled entries in index order
    TNames Expected;      // offer
  };
  const TCase cases[] = {
      {{"diffie-hellman-group-exchange-sha1", "diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1"},
       {"diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1", "diffie-hellman-group-exchange-sha1"}},
      {{"ssh-dss",
        "ssh-rsa",
        "x509v3-sign-rsa",
        "x509v3-sign-dss",
        "spki-sign-rsa",
        "spki-sign-dss",
        "pgp-sign-rsa",
        "pgp-sign-dss",
        "ecdsa-sha2-nistp256",
        "ecdsa-sha2-nistp384",
        "ecdsa-sha2-nistp521",
        "ecdsa-sha2-nistk163",
        "ecdsa-sha2-nistp192",
        "ecdsa-sha2-nistp224",
        "ecdsa-sha2-nistk233",
        "ecdsa-sha2-nistb233",
        "ecdsa-sha2-nistk283",
        "ecdsa-sha2-nistk409",
        "ecdsa-sha2-nistb409",
        "ecdsa-sha2-nistt571",
        "ecdsa-sha2-curve25519"},
       {"ecdsa-sha2-nistk233",
        "ecdsa-sha2-nistb233",
        "ecdsa-sha2-nistp224",
        "ecdsa-sha2-nistk163",
        "ecdsa-sha2-nistp192",
        "ecdsa-sha2-nistt571",
        "ecdsa-sha2-curve25519",
        "ecdsa-sha2-nistb409",
        "ecdsa-sha2-nistk283",
        "ecdsa-sha2-nistk409",
        "ecdsa-sha2-nistp521",
        "x509v3-sign-dss",
        "spki-sign-rsa",
        "x509v3-sign-rsa",
        "ssh-dss",
        "ssh-rsa",
        "ecdsa-sha2-nistp256",
        "ecdsa-sha2-nistp384",
        "pgp-sign-dss",
        "spki-sign-dss",
        "pgp-sign-rsa"}},
      {{"hmac-sha1", "hmac-sha1-96", "hmac-md5", "hmac-md5-96", "hmac-ripemd160", "hmac-ripemd",
        "hmac-ripemd160@openssh.com", "user@example.com", "user@example.com", "umac-32@openssh.com",
        "umac-64@openssh.com", "umac-96@openssh.com", "umac-128@openssh.com", "hmac-sha2-256", "hmac-sha2-512",
        "aes128-gcm", "aes256-gcm", "chacha20-poly1305@openssh.com"},
       {"umac-96@openssh.com", "umac-128@openssh.com", "umac-32@openssh.com", "umac-64@openssh.com", "hmac-sha2-256",
        "aes256-gcm", "chacha20-poly1305@openssh.com", "hmac-sha2-512", "aes128-gcm", "hmac-md5", "hmac-md5-96",
        "hmac-sha1", "hmac-sha1-96", "hmac-ripemd160", "user@example.com", "user@example.com", "hmac-ripemd",
        "hmac-ripemd160@openssh.com"}},
  };
  // Priorities form a parallel vector, one per name; all zeros means no entry outranks another.
  for (const auto& c : cases)
    EXPECT_EQ(OrderByPriority(c.InIndexOrder, std::vector<int32_t>(c.InIndexOrder.size(), 0)), c.Expected);

  // The cipher vocabulary without "none".
  TKvSSHAlgorithmSettings s = TKvSSHAlgorithmSettings::Defaults();
  // The cipher names are copied from the defaults in their index order, and "none" is erased
  // before ordering.
  TNames ciphers(s.Cipher.Names.begin(), s.Cipher.Names.end());
  ciphers.erase(std::find(ciphers.begin(), ciphers.end(), "none"));
  const TNames expected = {"serpent192-ctr",
                           "serpent128-ctr",
                           "idea-ctr",
                           "serpent256-ctr",
                           "twofish256-ctr",
                           "blowfish-ctr",
                           "3des-ctr",
                           "twofish192-ctr",
                           "twofish128-ctr",
                           "aes256-gcm@openssh.com",
                           "aes128-gcm@openssh.com",
                           "chacha20-poly1305@openssh.com",
                           "chacha20-poly1305",
                           "aes256-gcm",
                           "arcfour128",
                           "cast128-ctr",
                           "aes128-gcm",
                           "arcfour256",
                           "aes192-cbc",
                           "aes256-cbc",
                           "serpent256-cbc",
                           "aes128-cbc",
                           "twofish128-cbc",
                           "blowfish-cbc",
                           "3des-cbc",
                           "twofish192-cbc",
                           "twofish256-cbc",
                           "aes128-ctr",
                           "des-cbc",
                           "aes256-ctr",
                           "aes192-ctr",
                           "cast128-cbc",
                           "serpent128-cbc",
                           "serpent192-cbc",
                           "idea-cbc",
                           "arcfour"};
  // The same tie rule is applied to the whole cipher vocabulary at once.
  EXPECT_EQ(OrderByPriority(ciphers, std::vector<int32_t>(ciphers.size(), 0)), expected);
}

TEST(SshOffer, HigherPriorityFirst) {
  // With priorities 1, 5, 3, 5 for a to d, the two entries at 5 come first in either order, which
  // is why top is sorted before comparing; then c at 3, then a at 1.
  TNames o = OrderByPriority({"a", "b", "c", "d"}, {1, 5, 3, 5});
  TNames top(o.begin(), o.begin() + 2);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (TNames{"b", "d"}));
  EXPECT_EQ(o[2], "c");
  EXPECT_EQ(o[3], "a");
}

TEST(SshOffer, DefaultsOfferStrongAlgorithmsFirstAndEndWithTheMarkers) {
  // BuildOffer turns the settings into the per-category name lists the client sends in its
  // key-exchange init.
  TKvSSHKexInitLists o = BuildOffer(TKvSSHAlgorithmSettings::Defaults());
  ASSERT_GE(o.Kex.size(), 3u);
  EXPECT_EQ(o.Kex.front(), "curve25519-sha256");
  // The two markers are appended after the ordered key exchanges, ext-info-c second to last and
  // the strict-kex marker last.
  EXPECT_EQ(o.Kex[o.Kex.size() - 2], "ext-info-c");
  EXPECT_EQ(o.Kex.back(), "kex-strict-c-v00@openssh.com");
  EXPECT_TRUE(Has(o.Kex, "diffie-hellman-group14-sha1"));
  EXPECT_FALSE(Has(o.Kex, "rsa1024-sha1"));  // not provided
  EXPECT_EQ(o.HostKey.front(), "ssh-ed25519");
  EXPECT_EQ(o.CipherCS.front(), "chacha20-poly1305@openssh.com");
  EXPECT_FALSE(Has(o.CipherCS, "none"));
  EXPECT_FALSE(Has(o.CipherCS, "twofish256-cbc"));
  EXPECT_EQ(o.MacCS.front(), "hmac-sha2-256-etm@openssh.com");
  EXPECT_FALSE(Has(o.MacCS, "umac-64@openssh.com"));
  // SHA-1 and MD5 MACs after every SHA-2 one.
  auto pos = [&](const TNames& l, const char* n) { return std::find(l.begin(), l.end(), n) - l.begin(); };
  EXPECT_LT(pos(o.MacCS, "hmac-sha2-512"), pos(o.MacCS, "hmac-sha1"));
  EXPECT_LT(pos(o.CipherCS, "aes128-ctr"), pos(o.CipherCS, "aes256-cbc"));
  EXPECT_LT(pos(o.HostKey, "rsa-sha2-256"), pos(o.HostKey, "ssh-rsa"));
  // Compression is offered in this fixed order, with "none" first.
  EXPECT_EQ(o.CompressionCS, (TNames{"none", "zlib", "zlib@openssh.com"}));
}

TEST(SshOffer, TrimmingKeepsOurOrderAndTheMarkers) {
  TKvSSHKexInitLists o = BuildOffer(TKvSSHAlgorithmSettings::Defaults());
  TKvSSHKexInitLists server;
  server.Kex = {"diffie-hellman-group14-sha1", "curve25519-sha256"};
  server.HostKey = {"ssh-rsa"};
  server.CipherCS = server.CipherSC = {"aes128-ctr", "aes256-ctr"};
  server.MacCS = server.MacSC = {"hmac-sha1"};
  // TrimOffer drops every name the server does not list but keeps our order: curve25519-sha256
  // stays ahead of group14 although the server lists it second, the markers survive, and
  // aes256-ctr stays ahead of aes128-ctr.
  TrimOffer(o, server);
  EXPECT_EQ(o.Kex,
            (TNames{"curve25519-sha256", "diffie-hellman-group14-sha1", "ext-info-c", "kex-strict-c-v00@openssh.com"}));
  EXPECT_EQ(o.CipherCS, (TNames{"aes256-ctr", "aes128-ctr"}));
  EXPECT_EQ(o.HostKey, (TNames{"ssh-rsa"}));
}

// ---- per-server rules ----

TKvSSHKexInitLists OfferFor(const std::string& software) {
  // Builds the offer that a server with this software part would get: the defaults, then
  // ApplyServerRules with the flags derived from the same string.
  TKvSSHAlgorithmSettings s = TKvSSHAlgorithmSettings::Defaults();
  ApplyServerRules(s, software, SSHServerFlags(software));
  return BuildOffer(s);
}

TEST(SshServerRules, OldServersGetTheReducedSets) {
  // Each case is a software part with the sorted key exchanges and ciphers expected once the
  // server rules are applied.
  struct TCase {
    const char* Software;  // server software part
    TNames Kex;            // expected key exchanges (without markers), sorted
    TNames Ciphers;        // expected ciphers, sorted (des-cbc is never offered: not provided)
  };
  const TCase cases[] = {
      {"OpenSSH_3.4p1", {"diffie-hellman-group1-sha1"}, {"3des-cbc"}},
      {"mod_sftp/0.9.6", {"diffie-hellman-group1-sha1"}, {"3des-cbc"}},
      {"mod_sftp/0.9.7",
       {"diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1"},
       {"3des-cbc", "aes128-cbc", "aes256-cbc"}},
      {"mod_sftp/0.9.9",
       {"diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1"},
       {"3des-cbc", "aes128-cbc", "aes128-ctr", "aes256-cbc", "aes256-ctr"}},
      {"NOS-SSH_2.0", {"diffie-hellman-group1-sha1"}, {"3des-cbc"}},
      {"Tru64 UNIX", {"diffie-hellman-group-exchange-sha1", "diffie-hellman-group1-sha1"}, {"3des-cbc"}},
      {"FreSSH.0.8", {"diffie-hellman-group-exchange-sha1", "diffie-hellman-group1-sha1"}, {"3des-cbc"}},
  };
  for (const auto& c : cases) {
    TKvSSHKexInitLists o = OfferFor(c.Software);
    // The last two key exchanges are the markers, so they are cut off before sorting and
    // comparing.
    TNames kex(o.Kex.begin(), o.Kex.end() - 2), ciphers = o.CipherCS;
    std::sort(kex.begin(), kex.end());
    std::sort(ciphers.begin(), ciphers.end());
    EXPECT_EQ(kex, c.Kex) << c.Software;
    EXPECT_EQ(ciphers, c.Ciphers) << c.Software;
    TNames hk = o.HostKey;
    std::sort(hk.begin(), hk.end());
    // Each of these servers also gets host keys reduced to ssh-dss and ssh-rsa.
    EXPECT_EQ(hk, (TNames{"ssh-dss", "ssh-rsa"})) << c.Software;
  }
  // For the old OpenSSH version, the MACs are reduced to hmac-md5 and hmac-sha1 as well.
  TNames macs = OfferFor("OpenSSH_3.4p1").MacCS;
  std::sort(macs.begin(), macs.end());
  EXPECT_EQ(macs, (TNames{"hmac-md5", "hmac-sha1"}));
}

TEST(SshServerRules, SingleEntriesSwitchedOff) {
  // Some rules remove single names only: Mikrotik loses hmac-ripemd160, and f7u12 loses both ctr
  // ciphers but keeps GCM; OpenSSH 9.2 keeps them, as a control.
  EXPECT_FALSE(Has(OfferFor("Mikrotik_v2.9").MacCS, "hmac-ripemd160"));
  EXPECT_TRUE(Has(OfferFor("OpenSSH_9.2").MacCS, "hmac-sha1"));
  TKvSSHKexInitLists f = OfferFor("f7u12 server");
  EXPECT_FALSE(Has(f.CipherCS, "aes128-ctr"));
  EXPECT_FALSE(Has(f.CipherCS, "aes256-ctr"));
  EXPECT_TRUE(Has(f.CipherCS, "aes256-gcm@openssh.com"));
  EXPECT_TRUE(Has(OfferFor("OpenSSH_9.2").CipherCS, "aes128-ctr"));
}

// ---- choice ----

TKvSSHKexInitLists Server(TNames kex, TNames ciphers, TNames macs, TNames comp = {"none"}) {
  // A server list with the same names in both directions and host keys ssh-ed25519 then
  // rsa-sha2-512; compression defaults to "none" alone.
  TKvSSHKexInitLists s;
  s.Kex = std::move(kex);
  s.HostKey = {"ssh-ed25519", "rsa-sha2-512"};
  s.CipherCS = s.CipherSC = std::move(ciphers);
  s.MacCS = s.MacSC = std::move(macs);
  s.CompressionCS = s.CompressionSC = std::move(comp);
  return s;
}

TEST(SshChoice, FirstOfOursThatTheServerLists) {
  TKvSSHKexInitLists c = BuildOffer(TKvSSHAlgorithmSettings::Defaults());
  // The chosen name is the first one in our list that the server also lists: our offer puts
  // ecdh-sha2-nistp256 ahead of group14, so it wins although the server names group14 first;
  // hmac-sha2-512 beats hmac-sha1 the same way.
  TKvSSHNegotiated n = ChooseAlgorithms(
      c, Server({"diffie-hellman-group14-sha1", "ecdh-sha2-nistp256", "kex-strict-s-v00@openssh.com", "ext-info-s"},
                {"aes128-cbc", "aes128-ctr"}, {"hmac-sha1", "hmac-sha2-512"}));
  EXPECT_EQ(n.Kex, "ecdh-sha2-nistp256");
  EXPECT_EQ(n.HostKey, "ssh-ed25519");
  EXPECT_EQ(n.CipherCS, "aes128-ctr");
  EXPECT_EQ(n.MacCS, "hmac-sha2-512");
  EXPECT_TRUE(n.StrictKex);
  EXPECT_TRUE(n.ServerExtInfo);
}

TEST(SshChoice, AuthenticatedCipherImpliesItsMac) {
  TKvSSHKexInitLists c = BuildOffer(TKvSSHAlgorithmSettings::Defaults());
  struct TCase {
    const char* Cipher;  // the only server cipher
    const char* Mac;     // implied MAC
  };
  for (TCase t : {TCase{"aes128-gcm@openssh.com", "aes128-gcm"}, TCase{"aes256-gcm@openssh.com", "aes256-gcm"},
                  TCase{"chacha20-poly1305@openssh.com", "chacha20-poly1305@openssh.com"}}) {
    // No common MAC at all: no error, because none is negotiated.
    TKvSSHNegotiated n = ChooseAlgorithms(c, Server({"curve25519-sha256"}, {t.Cipher}, {"umac-64@openssh.com"}));
    EXPECT_EQ(n.CipherSC, t.Cipher);
    EXPECT_EQ(n.MacSC, t.Mac);
  }
}

TEST(SshChoice, NoCommonAlgorithmIsCode7) {
  TKvSSHAlgorithmSettings legacy = TKvSSHAlgorithmSettings::Defaults();
  // Only the three SHA-1 key exchanges on, against a server that offers none of them.
  for (std::size_t i = 0; i < legacy.Kex.Enabled.size(); ++i) legacy.Kex.Enabled[i] = false;
  for (const char* n :
       {"diffie-hellman-group14-sha1", "diffie-hellman-group1-sha1", "diffie-hellman-group-exchange-sha1"})
    legacy.Kex.Enable(n);
  TKvSSHKexInitLists c = BuildOffer(legacy);
  try {
    ChooseAlgorithms(c, Server({"curve25519-sha256", "ecdh-sha2-nistp256"}, {"aes128-ctr"}, {"hmac-sha2-256"}));
    ADD_FAILURE() << "chosen";
  } catch (const ECvSSHError& e) {
    // No common key exchange is reported as ECvSSHError with ErrorCode 7.
    EXPECT_EQ(e.ErrorCode, 7);
  }
}

TEST(SshChoice, CompressionOnlyWhenForcedOrRequired) {
  struct TCase {
    bool Force;          // ForceCompression
    bool ZlibEnabled;    // CompressionAlgorithms[1]
    TNames ServerComp;   // server's list
    const char* Chosen;  // expected
  };
  const TCase cases[] = {
      {false, true, {"none", "zlib"}, "none"},
      {true, true, {"none", "zlib"}, "zlib"},
      {false, false, {"none", "zlib"}, "none"},
      {false, true, {"zlib"}, "zlib"},
      {true, true, {"none", "zlib@openssh.com"}, "zlib@openssh.com"},
  };
  for (const auto& t : cases) {
    TKvSSHAlgorithmSettings s = TKvSSHAlgorithmSettings::Defaults();
    s.ForceCompression = t.Force;
    s.Compression.Enabled[1] = t.ZlibEnabled;
    TKvSSHNegotiated n =
        ChooseAlgorithms(BuildOffer(s), Server({"curve25519-sha256"}, {"aes128-ctr"}, {"hmac-sha1"}, t.ServerComp));
    EXPECT_EQ(n.CompressionCS, t.Chosen);
    // Both directions must reach the same name, since Server gives both directions the same list.
    EXPECT_EQ(n.CompressionSC, t.Chosen);
  }
}

// ---- authentication order ----

TEST(SshAuthOrder, NextMethodByOrderAndDrops) {
  // All-zero priorities, one slot for each of the seven table positions of authentication methods.
  const std::array<int32_t, 7> zero{};
  const uint32_t all = SSH_AUTH_TYPE_PUBLICKEY | SSH_AUTH_TYPE_PASSWORD | SSH_AUTH_TYPE_KEYBOARD;
  // SSHAuthBitsOf turns the method names the server lists into the same bit set that all uses.
  const uint32_t listed = SSHAuthBitsOf({"publickey", "password", "keyboard-interactive"});
  // Arguments are the order, the allowed-types mask (22 here), the bits already tried, the bits
  // the server lists and the priorities; aoDefault goes keyboard-interactive, publickey, password,
  // and gives 0 once all three are tried.
  EXPECT_EQ(SSHNextAuthMethod(TKvSSHAuthOrder::aoDefault, 22, 0, listed, zero), uint32_t(SSH_AUTH_TYPE_KEYBOARD));
  EXPECT_EQ(SSHNextAuthMethod(TKvSSHAuthOrder::aoDefault, 22, SSH_AUTH_TYPE_KEYBOARD, listed, zero),
            uint32_t(SSH_AUTH_TYPE_PUBLICKEY));
  EXPECT_EQ(
      SSHNextAuthMethod(TKvSSHAuthOrder::aoDefault, 22, SSH_AUTH_TYPE_KEYBOARD | SSH_AUTH_TYPE_PUBLICKEY, listed, zero),
      uint32_t(SSH_AUTH_TYPE_PASSWORD));
  EXPECT_EQ(SSHNextAuthMethod(TKvSSHAuthOrder::aoDefault, 22, all, listed, zero), 0u);
  // aoKbdIntLast starts with publickey and reaches keyboard-interactive only after publickey and
  // password are tried.
  EXPECT_EQ(SSHNextAuthMethod(TKvSSHAuthOrder::aoKbdIntLast, 22, 0, listed, zero), uint32_t(SSH_AUTH_TYPE_PUBLICKEY));
  EXPECT_EQ(SSHNextAuthMethod(TKvSSHAuthOrder::aoKbdIntLast, 22, SSH_AUTH_TYPE_PUBLICKEY | SSH_AUTH_TYPE_PASSWORD,
                              listed, zero),
            uint32_t(SSH_AUTH_TYPE_KEYBOARD));
  // Not listed by the server: skipped.
  EXPECT_EQ(SSHNextAuthMethod(TKvSSHAuthOrder::aoDefault, 22, 0, SSHAuthBitsOf({"password"}), zero),
            uint32_t(SSH_AUTH_TYPE_PASSWORD));
  // Not allowed by AuthenticationTypes: skipped.
  EXPECT_EQ(SSHNextAuthMethod(TKvSSHAuthOrder::aoDefault, SSH_AUTH_TYPE_PASSWORD, 0, listed, zero),
            uint32_t(SSH_AUTH_TYPE_PASSWORD));
  // Custom: highest priority, ties to the earlier table position (keyboard before publickey).
  std::array<int32_t, 7> prio{};
  prio[4] = 10;  // password
  // With password at priority 10 and the rest at 0, the custom order picks password; with all
  // zero, the tie goes to the earlier table slot, keyboard-interactive.
  EXPECT_EQ(SSHNextAuthMethod(TKvSSHAuthOrder::aoCustom, 22, 0, listed, prio), uint32_t(SSH_AUTH_TYPE_PASSWORD));
  EXPECT_EQ(SSHNextAuthMethod(TKvSSHAuthOrder::aoCustom, 22, 0, listed, zero), uint32_t(SSH_AUTH_TYPE_KEYBOARD));
}

}  // namespace
