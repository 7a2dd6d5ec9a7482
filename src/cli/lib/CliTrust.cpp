/*
 * Decides whether a server's TLS certificate or SSH host key is trusted. Each check tries, in this
 * order: what this store already accepted in the run, then the matching files in the certificate
 * or key folder, then (for certificates only) a chain, name and date check. If all of these fail,
 * an unknown entry is accepted only when acceptNew was given. Accepted entries go into in-memory
 * sets guarded by one mutex, so later checks for the same server return Trusted at once. New
 * entries are written to the folders only when saveNew was given. Assess fills the user-facing
 * details and problems, and RefusalMessage turns a result into the text shown for a refusal.
 */
#include "cli/lib/CliTrust.h"

#include <ctime>

#include "transport/tls/CvCertificateValidator.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "transport/ssh/CvSSHKeys.h"
#include "transport/tls/CvX509Certificate.h"

namespace fs = std::filesystem;

namespace qvcli {

namespace {

// Each byte goes through unsigned char so that negative char values stay valid input for
// std::tolower; used for case-insensitive name matching and memory keys.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Only the first line is read, since a saved key file holds one OpenSSH line; a file that cannot
// be opened yields an empty string rather than an error.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

TCliTrustStore::TCliTrustStore(std::string certFolder, std::string keyFolder, bool acceptNew, bool saveNew)
    : FCertFolder(std::move(certFolder)), FKeyFolder(std::move(keyFolder)), FAcceptNew(acceptNew), FSaveNew(saveNew) {}

// Strips an optional "MD5:" prefix and every colon, then lower-cases, so "MD5:AB:cd:01" becomes
// "abcd01", the form used inside key file names.
std::string TCliTrustStore::Md5Hex(const std::string& opensshMd5) {
  std::string s = opensshMd5.starts_with("MD5:") ? opensshMd5.substr(4) : opensshMd5;
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  return Lower(s);
}

// Takes two characters at a time, so an odd-length input ends with a single character: "abc" gives
// "ab:c".
std::string TCliTrustStore::Colons(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (!out.empty()) out += ':';
    out += hex.substr(i, 2);
  }
  return out;
}

std::string TCliTrustStore::CertificateFileName(const std::string& serverName, const TCvX509Certificate& certificate) {
  return serverName + "." + certificate.MD5Hash() + ".pfx";
}

// The identity is address, underscore, port, so the same host on another port has its own files:
// "host" on port 22 gives "host_22.<hex>.srvpk".
std::string TCliTrustStore::KeyFileName(const std::string& address, int port, const TCvSSHKey& key) {
  return address + "_" + std::to_string(port) + "." + Md5Hex(key.FingerprintMD5()) + ".srvpk";
}

// The identity and each file name are lower-cased before comparing, but the extension is compared
// as passed, so callers give it in lower case.
std::vector<std::string> TCliTrustStore::FilesFor(const std::string& folder, const std::string& identity,
                                                  const std::string& extension) {
  std::vector<std::string> files;
  // An empty identity would match every file that starts with a dot.
  if (identity.empty()) return files;
  const std::string prefix = Lower(identity + ".");
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing; the loop stops at
  // the first error and keeps what it found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string lower = Lower(name);
    // The whole identity: "<identity>.<hash><extension>", so that a file saved for
    // "host.example.com" never counts for "host" (the hash holds no dot).
    if (!lower.starts_with(prefix) || !lower.ends_with(extension) || lower.size() <= prefix.size() + extension.size())
      continue;
    // The part between prefix and extension: with identity "host", "host.ab12.pfx" gives "ab12",
    // while "host.example.com.ab12.pfx" gives "example.com.ab12", which holds a dot and is
    // skipped.
    const std::string hash = lower.substr(prefix.size(), lower.size() - prefix.size() - extension.size());
    if (hash.find('.') == std::string::npos) files.push_back(it->path().string());
  }
  // Sorting makes the file list, and so the changed-entry message, independent of directory order.
  std::sort(files.begin(), files.end());
  return files;
}

// Run memory and saved files are checked first, then the system verdict. A non-empty file list
// only gives RefusedChanged after all three fail, so a certificate that now chains to a trusted
// root is accepted even when older saved files differ. The lock covers the whole check, saving
// included.
TCliTrustResult TCliTrustStore::CheckCertificate(const std::string& serverName, const TCvX509Certificate& certificate) {
  std::lock_guard<std::mutex> lock(FLock);
  TCliTrustResult r;
  const std::string sha1 = certificate.SHA1Hash();
  r.Fingerprints = {"SHA256 " + Colons(certificate.SHA256Hash()), "SHA1   " + Colons(sha1),
                    "MD5    " + Colons(certificate.MD5Hash())};
  // The memory key pairs the server name, case ignored, with the SHA-1 hash, so a certificate
  // accepted for one name is not trusted for another.
  const std::string memoryKey = Lower(serverName) + "\n" + sha1;
  if (FAcceptedCerts.count(memoryKey)) {
    r.Verdict = TCliTrustVerdict::Trusted;
    return r;
  }
  r.KnownFiles = FilesFor(FCertFolder, serverName, ".pfx");
  for (const std::string& file : r.KnownFiles) {
    TCvX509Certificate saved;
    // Saved files are loaded with an empty password, as they are written; an empty SHA-1 never
    // matches, so a certificate without a computable hash is never trusted from a file.
    if (saved.LoadFromFile(file, "") == clrOk && !sha1.empty() && saved.SHA1Hash() == sha1) {
      r.Verdict = TCliTrustVerdict::Trusted;
      FAcceptedCerts.insert(memoryKey);
      return r;
    }
  }
  Assess(serverName, certificate, r);
  // A system-trusted certificate is also remembered, so later connections in the run skip Assess.
  if (r.SystemTrusted) {
    r.Verdict = TCliTrustVerdict::Trusted;
    FAcceptedCerts.insert(memoryKey);
    return r;
  }
  if (!r.KnownFiles.empty()) {
    r.Verdict = TCliTrustVerdict::RefusedChanged;
    return r;
  }
  // The verdict stays RefusedUnknown here; an empty SHA-1 is refused too, since it could not be
  // remembered or compared later.
  if (!FAcceptNew || sha1.empty()) return r;
  r.Verdict = TCliTrustVerdict::AcceptedNew;
  FAcceptedCerts.insert(memoryKey);
  if (FSaveNew) {
    const std::string path = (fs::path(FCertFolder) / CertificateFileName(serverName, certificate)).string();
    try {
      // A save failure is only recorded in SaveError; the certificate stays accepted for this run.
      certificate.Clone()->SaveToFilePFX(path, "", false);
      r.SavedFile = path;
    } catch (const std::exception& e) {
      r.SaveError = e.what();
    }
  }
  return r;
}

// Same order as CheckCertificate without a system step: a host key is trusted only from run
// memory, from a saved file, or by accepting new.
TCliTrustResult TCliTrustStore::CheckKey(const std::string& address, int port, const TCvSSHKey& key) {
  std::lock_guard<std::mutex> lock(FLock);
  TCliTrustResult r;
  const std::string md5 = key.FingerprintMD5(), sha1 = key.FingerprintSHA1();
  r.Fingerprints = {key.KeyType() + " " + key.FingerprintSHA256(), key.KeyType() + " " + md5};
  const std::string identity = address + "_" + std::to_string(port);
  // Both the MD5 and SHA-1 fingerprints are part of the memory key, and both must match a saved
  // key.
  const std::string memoryKey = Lower(identity) + "\n" + md5 + "\n" + sha1;
  if (FAcceptedKeys.count(memoryKey)) {
    r.Verdict = TCliTrustVerdict::Trusted;
    return r;
  }
  r.KnownFiles = FilesFor(FKeyFolder, identity, ".srvpk");
  for (const std::string& file : r.KnownFiles) {
    try {
      // A file that fails to parse is skipped but still counts in KnownFiles, so a server whose
      // only files are unreadable gives RefusedChanged instead of accepting new.
      const TCvSSHKey saved = TCvSSHKey::FromOpenSSHLine(ReadFirstLine(file));
      if (saved.FingerprintMD5() == md5 && saved.FingerprintSHA1() == sha1) {
        r.Verdict = TCliTrustVerdict::Trusted;
        FAcceptedKeys.insert(memoryKey);
        return r;
      }
    } catch (const std::exception&) {
      // An unreadable file matches nothing.
    }
  }
  if (!r.KnownFiles.empty()) {
    r.Verdict = TCliTrustVerdict::RefusedChanged;
    return r;
  }
  if (!FAcceptNew) return r;
  r.Verdict = TCliTrustVerdict::AcceptedNew;
  FAcceptedKeys.insert(memoryKey);
  if (FSaveNew) {
    const std::string path = (fs::path(FKeyFolder) / KeyFileName(address, port, key)).string();
    // Binary mode with truncation makes the file exactly the OpenSSH line and one line feed; the
    // stream state after close reflects open and write failures alike.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << key.ToOpenSSHLine() << '\n';
    out.close();
    if (out) r.SavedFile = path;
    else r.SaveError = "cannot write " + path;
  }
  return r;
}

namespace {

// Formats in UTC through gmtime_r as "yyyy-mm-dd hh:mm UTC"; the 32-byte buffer holds the
// 20-character result.
std::string DateText(std::time_t t) {
  char buf[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
  return buf;
}

// Joins the non-empty parts in CN, O, OU, L, ST, C order, e.g. "CN=a, O=b"; a name with none gives
// "(empty)".
std::string NameText(const TKvX509Name& n) {
  std::string out;
  auto add = [&out](const char* key, const std::string& v) {
    if (v.empty()) return;
    if (!out.empty()) out += ", ";
    out += std::string(key) + "=" + v;
  };
  add("CN", n.CommonName);
  add("O", n.Organization);
  add("OU", n.OrganizationUnit);
  add("L", n.Locality);
  add("ST", n.StateOrProvince);
  add("C", n.Country);
  return out.empty() ? std::string("(empty)") : out;
}

bool IsIpText(const std::string& host) {
  return !host.empty() &&
         (host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos);
}

}  // namespace

void TCliTrustStore::Assess(const std::string& serverName, const TCvX509Certificate& certificate,
                            TCliTrustResult& r) const {
  // Brackets are stripped from an IPv6 literal, "[::1]" giving "::1"; the size test leaves "[]" as
  // it is.
  const std::string host = serverName.size() > 2 && serverName.front() == '[' && serverName.back() == ']'
                               ? serverName.substr(1, serverName.size() - 2)
                               : serverName;
  const bool ip = IsIpText(host);
  r.Details = "subject: " + NameText(certificate.Subject()) + "\nissuer:  " + NameText(certificate.Issuer()) +
              "\nvalid:   " + DateText(certificate.ValidFrom()) + " to " + DateText(certificate.ValidTo());
  TCvX509CertificateValidator chain;
  chain.CAFile = CAFile;
  // A host name goes in as the name to match and IP text as the address to match, the other
  // argument left empty. On cvOk only SystemTrusted is set and Problems stays empty.
  const TKvCertificateValidity v =
      chain.ValidateForSSL(certificate, ip ? std::string() : host, ip ? host : std::string());
  if (v == cvOk) {
    r.SystemTrusted = true;
    return;
  }
  const std::time_t now = std::time(nullptr);
  if (certificate.SelfSigned()) r.Problems.push_back("self-signed");
  // Only one date problem is reported: an expired certificate is not also checked for a start date
  // in the future.
  if (certificate.ValidTo() < now) {
    r.Expired = true;
    r.Problems.push_back("expired on " + DateText(certificate.ValidTo()));
  } else if (certificate.ValidFrom() > now) {
    r.Expired = true;
    r.Problems.push_back("not valid before " + DateText(certificate.ValidFrom()));
  }
  // The name alone: the same check with the chain and the dates taken as given.
  TCvX509CertificateValidator name;
  name.CAFile = CAFile;
  name.ImplicitlyTrustSelfSignedCertificates = true;
  name.CheckValidityPeriodForTrusted = false;
  // With the certificate itself trusted and period checks off, cvInvalid is taken as a name
  // problem only when the reason text mentions "mismatch", "host" or "IP".
  name.TrustedCertificates.Add(certificate, false);
  if (name.ValidateForSSL(certificate, ip ? std::string() : host, ip ? host : std::string()) == cvInvalid) {
    const std::string why = name.LastReason();
    if (why.find("mismatch") != std::string::npos || why.find("host") != std::string::npos ||
        why.find("IP") != std::string::npos) {
      r.WrongName = true;
      r.Problems.push_back("issued for another host name (" + NameText(certificate.Subject()) + ", not " + host + ")");
    }
  }
  // "issuer not trusted" is added only for certificates that are not self-signed, since
  // "self-signed" already covers the other case.
  if (!certificate.SelfSigned() && v == cvChainUnvalidated)
    r.Problems.push_back("issuer not trusted" +
                         (chain.LastReason().empty() ? std::string() : " (" + chain.LastReason() + ")"));
  // When no specific problem was found, the chain validator's own reason is shown, so the list is
  // not left empty while a reason exists.
  if (r.Problems.empty() && !chain.LastReason().empty()) r.Problems.push_back(chain.LastReason());
}

// A RefusedChanged result lists the presented fingerprints and the server's files to remove. Any
// other verdict gives the not-trusted text, with the problems joined by "; ", then the details and
// the fingerprints. The parameter what names the checked item in the text.
std::string TCliTrustStore::RefusalMessage(const std::string& what, const std::string& server,
                                           const TCliTrustResult& result) {
  std::string m;
  if (result.Verdict == TCliTrustVerdict::RefusedChanged) {
    m = "WARNING: the " + what + " of " + server + " has CHANGED. It may be an attack (or a replaced " + what +
        ").\nPresented " + what + ":\n";
    for (const auto& f : result.Fingerprints) m += "  " + f + "\n";
    m += "Trusted files for this server:\n";
    for (const auto& f : result.KnownFiles) m += "  " + f + "\n";
    m += "If the change is expected, remove those files and connect again with --accept-new.";
  } else {
    m = "The " + what + " of " + server + " is not trusted yet";
    if (!result.Problems.empty()) {
      m += ": ";
      for (std::size_t i = 0; i < result.Problems.size(); ++i) m += (i ? "; " : "") + result.Problems[i];
    }
    m += ".\n";
    if (!result.Details.empty()) m += result.Details + "\n";
    m += "Presented " + what + ":\n";
    for (const auto& f : result.Fingerprints) m += "  " + f + "\n";
    m += "Check the fingerprints with the server's administrator, then run again with --accept-new\n"
         "(and --save-trust to remember it).";
  }
  return m;
}

}  // namespace qvcli
