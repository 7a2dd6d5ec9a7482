/*
 * Creates, edits and deletes profile files of the desktop program from the command line. Each verb
 * first looks the name up with FindProfileFile. add builds a new profile from the URL, an optional
 * key or certificate file and a password. edit loads the profile it found and overwrites only what
 * the options give, and rm deletes the file. ApplyKeyFile loads the file with the pass phrase it
 * is about to store, so the profile is never saved when that load fails. Every failure becomes an
 * ECliError whose kind selects the exit code.
 */
#include "cli/lib/CliProfilesCmd.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <optional>

#include <QDir>
#include <QFile>

#include "cli/lib/CliConsole.h"
#include "cli/lib/CliExitCodes.h"
#include "cli/lib/CliKeys.h"
#include "cli/lib/CliPassword.h"
#include "cli/lib/CliUrl.h"
#include "common/core/UCoreFuncs.h"
#include "profiles/UProfiles.h"
#include "transport/ssh/CvSSHKeys.h"
#include "transport/tls/CvX509Certificate.h"

namespace fs = std::filesystem;

namespace qvcli {

namespace {

QString ProfilesFolder() { return AppDataFolder() + "/Profiles"; }

// The file of the profile named name, or "" (the first in file-name order, as profiles list shows).
QString FindProfileFile(const std::string& name, TServerProfile& out) {
  // Profile files that fail to load are skipped here without a message.
  const QDir dir(ProfilesFolder());
  for (const QString& file : dir.entryList({"*.qtprof"}, QDir::Files, QDir::Name)) {
    TServerProfile p;
    try {
      p.LoadFromFile(dir.filePath(file));
    } catch (const std::exception&) {
      continue;
    }
    // The name must match exactly, case included.
    if (p.Name().toStdString() == name) {
      out = p;
      return dir.filePath(file);
    }
  }
  return {};
}

void ApplyUrl(const TCliOptions& o, const std::string& url, TServerProfile& p) {
  TCliTarget t;
  std::string error;
  if (!ParseTargetUrl(url, o.Implicit, t, error)) throw ECliError(TCliFailureKind::Usage, error);
  // A password in the URL is refused here with no way around it; the password is asked for
  // instead.
  if (t.HasPassword)
    throw ECliError(
        TCliFailureKind::Usage,
        "refusing a password in the URL: other users can read process arguments (the password is asked for)");
  p.SetProtocol(t.Protocol);
  p.SetServerAddr(QString::fromStdString(t.Host));
  p.SetServerPort(t.Port);
  p.SetUsername(QString::fromStdString(t.User));
  // An empty URL path is stored as the root "/".
  p.SetRoot(QString::fromStdString(t.Path.empty() ? "/" : t.Path));
  // A colon in the host marks an IPv6 literal, for example "::1".
  p.SetIPv6(t.Host.find(':') != std::string::npos);
  // Passive mode is set for the FTP protocols only, and it is on unless active mode was asked for.
  if (t.Protocol != kProtoSFTP) p.SetPassiveMode(!o.Active);
}

// The key or certificate file of -i, checked, with the pass phrase to store (when it needs one).
void ApplyKeyFile(const std::string& file, TServerProfile& p) {
  std::error_code ec;
  // The path is stored in absolute form, so the profile does not depend on the folder qvt ran in.
  const std::string path = fs::absolute(file, ec).string();
  std::optional<std::string> pass;
  if (p.Protocol() == kProtoSFTP) {
    // An encrypted key's pass phrase is checked and stored, as the editor's "PK/Cert Pass".
    std::string text;
    if (std::ifstream in{path, std::ios::binary}) text.assign(std::istreambuf_iterator<char>(in), {});
    bool plain = false;
    try {
      // The key counts as plain only if it loads with an empty pass phrase and has a private part;
      // any exception leaves plain false, so a pass phrase is asked for.
      plain = TCvSSHKey::FromPrivateKeyText(text, "").HasPrivate();
    } catch (const std::exception&) {
    }
    if (!plain) {
      if (const char* env = std::getenv("QVT_KEY_PASSPHRASE"); env && *env) pass = std::string(env);
      else pass = PromptPassword("Pass phrase of key '" + path + "' (stored in the profile): ");
      // An empty answer counts as no pass phrase.
      if (pass && pass->empty()) pass.reset();
    }
    // Throws a Usage error if the key cannot be used with this pass phrase, so the profile is not
    // saved.
    LoadPrivateKeyFile(path, pass);
  } else {
    TCvX509Certificate cert;
    // The certificate is loaded without a password first; only clrBadPassword leads to asking for
    // one.
    int rc = cert.LoadFromFile(path, "");
    if (rc == clrBadPassword) {
      if (const char* env = std::getenv("QVT_KEY_PASSPHRASE"); env && *env) pass = std::string(env);
      else pass = PromptPassword("Password of certificate file '" + path + "': ");
      // Without a password from the environment or a prompt, rc stays clrBadPassword and the check
      // below throws.
      rc = pass ? cert.LoadFromFile(path, *pass) : rc;
    }
    if (rc != clrOk)
      throw ECliError(TCliFailureKind::Usage,
                      "cannot use certificate file " + path + " (load result " + std::to_string(rc) + ")");
  }
  p.SetCertificate(QString::fromStdString(path));
  // An empty string is stored when there is no pass phrase, so on edit this replaces any stored
  // one.
  p.WriteCertPass(QString::fromStdString(pass.value_or("")));
}

// $QVT_PASSWORD, else a prompt; nullopt without either.
std::optional<std::string> AskPassword(const TServerProfile& p) {
  // Only the variable's presence is tested, so a QVT_PASSWORD that is set but empty stores an
  // empty password.
  if (const char* env = std::getenv("QVT_PASSWORD")) return std::string(env);
  return PromptPassword("Password for " + p.Username().toStdString() + "@" + p.ServerAddr().toStdString() +
                        " to store (Enter: none): ");
}

void Save(TServerProfile& p, const QString& file) {
  // Creates the Profiles folder if it does not exist yet, so the first profile can be saved.
  QDir().mkpath(ProfilesFolder());
  try {
    p.SaveToFile(file);
  } catch (const std::exception& e) {
    throw ECliError(TCliFailureKind::Usage, "cannot save " + file.toStdString() + ": " + e.what());
  }
}

}  // namespace

int RunProfileChange(const TCliOptions& o, TCliConsole& console) {
  try {
    const std::string& verb = o.Args[0];
    const std::string& name = o.Args[1];
    TServerProfile p;
    const QString existing = FindProfileFile(name, p);
    // rm runs before the name check below, so a profile with any stored name can still be deleted.
    if (verb == "rm") {
      if (existing.isEmpty()) throw ECliError(TCliFailureKind::Usage, "no profile named \"" + name + "\"");
      if (!QFile::remove(existing))
        throw ECliError(TCliFailureKind::Usage,
                        "cannot delete " + existing.toStdString() + ": " + QFile(existing).errorString().toStdString());
      std::cout << "Deleted profile \"" << name << "\" (" << existing.toStdString() << ")\n";
      return kExitSuccess;
    }
    if (name.empty() || name.find_first_of("\r\n\t") != std::string::npos)
      throw ECliError(TCliFailureKind::Usage, "a profile name must not be empty or hold line breaks or tabs");
    if (verb == "add") {
      if (!existing.isEmpty())
        throw ECliError(TCliFailureKind::Usage, "a profile named \"" + name + "\" exists (use profiles edit)");
      p = TServerProfile();
      p.SetName(QString::fromStdString(name));
      // A new profile starts with two workers.
      p.SetThreads(2);
      ApplyUrl(o, o.Args[2], p);
      p.SetCompression(o.Compress);
      // Only the first -i file is used.
      if (!o.Identities.empty()) ApplyKeyFile(o.Identities[0], p);
      if (const auto pass = AskPassword(p)) p.WritePassword(QString::fromStdString(*pass));
      else console.Error("no terminal and no QVT_PASSWORD: the profile is saved without a password");
      // The file is named by a new GUID, so the profile name never becomes part of a path.
      const QString file = ProfilesFolder() + "/" + QString::fromLatin1(NewGuidString()) + ".qtprof";
      Save(p, file);
      std::cout << "Saved profile \"" << name << "\" as " << file.toStdString() << "\n";
      return kExitSuccess;
    }
    // edit: only what is given changes.
    if (existing.isEmpty()) throw ECliError(TCliFailureKind::Usage, "no profile named \"" + name + "\"");
    // In edit, the URL is optional; without one, the server settings stay as they were.
    if (o.Args.size() > 2) ApplyUrl(o, o.Args[2], p);
    // In edit, -C can only turn compression on; without it, the stored value stays.
    if (o.Compress) p.SetCompression(true);
    if (!o.Identities.empty()) ApplyKeyFile(o.Identities[0], p);
    if (o.SetPassword) {
      const auto pass = AskPassword(p);
      if (!pass) throw ECliError(TCliFailureKind::Usage, "--password needs a terminal or QVT_PASSWORD");
      p.WritePassword(QString::fromStdString(*pass));
    }
    // Written back to the file it was found in, keeping its GUID name.
    Save(p, existing);
    std::cout << "Saved profile \"" << name << "\" (" << existing.toStdString() << ")\n";
    return kExitSuccess;
  } catch (const ECliError& e) {
    console.Error(e.what());
    // ExitCodeFor turns the failure kind into the exit code.
    return ExitCodeFor(e.Kind);
  }
}

}  // namespace qvcli
