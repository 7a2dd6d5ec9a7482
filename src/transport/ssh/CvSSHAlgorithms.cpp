/*
 * Keeps the client's SSH algorithm settings and negotiates transport algorithms from them.
 * Defaults builds five lists in which each entry has a name, an enabled flag and a priority.
 * ApplyServerRules then narrows or widens those lists using the server's software text, which
 * ParseServerIdent and SSHServerFlags read from the identification line. BuildOffer turns the
 * enabled, available entries into KEXINIT lists sorted by descending priority and appends two
 * marker names to key exchange. TrimOffer can cut those lists down to what the server listed.
 * ChooseAlgorithms then takes, for each family and direction, the first client entry the server
 * also lists, and throws through ThrowSSH when none matches.
 */
#include "transport/ssh/CvSSHAlgorithms.h"

#include "transport/ssh/CvSSHCipher.h"
#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHKex.h"
#include "transport/ssh/CvSSHKeys.h"

#include <algorithm>

namespace {

// Every entry gets the same enabled flag and priority 0, so list order alone decides among entries
// that are never given a priority.
TKvSSHAlgorithmList MakeList(std::vector<std::string> names, bool enabled) {
  TKvSSHAlgorithmList l;
  l.Enabled.assign(names.size(), enabled);
  l.Priorities.assign(names.size(), 0);
  l.Names = std::move(names);
  return l;
}

// A name absent from the list is silently ignored.
void SetPriority(TKvSSHAlgorithmList& l, const std::string& name, int32_t p) {
  int i = l.IndexOf(name);
  if (i >= 0) l.Priorities[std::size_t(i)] = p;
}

void Reset(TKvSSHAlgorithmSettings& s) {
  // Only the enabled flags of the four families are cleared; priorities and the compression list
  // stay as they are.
  for (auto* l : {&s.Kex, &s.HostKey, &s.Cipher, &s.Mac}) std::fill(l->Enabled.begin(), l->Enabled.end(), false);
}

bool Has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Whole text as a decimal integer, else def (the behaviour of a default-valued string conversion).
int ToIntDef(const std::string& t, int def) {
  if (t.empty()) return def;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return def;
  long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return def;
    v = v * 10 + (t[i] - '0');
    if (v > 0x7fffffff) return def;
  }
  return t[0] == '-' ? -int(v) : int(v);
}

bool Contains(const std::vector<std::string>& l, const std::string& n) {
  return std::find(l.begin(), l.end(), n) != l.end();
}

std::optional<std::string> FirstCommon(const std::vector<std::string>& client, const std::vector<std::string>& server) {
  for (const auto& c : client)
    if (Contains(server, c)) return c;
  return std::nullopt;
}

// The client's order decides: the first client entry that the server also lists is taken, whatever
// the server's own order.
std::string Pick(const std::vector<std::string>& client, const std::vector<std::string>& server, const char* family) {
  auto c = FirstCommon(client, server);
  if (!c) {
    // Name what the server offered, so the user can see which side to change.
    std::string offered;
    for (const auto& s : server)
      if (s.find("ext-info-") != 0 && s.find("kex-strict-") != 0) offered += (offered.empty() ? "" : ",") + s;
    ThrowSSH(SSH_ERR_UNSUPPORTED_CIPHER, std::string("no common ") + family + "; server offers: " +
                                             (offered.empty() ? std::string("nothing") : offered));
  }
  return *c;
}

// The MAC an authenticated cipher implies, or "".
std::string AeadMacOf(const std::string& cipher) {
  if (cipher == "aes128-gcm" || cipher == "aes128-gcm@openssh.com") return "aes128-gcm";
  if (cipher == "aes256-gcm" || cipher == "aes256-gcm@openssh.com") return "aes256-gcm";
  if (cipher == "chacha20-poly1305" || cipher == "chacha20-poly1305@openssh.com")
    return "chacha20-poly1305@openssh.com";
  return {};
}

// The cipher an authenticated-cipher MAC name implies, or "".
std::string AeadCipherOfMac(const std::string& mac) {
  if (mac == "aes128-gcm") return "aes128-gcm";
  if (mac == "aes256-gcm") return "aes256-gcm";
  if (mac == "chacha20-poly1305@openssh.com") return "chacha20-poly1305";
  return {};
}

void ChooseDirection(const std::vector<std::string>& cc, const std::vector<std::string>& sc,
                     const std::vector<std::string>& cm, const std::vector<std::string>& sm, std::string& cipher,
                     std::string& mac) {
  cipher = Pick(cc, sc, "cipher");
  mac = AeadMacOf(cipher);
  // An authenticated cipher carries its own MAC, so the MAC lists are not consulted in that
  // direction.
  if (!mac.empty()) return;  // "no MAC is negotiated then"
  mac = Pick(cm, sm, "MAC");
  std::string implied = AeadCipherOfMac(mac);
  // A MAC name that stands for an authenticated cipher overrides the chosen cipher: with cipher
  // "aes256-ctr" and MAC "aes128-gcm", the cipher becomes "aes128-gcm" and must be available or
  // negotiation throws.
  if (!implied.empty()) {
    cipher = implied;
    if (!SSHCipherAvailable(cipher)) ThrowSSH(SSH_ERR_UNSUPPORTED_CIPHER, cipher);
  }
}

std::vector<std::string> Offered(const TKvSSHAlgorithmList& l, TKvSSHFamily f) {
  std::vector<std::string> names;
  std::vector<int32_t> prios;
  for (std::size_t i = 0; i < l.Names.size(); ++i) {
    // Disabled entries, empty names (such as the Kex placeholder at index 0) and names this build
    // cannot perform are never offered.
    if (!l.Enabled[i] || l.Names[i].empty() || !SSHAlgorithmAvailable(f, l.Names[i])) continue;
    names.push_back(l.Names[i]);
    prios.push_back(l.Priorities[i]);
  }
  return OrderByPriority(names, prios);
}

// Sorts the indices in order by descending prio; the outer loop handles the right part instead of
// recursing into it. The sort does not keep list order among equal priorities: three entries all
// at 0 start as [0,1,2], the first pass swaps the outer two, and the result is [2,1,0].
void QuickSort(std::vector<std::size_t>& order, const std::vector<int32_t>& prio, long l, long r) {
  long i, j;
  do {
    i = l;
    j = r;
    const int32_t pivot = prio[order[std::size_t((l + r) / 2)]];
    do {
      while (prio[order[std::size_t(i)]] > pivot) ++i;
      while (prio[order[std::size_t(j)]] < pivot) --j;
      if (i <= j) {
        if (i != j) std::swap(order[std::size_t(i)], order[std::size_t(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSort(order, prio, l, j);
    l = i;
  } while (i < r);
}

}  // namespace

int TKvSSHAlgorithmList::IndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (Names[i] == name) return int(i);
  return -1;
}

// Every entry with this name changes, so duplicated names are switched together.
void TKvSSHAlgorithmList::Enable(const std::string& name, bool on) {
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (Names[i] == name) Enabled[i] = on;
}

TKvSSHAlgorithmSettings TKvSSHAlgorithmSettings::Defaults() {
  TKvSSHAlgorithmSettings s;
  // Key exchange, counted from 1; entries after 23 are the modern methods, appended so the
  // existing indices keep their meaning.
  s.Kex = MakeList({"",
                    "diffie-hellman-group-exchange-sha1",
                    "diffie-hellman-group1-sha1",
                    "diffie-hellman-group14-sha1",
                    "diffie-hellman-group-exchange-sha256",
                    "rsa1024-sha1",
                    "rsa2048-sha256",
                    "ecdh-sha2-nistp256",
                    "ecdh-sha2-nistp384",
                    "ecdh-sha2-nistp521",
                    "ecdh-sha2-nistk163",
                    "ecdh-sha2-nistp192",
                    "ecdh-sha2-nistp224",
                    "ecdh-sha2-nistk233",
                    "ecdh-sha2-nistb233",
                    "ecdh-sha2-nistk283",
                    "ecdh-sha2-nistk409",
                    "ecdh-sha2-nistb409",
                    "ecdh-sha2-nistt571",
                    "ecdh-sha2-curve25519",
                    "curve25519-sha256@libssh.org",
                    "gss-gex-sha1-",
                    "gss-group1-sha1-",
                    "gss-group14-sha1-",
                    "curve25519-sha256",
                    "diffie-hellman-group14-sha256",
                    "diffie-hellman-group16-sha512",
                    "diffie-hellman-group18-sha512"},
                   false);
  // Only the three SHA-1 methods would leave no method a current OpenSSH accepts; the strong
  // ones are on and ordered first.
  for (const char* n :
       {"diffie-hellman-group-exchange-sha1", "diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1",
        "curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384",
        "ecdh-sha2-nistp521", "diffie-hellman-group-exchange-sha256", "diffie-hellman-group16-sha512",
        "diffie-hellman-group18-sha512", "diffie-hellman-group14-sha256"})
    s.Kex.Enable(n);
  // Priorities run 100 down to 92, so curve25519-sha256 is offered first; the SHA-1 methods stay
  // at 0 and come after all of these.
  int32_t p = 100;
  for (const char* n : {"curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384",
                        "ecdh-sha2-nistp521", "diffie-hellman-group-exchange-sha256", "diffie-hellman-group16-sha512",
                        "diffie-hellman-group18-sha512", "diffie-hellman-group14-sha256"})
    SetPriority(s.Kex, n, p--);

  // Every host key entry starts enabled; the six names given priorities 100 down to 95 come first,
  // led by ssh-ed25519.
  s.HostKey = MakeList({"ssh-dss",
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
                        "ecdsa-sha2-curve25519",
                        "ssh-ed25519",
                        "rsa-sha2-256",
                        "rsa-sha2-512"},
                       true);
  p = 100;
  for (const char* n : {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                        "rsa-sha2-512", "rsa-sha2-256"})
    SetPriority(s.HostKey, n, p--);

  s.Cipher = MakeList({"3des-cbc",
                       "blowfish-cbc",
                       "twofish256-cbc",
                       "twofish192-cbc",
                       "twofish128-cbc",
                       "aes256-cbc",
                       "aes192-cbc",
                       "aes128-cbc",
                       "serpent256-cbc",
                       "serpent192-cbc",
                       "serpent128-cbc",
                       "arcfour",
                       "idea-cbc",
                       "cast128-cbc",
                       "none",
                       "des-cbc",
                       "aes128-ctr",
                       "aes192-ctr",
                       "aes256-ctr",
                       "3des-ctr",
                       "blowfish-ctr",
                       "twofish128-ctr",
                       "twofish192-ctr",
                       "twofish256-ctr",
                       "serpent128-ctr",
                       "serpent192-ctr",
                       "serpent256-ctr",
                       "idea-ctr",
                       "cast128-ctr",
                       "arcfour128",
                       "arcfour256",
                       "aes128-gcm",
                       "aes256-gcm",
                       "aes128-gcm@openssh.com",
                       "aes256-gcm@openssh.com",
                       "chacha20-poly1305",
                       "chacha20-poly1305@openssh.com"},
                      true);
  s.Cipher.Enable("none", false);
  p = 100;
  for (const char* n : {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com",
                        "aes256-ctr", "aes192-ctr", "aes128-ctr"})
    SetPriority(s.Cipher, n, p--);

  s.Mac = MakeList({"hmac-sha1",
                    "hmac-sha1-96",
                    "hmac-md5",
                    "hmac-md5-96",
                    "none",
                    "hmac-ripemd160",
                    "hmac-ripemd",
                    "hmac-ripemd160@openssh.com",
                    "user@example.com",
                    "user@example.com",
                    "umac-32@openssh.com",
                    "umac-64@openssh.com",
                    "umac-96@openssh.com",
                    "umac-128@openssh.com",
                    "hmac-sha2-256",
                    "hmac-sha2-512",
                    "aes128-gcm",
                    "aes256-gcm",
                    "chacha20-poly1305@openssh.com",
                    "hmac-sha2-256-etm@openssh.com",
                    "hmac-sha2-512-etm@openssh.com",
                    "hmac-sha1-etm@openssh.com"},
                   true);
  // As with ciphers, "none" is the only MAC disabled; the five prioritized names run 100 to 96.
  s.Mac.Enable("none", false);
  p = 100;
  for (const char* n : {"hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", "hmac-sha2-256",
                        "hmac-sha2-512", "hmac-sha1-etm@openssh.com"})
    SetPriority(s.Mac, n, p--);

  // Compression has no priorities: BuildOffer uses this order, reversed when ForceCompression is
  // set.
  s.Compression = MakeList({"none", "zlib", "zlib@openssh.com"}, true);
  return s;
}

TKvSSHAlgorithmList& TKvSSHAlgorithmSettings::Family(TKvSSHFamily f) {
  switch (f) {
    case TKvSSHFamily::Kex: return Kex;
    case TKvSSHFamily::HostKey: return HostKey;
    case TKvSSHFamily::Cipher: return Cipher;
    case TKvSSHFamily::Mac: return Mac;
    // Compression and any value outside the switch fall through to the Compression list.
    case TKvSSHFamily::Compression: break;
  }
  return Compression;
}

const TKvSSHAlgorithmList& TKvSSHAlgorithmSettings::Family(TKvSSHFamily f) const {
  // The non-const overload only selects a member and changes nothing, so casting away const to
  // share it leaves the object unmodified.
  return const_cast<TKvSSHAlgorithmSettings*>(this)->Family(f);
}

// Each test is a substring search anywhere in the software text; "SSH Tectia Server" sets both
// IsTectia and IsNewTectia.
TKvSSHServerFlags SSHServerFlags(const std::string& sp) {
  TKvSSHServerFlags f;
  f.IsTectia = Has(sp, "SSH Secure Shell") || Has(sp, "SSH Tectia Server");
  f.IsWSFTP = Has(sp, "WS_FTP");
  f.IsTectiaExtremeSwitch = Has(sp, "SSH Secure Shell Toolkit");
  f.IsModSftp = Has(sp, "mod_sftp/0.9");
  f.IsZServer = Has(sp, "zFTPServer");
  f.IsNewTectia = Has(sp, "SSH Tectia Server");
  f.IsFreSSH = Has(sp, "FreSSH");
  f.IsMikrotik29 = Has(sp, "Mikrotik_v2.9");
  f.Isf7u12 = Has(sp, "f7u12");
  return f;
}

TKvSSHServerIdent ParseServerIdent(const std::string& line) {
  // "SSH-protoversion-softwareversion SP comments CR LF" (RFC 4253 4.2)
  if (line.size() <= 7 || line.compare(0, 4, "SSH-") != 0) ThrowSSH(SSH_ERR_IDENT_INVALID);
  std::size_t dash = line.find('-', 4);
  if (dash == std::string::npos) ThrowSSH(SSH_ERR_IDENT_INVALID);
  TKvSSHServerIdent id;
  id.Line = line;
  id.Version = line.substr(4, dash - 4);
  // Only "2.0" and "1.99" are accepted; any other version is raised with the version text
  // attached.
  if (id.Version != "2.0" && id.Version != "1.99") ThrowSSH(SSH_ERR_PROTOCOL_VERSION, id.Version);
  id.SoftwarePart = line.substr(dash + 1);
  return id;
}

std::string BuildClientIdent(const std::string& softwareName) {
  // Decode UTF-8 so that each character, not each byte, is reduced to its low byte.
  std::string name;
  for (std::size_t i = 0; i < softwareName.size();) {
    unsigned char c = static_cast<unsigned char>(softwareName[i]);
    uint32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xF0 && i + 3 < softwareName.size() + 0) {
      cp = c & 0x07;
      n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      n = 2;
    }
    // A multi-byte lead byte without enough following bytes is taken as a single character of its
    // own value.
    if (i + n > softwareName.size()) n = 1, cp = c;
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(softwareName[i + k]) & 0x3F);
    name += char(cp & 0xFF);
    i += n;
  }
  // Only the text before the first space, then before the first '-', is kept: "My Client 1.0"
  // gives "SSH-2.0-My".
  name = name.substr(0, name.find(' '));
  name = name.substr(0, name.find('-'));
  std::string line = "SSH-2.0-" + name;
  // A line longer than 253 characters is cut to 252.
  if (line.size() > 253) line.resize(252);
  return line;
}

void ApplyServerRules(TKvSSHAlgorithmSettings& s, const std::string& sp, const TKvSSHServerFlags& flags) {
  bool ruleA = false;
  for (const char* n : {"OpenSSH_3.6", "OpenSSH_3.5", "OpenSSH_3.4", "OpenSSH_3.3", "OpenSSH_3.2", "OpenSSH_3.1",
                        "SSH Secure Shell Windows NT Server", "mod_sftp/0.9", "Internet Server SSHD",
                        "3.2.0 SSH OpenVMS V5.5 VMS_sftp_version 3"})
    ruleA = ruleA || Has(sp, n);
  // For these older servers all four families are reset to a small legacy set; the aes-cbc
  // additions below can still apply, but the later rules are skipped.
  if (ruleA) {
    Reset(s);
    s.HostKey.Enable("ssh-rsa");
    s.HostKey.Enable("ssh-dss");
    s.Cipher.Enable("des-cbc");
    s.Cipher.Enable("3des-cbc");
    s.Kex.Enable("diffie-hellman-group1-sha1");
    s.Mac.Enable("hmac-sha1");
    s.Mac.Enable("hmac-md5");
  }
  if (Has(sp, "SSH Secure Shell Windows NT Server") || Has(sp, "OpenSSH_3.6.1p2")) {
    s.Cipher.Enable("aes128-cbc");
    s.Cipher.Enable("aes256-cbc");
  }
  if (Has(sp, "mod_sftp/0.9.")) {
    if (Has(sp, "mod_sftp/0.9.7")) {
      s.Cipher.Enable("aes128-cbc");
      s.Cipher.Enable("aes256-cbc");
      s.Kex.Enable("diffie-hellman-group14-sha1");
    }
    // Reads everything after offset 13, the length of "mod_sftp/0.9.", as the minor number.
    // "mod_sftp/0.9.8" gives 8 and enables the AES ciphers; text that is not all digits falls back
    // to 7.
    int minor = ToIntDef(sp.size() > 13 ? sp.substr(13) : std::string(), 7);
    if (minor >= 8) {
      for (const char* n : {"aes128-cbc", "aes256-cbc", "aes128-ctr", "aes256-ctr"}) s.Cipher.Enable(n);
      s.Kex.Enable("diffie-hellman-group14-sha1");
    }
  }
  if (ruleA) return;
  bool ruleD = Has(sp, "NOS-SSH"), ruleE = Has(sp, "Tru64");
  if (ruleD) {
    Reset(s);
    s.HostKey.Enable("ssh-rsa");
    s.HostKey.Enable("ssh-dss");
    s.Cipher.Enable("3des-cbc");
    s.Kex.Enable("diffie-hellman-group1-sha1");
    s.Mac.Enable("hmac-sha1");
  }
  if (ruleE) {
    Reset(s);
    s.Cipher.Enable("des-cbc");
    s.Cipher.Enable("3des-cbc");
    s.Kex.Enable("diffie-hellman-group1-sha1");
    s.Kex.Enable("diffie-hellman-group-exchange-sha1");
    s.Mac.Enable("hmac-md5");
    s.Mac.Enable("hmac-sha1");
    s.HostKey.Enable("ssh-rsa");
    s.HostKey.Enable("ssh-dss");
  }
  // NOS-SSH and Tru64 servers keep only their reset sets; the FreSSH, Mikrotik, f7u12 and Tectia
  // adjustments below are skipped.
  if (ruleD || ruleE) return;
  if (flags.IsFreSSH) {
    Reset(s);
    s.HostKey.Enable("ssh-rsa");
    s.HostKey.Enable("ssh-dss");
    s.Cipher.Enable("3des-cbc");
    s.Cipher.Enable("des-cbc");
    s.Kex.Enable("diffie-hellman-group1-sha1");
    s.Kex.Enable("diffie-hellman-group-exchange-sha1");
    s.Mac.Enable("hmac-sha1");
    s.Mac.Enable("hmac-md5");
  }
  if (flags.IsMikrotik29)
    for (const char* n : {"hmac-ripemd", "hmac-ripemd160", "hmac-ripemd160@openssh.com"}) s.Mac.Enable(n, false);
  if (flags.Isf7u12)
    for (std::size_t i = 16; i <= 28 && i < s.Cipher.Enabled.size(); ++i) s.Cipher.Enabled[i] = false;
  if (flags.IsNewTectia) s.Mac.Enable("user@example.com", false);
}

std::vector<std::string> OrderByPriority(const std::vector<std::string>& names,
                                         const std::vector<int32_t>& priorities) {
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Fewer than two names need no sorting, and QuickSort would index out of range on an empty list.
  if (order.size() > 1) QuickSort(order, priorities, 0, long(order.size()) - 1);
  std::vector<std::string> out;
  for (std::size_t i : order) out.push_back(names[i]);
  return out;
}

bool SSHAlgorithmAvailable(TKvSSHFamily family, const std::string& name) {
  switch (family) {
    case TKvSSHFamily::Kex: return SSHKexAvailable(name);
    case TKvSSHFamily::HostKey: return SSHHostKeyAlgorithmAvailable(name);
    case TKvSSHFamily::Cipher: return SSHCipherAvailable(name);
    case TKvSSHFamily::Mac: return SSHMacAvailable(name);
    case TKvSSHFamily::Compression: return name == "none" || name == "zlib" || name == "zlib@openssh.com";
  }
  return false;
}

TKvSSHKexInitLists BuildOffer(const TKvSSHAlgorithmSettings& s) {
  TKvSSHKexInitLists o;
  o.Kex = Offered(s.Kex, TKvSSHFamily::Kex);
  // The two marker names come after every real method, so they can never be picked as the key
  // exchange.
  o.Kex.push_back(kSSHExtInfoClient);
  o.Kex.push_back(kSSHStrictKexClient);
  o.HostKey = Offered(s.HostKey, TKvSSHFamily::HostKey);
  o.CipherCS = o.CipherSC = Offered(s.Cipher, TKvSSHFamily::Cipher);
  o.MacCS = o.MacSC = Offered(s.Mac, TKvSSHFamily::Mac);
  for (std::size_t i = 0; i < s.Compression.Names.size(); ++i)
    if (s.Compression.Enabled[i]) o.CompressionCS.push_back(s.Compression.Names[i]);
  if (s.ForceCompression) std::reverse(o.CompressionCS.begin(), o.CompressionCS.end());
  o.CompressionSC = o.CompressionCS;
  return o;
}

// Drops every offered name the server did not list; the markers stay in key exchange, and
// compression lists are left untouched.
void TrimOffer(TKvSSHKexInitLists& offer, const TKvSSHKexInitLists& server) {
  auto trim = [](std::vector<std::string>& ours, const std::vector<std::string>& theirs, bool keepMarkers) {
    std::vector<std::string> kept;
    for (const auto& n : ours)
      if (Contains(theirs, n) || (keepMarkers && (n == kSSHExtInfoClient || n == kSSHStrictKexClient)))
        kept.push_back(n);
    ours = std::move(kept);
  };
  trim(offer.Kex, server.Kex, true);
  trim(offer.HostKey, server.HostKey, false);
  trim(offer.CipherCS, server.CipherCS, false);
  trim(offer.CipherSC, server.CipherSC, false);
  trim(offer.MacCS, server.MacCS, false);
  trim(offer.MacSC, server.MacSC, false);
}

TKvSSHNegotiated ChooseAlgorithms(const TKvSSHKexInitLists& c, const TKvSSHKexInitLists& s) {
  TKvSSHNegotiated n;
  std::vector<std::string> kex;
  // Client markers are removed first so Pick can only choose a real method.
  for (const auto& k : c.Kex)
    if (k != kSSHExtInfoClient && k != kSSHStrictKexClient) kex.push_back(k);
  n.Kex = Pick(kex, s.Kex, "key exchange");
  n.HostKey = Pick(c.HostKey, s.HostKey, "host key");
  ChooseDirection(c.CipherCS, s.CipherCS, c.MacCS, s.MacCS, n.CipherCS, n.MacCS);
  ChooseDirection(c.CipherSC, s.CipherSC, c.MacSC, s.MacSC, n.CipherSC, n.MacSC);
  n.CompressionCS = Pick(c.CompressionCS, s.CompressionCS, "compression");
  n.CompressionSC = Pick(c.CompressionSC, s.CompressionSC, "compression");
  // Strict key exchange needs only the server's marker here, and ext-info support only
  // "ext-info-s" in the server's list.
  n.StrictKex = Contains(s.Kex, kSSHStrictKexServer);
  n.ServerExtInfo = Contains(s.Kex, "ext-info-s");
  return n;
}
