/*
 * Runs one qvt command from start to finish. RunCli parses the arguments and gives the options to
 * a TRunner. Run resolves the connection (profile or URL, password, keys, rate limits), creates
 * the trust store, connects once and calls ls, get/put, mkdir, rm or mv; profile commands run
 * without connecting. Transfers are planned on that first connection into a job list and a folder
 * list, the folders are made, then up to --jobs workers claim jobs through a shared atomic index.
 * Worker 0 reuses the first connection and the others open their own. A failed item is counted and
 * gives the partial exit code; any other failure kind ends the command.
 */
#include "cli/lib/CliRun.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QString>

#include "QvVersion.h"
#include "cli/lib/CliArgs.h"
#include "cli/lib/CliConsole.h"
#include "cli/lib/CliExitCodes.h"
#include "cli/lib/CliFormat.h"
#include "cli/lib/CliKeys.h"
#include "cli/lib/CliPassword.h"
#include "cli/lib/CliProfilesCmd.h"
#include "cli/lib/CliRemote.h"
#include "cli/lib/CliTrust.h"
#include "cli/lib/CliUrl.h"
#include "common/core/UCoreFuncs.h"
#include "base/CvWalkDepth.h"
#include "profiles/UProfiles.h"
#include "remote/RemoteProtocols.h"
#include "remote/profile/RemoteProfile.h"
#include "transport/CvRemotePath.h"

namespace fs = std::filesystem;

namespace qvcli {

namespace {

// One file to move.
struct TJob {
  std::string Remote;     // path relative to the start folder, or absolute
  std::string Local;      // local path
  std::int64_t Size = 0;  // source size, for the progress total
  // When set, Size is passed to the download as the length the file must reach.
  bool Listed = false;    // a download whose Size the server just gave for this very file
  // When set, the upload skips its own existence test of the target.
  bool Absent = false;    // an upload whose target this run found missing (or made its folder)
};

// Profiles of the GUI's folder, with the file each came from.
std::vector<std::pair<QString, TServerProfile>> LoadProfiles(TCliConsole& console) {
  // Unlike the profile commands' lookup, a profile file that fails to load is reported on the
  // console.
  std::vector<std::pair<QString, TServerProfile>> out;
  const QDir dir(AppDataFolder() + "/Profiles");
  for (const QString& name : dir.entryList({"*.qtprof"}, QDir::Files, QDir::Name)) {
    TServerProfile p;
    try {
      p.LoadFromFile(dir.filePath(name));
      out.emplace_back(dir.filePath(name), p);
    } catch (const std::exception& e) {
      console.Error("skipping profile file " + name.toStdString() + ": " + e.what());
    }
  }
  return out;
}

const char* ProtocolName(int protocol) {
  const qvremote::TRemoteProtocolInfo* p = qvremote::FindProtocol(protocol);
  // A protocol number not in the table prints as "unknown".
  return p ? p->Name : "unknown";
}

int RunProfiles(const TCliOptions& o, TCliConsole& console) {
  // add, edit and rm go to RunProfileChange before any profile is loaded here.
  if (!o.Args.empty() && (o.Args[0] == "add" || o.Args[0] == "edit" || o.Args[0] == "rm"))
    return RunProfileChange(o, console);
  const auto profiles = LoadProfiles(console);
  if (o.Args.empty() || o.Args[0] == "list") {
    for (const auto& [file, p] : profiles)
      std::cout << p.Name().toStdString() << "\t" << ProfileUrl(p, false).toStdString() << "\t"
                << p.Username().toStdString() << "\n";
    return kExitSuccess;
  }
  // Any other word shows the profile named by the second argument.
  for (const auto& [file, p] : profiles) {
    if (p.Name().toStdString() != o.Args[1]) continue;
    // Only whether a password is stored; never the password or its scrambled form.
    std::cout << "Name:         " << p.Name().toStdString() << "\n"
              << "File:         " << file.toStdString() << "\n"
              << "Protocol:     " << ProtocolName(p.Protocol()) << "\n"
              << "Address:      " << p.ServerAddr().toStdString() << "\n"
              << "Port:         " << p.ServerPort() << "\n"
              << "User:         " << p.Username().toStdString() << "\n"
              << "Password:     " << (p.Password().isEmpty() ? "(none)" : "(stored)") << "\n"
              << "Key/cert:     " << (p.Certificate().isEmpty() ? "(none)" : p.Certificate().toStdString()) << "\n"
              << "Initial dir:  " << p.Root().toStdString() << "\n"
              << "Passive:      " << (p.PassiveMode() ? "yes" : "no") << "\n"
              << "Compression:  " << (p.Compression() ? "yes" : "no") << "\n"
              << "Workers:      " << p.Threads() << "\n"
              << "Upload limit: " << p.ULSpeedLimit() << " KB/s (0 = none)\n"
              << "Download limit: " << p.DLSpeedLimit() << " KB/s (0 = none)\n";
    return kExitSuccess;
  }
  console.Error("no profile named \"" + o.Args[1] + "\"");
  // No match gives a Usage exit.
  return kExitUsage;
}

// The connection settings from the URL or the profile, with the password resolved.
TCliConnection ResolveConnection(const TCliOptions& o, TCliConsole& console) {
  TCliConnection c;
  qvremote::TRemoteSettings& s = c.Settings;
  std::string error;
  std::optional<std::string> password;
  if (!o.Profile.empty()) {
    const auto profiles = LoadProfiles(console);
    const TServerProfile* found = nullptr;
    for (const auto& [file, p] : profiles)
      if (p.Name().toStdString() == o.Profile) found = &p;
    if (!found) throw ECliError(TCliFailureKind::Usage, "no profile named \"" + o.Profile + "\" (see qvt profiles)");
    // Every setting the program's tabs take from the profile, bounded the same way.
    if (!qvremote::SettingsFromProfile(*found, s, error))
      throw ECliError(TCliFailureKind::Usage, "profile \"" + o.Profile + "\" " + error);
    // A profile without a password leaves password unset, so the environment, the key login and
    // the prompt are tried below.
    if (found->Password().isEmpty()) s.Password.clear();
    else password = s.Password;
    // The command line's switches win over the profile's.
    if (o.Active) s.Passive = false;
  } else {
    qvremote::TRemoteTarget target;
    if (!ParseTargetUrl(o.Target, o.Implicit, target, error)) throw ECliError(TCliFailureKind::Usage, error);
    s = qvremote::SettingsFromTarget(target);
    s.Passive = !o.Active;
    // A URL password is used only with --password-insecure.
    if (target.HasPassword) {
      if (!o.PasswordInsecure)
        throw ECliError(TCliFailureKind::Usage,
                        "refusing a password in the URL: other users can read process arguments. Use "
                        "$QVT_PASSWORD or the prompt, or add --password-insecure");
      password = target.Password;
    }
  }
  // Seconds become milliseconds, for example 30 gives 30000; zero or less keeps the setting as it
  // was.
  if (o.TimeoutSeconds > 0) s.TimeoutMs = o.TimeoutSeconds * 1000;
  s.Tuning = o.SftpCompatible ? TKvSftpTransferTuning::sttCompatible : TKvSftpTransferTuning::sttFast;
  const qvremote::TRemoteProtocolInfo* info = qvremote::FindProtocol(s.Protocol);
  // The URL's password (when allowed) wins, then the environment, then the profile, then a prompt.
  if (!(o.Profile.empty() && password && o.PasswordInsecure)) {
    if (const char* env = std::getenv("QVT_PASSWORD")) password = std::string(env);
  }
  // With no user and no password, protocols that allow anonymous login get "anonymous@".
  if (!password && s.User.empty() && info && info->Can.AnonymousLogin) password = std::string("anonymous@");
  ResolveLoginMaterial(o, c, [&console](const std::string& w) { console.Error(w); });
  // With keys on offer a missing password is asked for only when the server refuses the keys.
  if (!password && HasKeyLogin(c)) {
    s.PasswordKnown = false;
    c.LatePassword = std::make_shared<TCliLatePassword>();
    password = std::string();
  }
  if (!password) {
    // The prompt comes last, after every other source has failed.
    password = PromptPassword("Password for " + s.User + "@" + s.Host + ": ");
    if (!password)
      throw ECliError(TCliFailureKind::Authentication,
                      "no password: set QVT_PASSWORD, store it in a profile, or run on a terminal");
  }
  s.Password = *password;
  // For example, a limit of 1000 with 4 jobs gives each connection 250; the clamp keeps the share
  // at least 1, so 3 with 4 jobs gives 1, not 0.
  if (o.LimitRate > 0) {
    // The limit holds for the whole run: each of the N connections gets its share.
    const auto share =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(o.LimitRate / o.Jobs, 1, std::numeric_limits<int>::max()));
    s.InLimit = share;
    s.OutLimit = share;
  } else if (o.Jobs > 1) {
    s.InLimit /= o.Jobs;
    s.OutLimit /= o.Jobs;
  }
  return c;
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Counters of a transfer command.
struct TTally {
  // Atomic because every worker thread adds to them.
  std::atomic<int> Done{0}, Skipped{0}, Failed{0};
};

class TRunner {
public:
  TRunner(const TCliOptions& o, TCliConsole& console) : O(o), Console(console) {}

  int Run() {
    // Profile commands need no connection, so they run before any password or connection is
    // resolved.
    if (O.Command == "profiles") return RunProfiles(O, Console);
    TCliConnection conn;
    try {
      conn = ResolveConnection(O, Console);
    } catch (const ECliError& e) {
      Console.Error(e.what());
      return ExitCodeFor(e.Kind);
    }
    const QString data = AppDataFolder();
    // One store folder for FTPS server certificates and one for SFTP host keys; --accept-new and
    // --save-trust decide what happens to unknown ones.
    Trust = std::make_unique<TCliTrustStore>((data + "/FTPSSrvCerts").toStdString(),
                                             (data + "/SFTPSrvCerts").toStdString(), O.AcceptNew, O.SaveTrust);
    conn.Trust = Trust.get();
    conn.Notice = [this](const std::string& text) { Console.Line(text); };
    // Stored after Trust and Notice are set, so each worker's copy made in Connect has the same
    // store.
    Conn = conn;
    std::unique_ptr<TCliRemote> remote;
    try {
      // The first connection fails the command before anything else runs; it is reused as worker 0
      // in transfers.
      remote = Connect(0);
    } catch (const ECliError& e) {
      Console.Error(e.what());
      return ExitCodeFor(e.Kind);
    }
    int code = kExitSuccess;
    try {
      // mv runs its action once, with the first two arguments as source and target.
      if (O.Command == "ls") code = Ls(*remote);
      else if (O.Command == "get" || O.Command == "put") code = Transfer(std::move(remote));
      else if (O.Command == "mkdir") code = Simple(*remote, [&](const std::string& p) { remote->MakeDir(p); });
      else if (O.Command == "rm") code = Simple(*remote, [&](const std::string& p) { Remove(*remote, p); });
      else if (O.Command == "mv")
        code = Simple(
            *remote, [&](const std::string&) { remote->Rename(O.Args[0], O.Args[1]); }, 1);
    } catch (const ECliError& e) {
      Console.Error(e.what());
      code = ExitCodeFor(e.Kind);
    }
    // Transfer takes ownership of the remote, so after get or put this pointer is empty and
    // Transfer closes it itself.
    if (remote) remote->Close();
    return code;
  }

private:
  std::unique_ptr<TCliRemote> Connect(int worker) {
    TCliConnection c = Conn;
    if (O.Verbose) {
      // Log lines get a worker label such as "[2] " only when more than one job is allowed.
      const std::string prefix = O.Jobs > 1 ? "[" + std::to_string(worker + 1) + "] " : "";
      c.Log = [this, prefix](const std::string& line) { Console.Line(prefix + line); };
    }
    // Only the first connection reports what it accepted; the others find it trusted.
    if (worker > 0) c.Notice = nullptr;
    auto r = NewRemote(c);
    r->Connect();
    return r;
  }

  int Ls(TCliRemote& remote) {
    const std::string path = O.Args.empty() ? "" : O.Args[0];
    std::vector<TCliEntry> entries = remote.List(path);
    std::sort(entries.begin(), entries.end(), [](const TCliEntry& a, const TCliEntry& b) {
      // Folders come first, then entries by name in byte order.
      return a.IsFolder() != b.IsFolder() ? a.IsFolder() : a.Name < b.Name;
    });
    if (O.Json) {
      std::cout << "[";
      bool first = true;
      for (const TCliEntry& e : entries) {
        std::cout << (first ? "\n" : ",\n") << "  {\"name\": " << JsonString(e.Name) << ", \"type\": \""
                  << (e.IsFolder() ? "dir"
                      : e.IsLink() ? "link"
                                   : "file")
                  << "\", \"size\": " << e.Size
                  << ", \"modified\": " << (e.Modified == 0 ? "null" : JsonString(DateText(e.Modified))) << "}";
        first = false;
      }
      std::cout << (first ? "]\n" : "\n]\n");
    } else {
      for (const TCliEntry& e : entries) {
        if (O.Long) {
          char size[32];
          // The size is right-aligned in 14 columns.
          std::snprintf(size, sizeof size, "%14lld", static_cast<long long>(e.Size));
          std::string date = DateText(e.Modified);
          // The date is padded or cut to 16 columns so the names line up.
          date.resize(16, ' ');
          std::cout << (e.IsFolder() ? 'd'
                        : e.IsLink() ? 'l'
                                     : '-')
                    << " " << size << "  " << date << "  " << TerminalSafe(e.Name) << "\n";
        } else {
          std::cout << TerminalSafe(e.Name) << (e.IsFolder() ? "/" : "") << "\n";
        }
      }
    }
    std::cout.flush();
    return kExitSuccess;
  }

  // Runs an action per argument (or once), collecting failures.
  template <class F>
  int Simple(TCliRemote&, F&& action, int count = -1) {
    int failed = 0;
    const std::size_t n = count < 0 ? O.Args.size() : static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < n; ++i) {
      try {
        action(O.Args[i]);
      } catch (const ECliError& e) {
        // A non-Operation failure, such as a lost login, goes to Run and ends the command; an
        // Operation failure is counted and the loop goes on.
        if (e.Kind != TCliFailureKind::Operation) throw;
        Console.Error(e.what());
        ++failed;
      }
    }
    // One failed argument is enough for the partial exit code.
    return failed ? kExitPartial : kExitSuccess;
  }

  // Folder levels a recursive walk descends at most (every walk's bound): a server's endless tree
  // ends with an error.
  static constexpr int kMaxWalkDepth = kCvMaxWalkDepth;

  void Remove(TCliRemote& remote, const std::string& path, int depth = 0) {
    // A symbolic link is removed itself, never walked: its target's contents are not ours to delete.
    std::string own = path;
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    // A link is deleted as a file, before any kind test could follow it.
    if (remote.IsLink(own)) return remote.RemoveFile(own);
    // A negative kind means missing, 0 a file, and anything else a folder.
    const int kind = remote.Kind(path);
    if (kind < 0) throw ECliError(TCliFailureKind::Operation, "rm " + path + ": no such file or folder");
    if (kind == 0) return remote.RemoveFile(path);
    if (!O.Recursive) throw ECliError(TCliFailureKind::Operation, "rm " + path + ": is a folder (use -r)");
    if (depth >= kMaxWalkDepth)
      throw ECliError(TCliFailureKind::Operation,
                      "rm " + path + ": folder tree deeper than " + std::to_string(kMaxWalkDepth) + " levels");
    for (const TCliEntry& e : remote.List(path)) {
      // Unsafe names are skipped here without a message or a count.
      if (!cvxfer::IsSafeEntryName(e.Name)) continue;
      const std::string child = CvResolveRemotePath(path, e.Name);
      // A folder reached through a link is deleted as a file, not descended.
      if (e.IsFolder() && !e.IsLink()) Remove(remote, child, depth + 1);
      else remote.RemoveFile(child);
    }
    // The folder itself is removed last, after its entries.
    remote.RemoveDir(path);
  }

  // Folders first (local for get, remote for put), then the file list.
  void PlanGet(TCliRemote& remote, std::vector<TJob>& jobs, std::vector<std::string>& folders, int& failed) {
    const std::string local = O.Args.back();
    // A target ending in "/" counts as a folder even if it does not exist yet.
    const bool localIsDir = fs::is_directory(local) || local.ends_with("/");
    const std::size_t sources = O.Args.size() - 1;
    // Several sources with a target that is not a folder is a Usage error, which ends the command.
    if (sources > 1 && !localIsDir) throw ECliError(TCliFailureKind::Usage, "the target " + local + " is not a folder");
    for (std::size_t i = 0; i < sources; ++i) {
      const std::string& src = O.Args[i];
      try {
        std::int64_t size = -1;
        // The size is -1 unless the same answer that gave the kind also gave it.
        const int kind = remote.KindAndSize(src, size);
        if (kind < 0) throw ECliError(TCliFailureKind::Operation, "get " + src + ": no such remote file or folder");
        // Into a folder, the source's base name is appended, for example get a/b.txt dl/ gives
        // dl/b.txt.
        const std::string target = localIsDir ? (fs::path(local) / BaseName(src)).string() : local;
        if (kind == 0) {
          // The answer that named the kind may have given the size too; else the parent's listing.
          if (size >= 0) {
            // Listed is true, because this size came for this very file.
            jobs.push_back({src, target, size, true});
            continue;
          }
          size = 0;
          // The size is taken from the parent's listing; if the name is not found it stays 0, and
          // CheckComplete then skips the file.
          for (const TCliEntry& e : remote.List(ParentOf(src)))
            if (e.Name == BaseName(src)) size = e.Size;
          // Listed is false here, so the size counts only toward progress.
          jobs.push_back({src, target, size});
          continue;
        }
        if (!O.Recursive) throw ECliError(TCliFailureKind::Operation, "get " + src + ": is a folder (use -r)");
        WalkRemote(remote, src, target, jobs, folders, failed);
      } catch (const ECliError& e) {
        if (e.Kind != TCliFailureKind::Operation) throw;
        Console.Error(e.what());
        ++failed;
      }
    }
  }

  static std::string ParentOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    // "a" gives "" (the start folder), "/a" gives "/", and "a/b/" gives "a".
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : p.substr(0, slash);
  }

  // Folders are items like files: one that cannot be listed (or lies too deep) fails on its own and
  // the walk goes on with the entries after it; each failure and each refused name counts.
  void WalkRemote(TCliRemote& remote, const std::string& folder, const std::string& local, std::vector<TJob>& jobs,
                  std::vector<std::string>& folders, int& failed, int depth = 0) {
    // Too deep is an Operation error, counted by the caller as one failed item.
    if (depth >= kMaxWalkDepth)
      throw ECliError(TCliFailureKind::Operation,
                      "get " + folder + ": folder tree deeper than " + std::to_string(kMaxWalkDepth) + " levels");
    const std::vector<TCliEntry> entries = remote.List(folder);
    // The local folder is recorded only after its listing succeeds, so a folder that cannot be
    // listed is never created locally.
    folders.push_back(local);
    for (const TCliEntry& e : entries) {
      // A server's names must not lead outside the target folder.
      if (!cvxfer::IsSafeEntryName(e.Name)) {
        Console.Error("get: skipping unsafe remote name \"" + e.Name + "\" in " + folder);
        ++failed;
        continue;
      }
      const std::string r = CvResolveRemotePath(folder, e.Name), l = (fs::path(local) / e.Name).string();
      if (!e.IsFolder()) {
        // A link's listed size is the link's own, not its target's.
        jobs.push_back({r, l, e.Size, !e.IsLink()});
        continue;
      }
      try {
        WalkRemote(remote, r, l, jobs, folders, failed, depth + 1);
      } catch (const ECliError& err) {
        // A lost connection is rethrown, so planning stops instead of failing every folder that
        // follows.
        if (err.Kind != TCliFailureKind::Operation || !remote.Connected()) throw;
        Console.Error(err.what());
        ++failed;
      }
    }
  }

  void PlanPut(TCliRemote& remote, std::vector<TJob>& jobs, std::vector<std::string>& folders, int& failed) {
    const std::string target = O.Args.back();
    const std::size_t sources = O.Args.size() - 1;
    // A target ending in "/" is taken as a folder without asking the server; otherwise Kind gives
    // -1 for missing, 0 for a file and 1 for a folder.
    const int targetKind = target.ends_with("/") ? 1 : remote.Kind(target);
    const bool remoteIsDir = targetKind == 1;
    if (sources > 1 && !remoteIsDir)
      throw ECliError(TCliFailureKind::Usage, "the target " + target + " is not a remote folder");
    for (std::size_t i = 0; i < sources; ++i) {
      const std::string& src = O.Args[i];
      std::error_code ec;
      // The name comes from the normalized source; "photos/" has an empty file name, so its
      // parent's name "photos" is used.
      const std::string dest =
          remoteIsDir
              ? CvResolveRemotePath(target, fs::path(src).lexically_normal().filename().string().empty()
                                                ? fs::path(src).lexically_normal().parent_path().filename().string()
                                                : fs::path(src).lexically_normal().filename().string())
              : target;
      if (fs::is_regular_file(src, ec)) {
        // The kind test of the target named it missing: that is the upload's existence test.
        jobs.push_back({dest, src, static_cast<std::int64_t>(fs::file_size(src, ec)), false, targetKind < 0});
      } else if (fs::is_directory(src, ec)) {
        if (!O.Recursive) {
          Console.Error("put " + src + ": is a folder (use -r)");
          ++failed;
          continue;
        }
        WalkLocal(src, dest, jobs, folders);
      } else {
        Console.Error("put " + src + ": no such local file or folder");
        ++failed;
      }
    }
  }

  void WalkLocal(const std::string& folder, const std::string& remote, std::vector<TJob>& jobs,
                 std::vector<std::string>& folders) {
    folders.push_back(remote);
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // An iteration error ends the listing at that point, without a message.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // Sorted, so the jobs come in the same order on every run.
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
      const std::string name = e.path().filename().string();
      // Entries that are neither folders nor regular files are left out.
      if (e.is_directory(ec)) WalkLocal(e.path().string(), CvResolveRemotePath(remote, name), jobs, folders);
      else if (e.is_regular_file(ec))
        jobs.push_back(
            {CvResolveRemotePath(remote, name), e.path().string(), static_cast<std::int64_t>(e.file_size(ec))});
    }
  }

  // A data connection that ends early can look like the end of the file (FTP without TLS, or TLS
  // without close_notify): a downloaded file shorter than the listing said has failed.
  static void CheckComplete(const TJob& job) {
    // A size of 0 or less gives nothing to compare with.
    if (job.Size <= 0) return;
    std::error_code ec;
    const auto have = static_cast<std::int64_t>(fs::file_size(job.Local, ec));
    // If the local size cannot be read, no check is made.
    if (!ec && have < job.Size)
      throw ECliError(TCliFailureKind::Operation, "get " + job.Remote + ": incomplete, " + std::to_string(have) +
                                                      " of " + std::to_string(job.Size) +
                                                      " bytes (the connection ended early)");
  }

  int Transfer(std::unique_ptr<TCliRemote> first) {
    const bool get = O.Command == "get";
    std::vector<TJob> jobs;
    std::vector<std::string> folders;
    int planFailed = 0;
    if (get) PlanGet(*first, jobs, folders, planFailed);
    else PlanPut(*first, jobs, folders, planFailed);
    std::set<std::string> made;  // remote folders this run made, so empty but for what it puts there
    for (const std::string& f : folders) {
      try {
        if (get) {
          std::error_code ec;
          // create_directories succeeds for a folder that already exists.
          fs::create_directories(f, ec);
          if (ec) throw ECliError(TCliFailureKind::Operation, "mkdir " + f + ": " + ec.message());
        } else if (first->EnsureFolder(f)) {
          made.insert(f);
        }
      } catch (const ECliError& e) {
        if (e.Kind != TCliFailureKind::Operation) throw;
        Console.Error(e.what());
        ++planFailed;
      }
    }
    if (!get && !made.empty()) {
      // A file bound for a folder this run made is missing there, unless two sources share its name.
      std::map<std::string, int> uses;
      // For example, two sources both named a.txt bound for a new folder give a count of 2, so
      // neither is marked Absent and both uploads test for the target.
      for (const TJob& j : jobs) ++uses[j.Remote];
      for (TJob& j : jobs)
        if (made.count(ParentOf(j.Remote)) != 0 && uses[j.Remote] == 1) j.Absent = true;
    }
    std::int64_t total = 0;
    for (const TJob& j : jobs) total += j.Size;
    const auto start = std::chrono::steady_clock::now();
    // The total comes from the planned sizes, before any byte moves.
    Console.BeginTransfers(total, static_cast<int>(jobs.size()));
    TTally tally;
    std::atomic<std::size_t> next{0};
    std::mutex firstLock;
    auto work = [&](TCliRemote* remote, int worker) {
      std::unique_ptr<TCliRemote> own;
      try {
        if (!remote) {
          own = Connect(worker);
          remote = own.get();
        }
      } catch (const ECliError& e) {
        Console.Error("worker " + std::to_string(worker + 1) + ": " + e.what());
        return;
      }
      // fetch_add gives each index to exactly one worker, so no job runs twice.
      for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
        const TJob& job = jobs[i];
        std::int64_t moved = 0;
        // The handler is replaced for each job, so moved counts only the current file.
        remote->Events().OnBytes = [&](std::int64_t n) {
          moved += n;
          Console.AddBytes(n);
        };
        try {
          // One reconnect per item: if it fails, the item fails and the next item tries again.
          if (!remote->Connected()) {
            // A dropped connection: one new attempt before giving up the item.
            remote->Close();
            remote->Connect();
          }
          const TCliTransferResult r =
              get ? remote->Download(job.Remote, job.Local, O.IfExists, job.Listed ? job.Size : -1)
                  : remote->Upload(job.Local, job.Remote, O.IfExists, job.Absent);
          // Only a download that reports Done is checked against its listed size.
          if (get && r == TCliTransferResult::Done) CheckComplete(job);
          (r == TCliTransferResult::Skipped ? tally.Skipped : tally.Done)++;
          if (O.Verbose)
            Console.Line((r == TCliTransferResult::Skipped ? "skipped " : "done ") + (get ? job.Remote : job.Local));
          // Count the file as complete in the total even when resumed or skipped.
          if (job.Size > moved) Console.AddBytes(job.Size - moved);
          // Skipped files add no bytes; a failed item still adds what it moved before failing.
          if (r == TCliTransferResult::Done) Bytes += moved;
        } catch (const ECliError& e) {
          Console.Error(e.what());
          Bytes += moved;
          ++tally.Failed;
        }
        // Called for every claimed item, failed ones included, so the file count reaches the
        // total.
        Console.FileDone();
      }
      // Only a connection this worker opened is closed here; the first one is closed by Transfer.
      if (own) own->Close();
    };
    // For example, --jobs 4 with 2 jobs gives 2 workers, and 0 jobs gives 1 worker that claims
    // nothing.
    const int workers = std::max(1, std::min<int>(O.Jobs, static_cast<int>(jobs.size())));
    std::vector<std::thread> threads;
    // Workers from 1 up get nullptr and each opens its own connection; one that cannot connect
    // returns and leaves its share to the others.
    for (int w = 1; w < workers; ++w) threads.emplace_back(work, nullptr, w);
    // Worker 0 runs on this thread with the first connection.
    work(first.get(), 0);
    for (std::thread& t : threads) t.join();
    // Items no worker could take (every connection was lost).
    const std::size_t taken = std::min(next.load(), jobs.size());
    // Each worker's final fetch_add goes past the end, so next can exceed the job count; for
    // example, 3 jobs and 2 workers end with next at 5, and taken is 3.
    tally.Failed += static_cast<int>(jobs.size() - taken);
    Console.EndTransfers();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int failed = tally.Failed + planFailed;
    // The summary goes to standard output, with planning failures included in the count.
    std::cout << SummaryLine(tally.Done, tally.Skipped, failed, Bytes.load(), secs) << "\n";
    std::cout.flush();
    first->Close();
    return failed ? kExitPartial : kExitSuccess;
  }

  const TCliOptions& O;
  TCliConsole& Console;
  TCliConnection Conn;
  std::unique_ptr<TCliTrustStore> Trust;
  // Summed across all workers.
  std::atomic<std::int64_t> Bytes{0};
};

}  // namespace

int RunCli(const std::vector<std::string>& argv) {
  TCliOptions o;
  std::string error;
  // The console is told whether standard error is a terminal.
  TCliConsole console(isatty(STDERR_FILENO) == 1);
  if (!ParseArguments(argv, o, error)) {
    console.Error(error);
    // The hint goes to standard error, after the parse error itself.
    std::cerr << "Try 'qvt --help'.\n";
    return kExitUsage;
  }
  if (o.Help) {
    // Help and version are answered before any profile or connection is touched.
    std::cout << UsageText();
    return kExitSuccess;
  }
  if (o.Version) {
    std::cout << "qvt " << QV_VERSION_TEXT << "\n";
    return kExitSuccess;
  }
  TRunner runner(o, console);
  return runner.Run();
}

}  // namespace qvcli
