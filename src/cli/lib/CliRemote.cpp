/*
 * Builds a remote session for a run and wires the run's callbacks into its events. NewRemote
 * copies the connection into a shared pointer that each closure holds. Log kinds become prefixed
 * lines, certificate and host-key checks become answers from the trust store and known_hosts, and
 * password requests go to the shared late password. A newly accepted certificate or key is
 * reported through the notice callback, with its fingerprints and where it was saved or why not.
 */
#include "cli/lib/CliRemote.h"

#include <utility>

#include "cli/lib/CliKeys.h"
#include "cli/lib/CliKnownHosts.h"
#include "cli/lib/CliTrust.h"
#include "remote/RemoteProtocols.h"

namespace qvcli {

namespace {

using qvremote::TRemoteLogKind;
using qvremote::TRemoteTrustAnswer;

std::string Server(const std::string& host, int port) { return host + ":" + std::to_string(port); }

// Tells the user about a newly accepted certificate or key: head (ending in a line break), the
// fingerprints, and where it was saved or why not.
void NoteAccepted(const TCliConnection& c, std::string head, const TCliTrustResult& result) {
  // With no notice callback, as on every worker but the first, nothing is reported.
  if (!c.Notice) return;
  for (const auto& f : result.Fingerprints) head += "  " + f + "\n";
  // A saved file wins over a save error; with neither, the note says how to remember the item.
  if (!result.SavedFile.empty()) head += "Saved as " + result.SavedFile;
  else if (!result.SaveError.empty()) head += "Could not save it: " + result.SaveError;
  else head += "Not saved (add --save-trust to remember it).";
  c.Notice(head);
}

TRemoteTrustAnswer CertificateAnswer(const TCliConnection& c, const std::string& host, int port,
                                     const TCvX509Certificate& cert) {
  const TCliTrustResult r = c.Trust->CheckCertificate(host, cert);
  // A refusal answers false with the store's message, and nothing is logged.
  if (!r.Accepted()) return {false, TCliTrustStore::RefusalMessage("certificate", Server(host, port), r)};
  if (c.Log)
    c.Log(r.SystemTrusted                          ? "* certificate trusted (system roots)"
          : r.Verdict == TCliTrustVerdict::Trusted ? "* certificate trusted"
                                                   : "* certificate accepted (--accept-new)");
  if (r.Verdict == TCliTrustVerdict::AcceptedNew) {
    std::string n;
    // For an alarming certificate, the problems are joined with "; " ahead of the acceptance note.
    if (r.Alarming()) {
      n = "WARNING: accepting a certificate that is ";
      for (std::size_t i = 0; i < r.Problems.size(); ++i) n += (i ? "; " : "") + r.Problems[i];
      n += "\n";
    }
    n += "Accepted the certificate of " + host + ":\n";
    if (!r.Details.empty()) n += r.Details + "\n";
    NoteAccepted(c, std::move(n), r);
  }
  return {true, {}};
}

// The saved keys first; OpenSSH's known_hosts vouches for a key the store does not know, and
// refuses one it lists as changed or revoked.
TRemoteTrustAnswer HostKeyAnswer(const TCliConnection& c, const std::string& host, int port, const TCvSSHKey& key) {
  const TCliKnownHostsCheck kh = CheckKnownHosts(c.Settings.KnownHostsFile, host, port, key);
  // known_hosts is asked before the store, so a key it lists as changed or revoked is refused even
  // if the store would accept it.
  if (kh.Verdict == TKvKnownHostsVerdict::khChanged || kh.Verdict == TKvKnownHostsVerdict::khRevoked)
    return {false, kh.Message};
  const TCliTrustResult r = c.Trust->CheckKey(host, port, key);
  // known_hosts can only vouch for a key the store does not know; a key the store refused for
  // another reason stays refused.
  if (!r.Accepted() && kh.Verdict == TKvKnownHostsVerdict::khTrusted && r.Verdict == TCliTrustVerdict::RefusedUnknown) {
    if (c.Log) c.Log(kh.Message);
    return {true, {}};
  }
  if (!r.Accepted()) return {false, TCliTrustStore::RefusalMessage("host key", Server(host, port), r)};
  if (c.Log)
    c.Log(r.Verdict == TCliTrustVerdict::Trusted ? "* host key trusted" : "* host key accepted (--accept-new)");
  // Only a newly accepted key gets a notice; a key already trusted is only logged.
  if (r.Verdict == TCliTrustVerdict::AcceptedNew)
    NoteAccepted(c, "Accepted the host key of " + Server(host, port) + ":\n", r);
  return {true, {}};
}

}  // namespace

std::unique_ptr<TCliRemote> NewRemote(const TCliConnection& connection) {
  qvremote::TRemoteEvents ev;
  // The closures keep their own copy of the connection: a session outlives no run, but a copy
  // costs nothing and ties nothing to the caller's stack.
  auto c = std::make_shared<const TCliConnection>(connection);
  if (c->Log) {
    // Each reply and failure line is logged with "< ", steps with "* ", and data lines are
    // dropped.
    ev.OnLog = [c](TRemoteLogKind kind, const std::string& line) {
      switch (kind) {
        case TRemoteLogKind::Command: return c->Log("> " + line);
        case TRemoteLogKind::Reply:
        case TRemoteLogKind::Failure: return c->Log("< " + line);
        case TRemoteLogKind::Step: return c->Log("* " + line);
        case TRemoteLogKind::Data: return;
      }
    };
  }
  if (c->Notice) ev.OnNotice = c->Notice;
  if (c->Trust) {
    ev.OnCertificate = [c](const std::string& host, int port, const TCvX509Certificate& cert) {
      return CertificateAnswer(*c, host, port, cert);
    };
    ev.OnHostKey = [c](const std::string& host, int port, const TCvSSHKey& key) {
      return HostKeyAnswer(*c, host, port, key);
    };
  }
  if (c->LatePassword) {
    ev.OnPassword = [c](const std::string& prompt, bool ask) {
      // With ask false, only an answer already given is returned, and no prompt is shown.
      return ask ? c->LatePassword->Get(prompt) : c->LatePassword->Known();
    };
  }
  return qvremote::NewRemoteSession(connection.Settings, ev);
}

}  // namespace qvcli
