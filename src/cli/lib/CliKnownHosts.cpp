/*
 * Checks a presented SSH host key against an OpenSSH known_hosts file and words the verdict. The
 * lookup itself is left to TCvSSHKnownHosts; this code builds the log line for a trusted key and
 * the refusal text for a changed or revoked one, naming the matching file lines.
 */
#include "cli/lib/CliKnownHosts.h"

#include "transport/ssh/CvSSHKeys.h"

namespace qvcli {

namespace {

// Joins line numbers with commas; for example {3, 17} gives "3, 17".
std::string LineList(const std::vector<int>& lines) {
  std::string s;
  for (int l : lines) s += (s.empty() ? "" : ", ") + std::to_string(l);
  return s;
}

}  // namespace

TCliKnownHostsCheck CheckKnownHosts(const std::string& file, const std::string& host, int port, const TCvSSHKey& key) {
  TCliKnownHostsCheck out;
  // With no file name, or a file that cannot be loaded, the result is khUnknown with an empty
  // message, and the caller relies on its own store.
  if (file.empty()) return out;
  TCvSSHKnownHosts kh;
  if (!kh.LoadFromFile(file)) return out;
  const TKvKnownHostsResult r = kh.Check(host, port, key);
  out.Verdict = r.Verdict;
  const std::string server = host + ":" + std::to_string(port);
  const std::string where = file + (r.Lines.size() > 1 ? " lines " : " line ") + LineList(r.Lines);
  const std::string presented = "Presented host key:\n  " + key.KeyType() + " " + key.FingerprintSHA256() + "\n";
  switch (r.Verdict) {
    case TKvKnownHostsVerdict::khUnknown: break;
    case TKvKnownHostsVerdict::khTrusted: out.Message = "* host key found in " + where; break;
    case TKvKnownHostsVerdict::khChanged:
      out.Message = "WARNING: the host key of " + server +
                    " has CHANGED. It may be an attack (or a replaced host key).\n" + presented + "The " +
                    key.KeyType() + " key in " + where + " is a different one.\n" +
                    "If the change is expected, remove it (ssh-keygen -R '" + TCvSSHKnownHosts::HostToken(host, port) +
                    "') and connect again.";
      break;
    case TKvKnownHostsVerdict::khRevoked:
      out.Message = "The host key of " + server + " is REVOKED (@revoked in " + where + "); refusing it.\n" + presented;
      // Drops the line break that ends the presented text, so the message ends without one.
      out.Message.pop_back();
      break;
  }
  return out;
}

}  // namespace qvcli
