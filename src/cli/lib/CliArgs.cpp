/*
 * Parses the command line into TCliOptions in a single pass. Arguments starting with '-' are
 * options; everything else, and everything after "--", is positional. Long options take their
 * value after "=" or from the next argument. Short options may be bundled, and -p, -j and -i take
 * the rest of the bundle or the next argument. After the loop, the first positional is the
 * command, the second is the server URL unless a profile was given, and the rest are the command's
 * arguments, which CheckArity then counts. The parse helpers return false without a message, and
 * ParseArguments words the error.
 */
#include "cli/lib/CliArgs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "cli/lib/CliExitCodes.h"
#include "cli/lib/CliUrl.h"

namespace qvcli {

namespace {

// The only commands accepted as the first positional; CheckArity has a branch for each.
const char* const kCommands[] = {"ls", "get", "put", "mkdir", "rm", "mv", "profiles"};

bool IsCommand(const std::string& s) {
  return std::find(std::begin(kCommands), std::end(kCommands), s) != std::end(kCommands);
}

// Allows at most three digits, so stoi can neither throw nor overflow: "064" gives 64, while "0"
// and "100" fail. jobs is assigned before the range check, so a rejected value such as 100 is
// still written, and ParseArguments then fails.
bool ParseJobs(const std::string& text, int& jobs) {
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  jobs = std::stoi(text);
  return jobs >= 1 && jobs <= 64;
}

// Whether the command's argument count fits; error names what is expected.
bool CheckArity(const TCliOptions& o, std::string& error) {
  const std::size_t n = o.Args.size();
  const std::string& c = o.Command;
  bool ok = true;
  // Each branch uses the comma operator to set ok and a candidate message together; the message is
  // cleared below when the count fits. For profiles, "edit NAME" and "edit NAME URL" both pass,
  // while "add NAME" fails.
  if (c == "ls") ok = n <= 1, error = "ls takes at most one remote path";
  else if (c == "get") ok = n >= 2, error = "get needs REMOTE... LOCAL";
  else if (c == "put") ok = n >= 2, error = "put needs LOCAL... REMOTE";
  else if (c == "mkdir") ok = n >= 1, error = "mkdir needs at least one remote path";
  else if (c == "rm") ok = n >= 1, error = "rm needs at least one remote path";
  else if (c == "mv") ok = n == 2, error = "mv needs FROM TO";
  else if (c == "profiles")
    ok = n == 0 || (n == 1 && o.Args[0] == "list") || (n == 2 && (o.Args[0] == "show" || o.Args[0] == "rm")) ||
         (n == 3 && o.Args[0] == "add") || ((n == 2 || n == 3) && o.Args[0] == "edit"),
    error = "profiles takes \"list\", \"show NAME\", \"add NAME URL\", \"edit NAME [URL]\" or \"rm NAME\"";
  if (ok) error.clear();
  return ok;
}

}  // namespace

// Accepts exactly these four lowercase names; any other text leaves mode unchanged and returns
// false.
bool ParseConflictMode(const std::string& text, TKvFileTransferMode& mode) {
  if (text == "overwrite") mode = ftmOverwrite;
  else if (text == "skip") mode = ftmSkip;
  else if (text == "different-size") mode = ftmOverwriteIfDiffSize;
  else if (text == "resume") mode = ftmResume;
  else return false;
  return true;
}

const char* ConflictModeName(TKvFileTransferMode mode) {
  switch (mode) {
    case ftmOverwrite: return "overwrite";
    case ftmSkip: return "skip";
    case ftmOverwriteIfDiffSize: return "different-size";
    case ftmResume: return "resume";
    // Enum values with no command-line name show as "?".
    default: return "?";
  }
}

bool ParseRate(const std::string& text, std::int64_t& bytesPerSecond) {
  if (text.empty()) return false;
  std::size_t used = 0;
  double value = 0;
  // Requiring a leading digit rejects "-5", ".5" and " 5" before stod, which would itself accept a
  // sign or leading spaces.
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  try {
    value = std::stod(text, &used);
  } catch (...) {
    return false;
  }
  // Whatever stod left unread must be a single k, M or G in either case, or nothing: "1.5k" gives
  // 1536 and "2M" gives 2097152, while "500kb" fails.
  const std::string suffix = text.substr(used);
  double factor = 1;
  if (suffix == "k" || suffix == "K") factor = 1024.0;
  else if (suffix == "m" || suffix == "M") factor = 1024.0 * 1024;
  else if (suffix == "g" || suffix == "G") factor = 1024.0 * 1024 * 1024;
  else if (!suffix.empty()) return false;
  const double bytes = std::floor(value * factor);
  // The floor step turns "0.5" into 0, which this check rejects; the negated comparison also
  // rejects NaN.
  if (!(bytes >= 1) || bytes > 2147483647.0) return false;  // the sockets count in int
  bytesPerSecond = static_cast<std::int64_t>(bytes);
  return true;
}

bool ParseArguments(const std::vector<std::string>& argv, TCliOptions& o, std::string& error) {
  // o is reset first, so nothing from an earlier call carries over.
  o = TCliOptions{};
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // A lone "-" and anything not starting with '-' are positional, so options may appear between
    // positionals, as in "get -r URL a b".
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    // A value either after "=" or as the next argument.
    auto value = [&](const std::string& name, std::string& out) -> bool {
      const std::size_t eq = a.find('=');
      if (a.starts_with("--") && eq != std::string::npos) {
        out = a.substr(eq + 1);
        return true;
      }
      if (i + 1 >= argv.size()) {
        error = name + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    // The name stops at '=', so a flag such as "--json=x" still matches as --json and the text
    // after '=' is ignored.
    const std::string name = a.starts_with("--") ? a.substr(0, a.find('=')) : a;
    std::string v;
    // After "--", arguments that start with '-', such as a remote file named "-r", are taken as
    // positionals.
    if (a == "--") optionsEnded = true;
    else if (name == "--help") o.Help = true;
    else if (name == "--version") o.Version = true;
    else if (name == "--json") o.Json = true;
    else if (name == "--long") o.Long = true;
    else if (name == "--recursive") o.Recursive = true;
    else if (name == "--verbose") o.Verbose = true;
    else if (name == "--accept-new") o.AcceptNew = true;
    else if (name == "--save-trust") o.SaveTrust = true;
    else if (name == "--implicit") o.Implicit = true;
    else if (name == "--password-insecure") o.PasswordInsecure = true;
    else if (name == "--active") o.Active = true;
    else if (name == "--sftp-compatible") o.SftpCompatible = true;
    else if (name == "--no-agent") o.NoAgent = true;
    else if (name == "--no-known-hosts") o.NoKnownHosts = true;
    else if (name == "--compress") o.Compress = true;
    else if (name == "--password") o.SetPassword = true;
    else if (name == "--identity") {
      // Repeatable: each --identity or -i appends one key file, in order.
      if (!value(name, v)) return false;
      o.Identities.push_back(v);
    } else if (name == "--profile") {
      if (!value(name, o.Profile)) return false;
    } else if (name == "--jobs") {
      if (!value(name, v)) return false;
      if (!ParseJobs(v, o.Jobs)) return error = "--jobs takes a number from 1 to 64", false;
    } else if (name == "--if-exists") {
      if (!value(name, v)) return false;
      if (!ParseConflictMode(v, o.IfExists))
        return error = "--if-exists takes overwrite, skip, different-size or resume", false;
    } else if (name == "--timeout") {
      if (!value(name, v)) return false;
      char* end = nullptr;
      // The end-pointer check rejects trailing text such as "10s", and the range check rejects 0,
      // negative values and anything over 3600.
      const long secs = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || secs < 1 || secs > 3600)
        return error = "--timeout takes a number of seconds from 1 to 3600", false;
      o.TimeoutSeconds = static_cast<int>(secs);
    } else if (name == "--limit-rate") {
      if (!value(name, v)) return false;
      if (!ParseRate(v, o.LimitRate)) return error = "--limit-rate takes a rate such as 500k or 2M", false;
    } else if (a.starts_with("--")) {
      return error = "unknown option " + name, false;
    } else {
      // Short options, bundled; -p and -j take the rest or the next argument.
      for (std::size_t k = 1; k < a.size(); ++k) {
        const char c = a[k];
        if (c == 'r') o.Recursive = true;
        else if (c == 'l') o.Long = true;
        else if (c == 'v') o.Verbose = true;
        else if (c == 'h') o.Help = true;
        else if (c == 'C') o.Compress = true;
        else if (c == 'p' || c == 'j' || c == 'i') {
          std::string arg = a.substr(k + 1);
          if (arg.empty()) {
            if (i + 1 >= argv.size()) return error = std::string("-") + c + " needs a value", false;
            arg = argv[++i];
          }
          if (c == 'p') o.Profile = arg;
          else if (c == 'i') o.Identities.push_back(arg);
          else if (!ParseJobs(arg, o.Jobs)) return error = "-j takes a number from 1 to 64", false;
          break;
        } else {
          return error = std::string("unknown option -") + c, false;
        }
      }
    }
  }
  // Help and version succeed before any command checks, so a command line with only --help is
  // accepted.
  if (o.Help || o.Version) return true;
  if (positional.empty()) return error = "no command given (try qvt --help)", false;
  o.Command = positional[0];
  if (!IsCommand(o.Command)) return error = "unknown command " + o.Command + " (try qvt --help)", false;
  std::size_t next = 1;
  if (o.Command != "profiles") {
    // Without -p, the second positional must look like a URL. With -p it becomes the first
    // argument instead, so "ls -p work /docs" gives Args ["/docs"].
    if (o.Profile.empty()) {
      if (positional.size() < 2 || !LooksLikeUrl(positional[1]))
        return error = o.Command + " needs a server URL or -p PROFILE", false;
      o.Target = positional[1];
      next = 2;
    }
  } else if (!o.Profile.empty()) {
    return error = "-p does not apply to profiles", false;
  } else if (o.Identities.size() > 1) {
    return error = "a profile holds one key file (-i)", false;
  }
  o.Args.assign(positional.begin() + static_cast<std::ptrdiff_t>(next), positional.end());
  // This is checked after everything else parses, so --save-trust fails on its own even when the
  // rest of the command line is valid.
  if (o.SaveTrust && !o.AcceptNew) return error = "--save-trust needs --accept-new", false;
  return CheckArity(o, error);
}

std::string UsageText() {
  std::string s =
      "Usage: qvt [options] COMMAND (URL | -p PROFILE) [ARGS...]\n"
      "       qvt profiles [list | show NAME | add NAME URL | edit NAME [URL] | rm NAME]\n"
      "\n"
      "Targets:\n"
      "  ftp://[user@]host[:port][/dir]     plain FTP\n"
      "  ftps://[user@]host[:port][/dir]    FTPS, explicit TLS; implicit with --implicit or port 990\n"
      "  sftp://[user@]host[:port][/dir]    SFTP\n"
      "  -p, --profile NAME                 a saved profile (the GUI's Profiles folder)\n"
      "  Relative remote paths start at the URL's folder (or the profile's initial folder).\n"
      "\n"
      "Commands:\n"
      "  ls [PATH]                 list a remote folder (-l long, --json)\n"
      "  get REMOTE... LOCAL       download files (-r folders) into LOCAL\n"
      "  put LOCAL... REMOTE       upload files (-r folders) into REMOTE\n"
      "  mkdir PATH...             create remote folders\n"
      "  rm PATH...                remove remote files (-r folders with their contents)\n"
      "  mv FROM TO                rename or move a remote entry\n"
      "  profiles [list]           list saved profiles\n"
      "  profiles show NAME        show a profile (passwords are never shown)\n"
      "  profiles add NAME URL     save a profile (password prompted; -i KEY, -C)\n"
      "  profiles edit NAME [URL]  change a profile's address, key (-i), -C, --password\n"
      "  profiles rm NAME          delete a profile\n"
      "\n"
      "Options:\n"
      "  -r, --recursive           get/put/rm whole folders\n"
      "  -l, --long                long listing (type, size, date, name)\n"
      "      --json                listing as JSON\n"
      "      --if-exists MODE      overwrite (default), skip, different-size, resume\n"
      "  -j, --jobs N              parallel transfers over N connections (1-64)\n"
      "      --limit-rate RATE     total speed limit, bytes/s with k, M, G suffixes\n"
      "      --timeout SECONDS     give a connection up after this long without an answer (60)\n"
      "      --sftp-compatible     SFTP transfers with the fixed block table, for servers that\n"
      "                            misbehave with the fast pipeline\n"
      "      --accept-new          trust an unknown server key or certificate for this run\n"
      "      --save-trust          with --accept-new: keep it for later runs and the GUI\n"
      "      --implicit            implicit TLS for ftps://\n"
      "      --active              FTP active mode (default passive)\n"
      "  -i, --identity FILE       SSH private key (OpenSSH, PEM, PKCS #8, PuTTY); repeatable\n"
      "      --no-agent            do not use the SSH agent ($SSH_AUTH_SOCK)\n"
      "      --no-known-hosts      do not trust keys listed in ~/.ssh/known_hosts\n"
      "  -C, --compress            ask the server for compression\n"
      "  -v, --verbose             session log on stderr (passwords masked)\n"
      "      --password-insecure   allow a password in the URL (visible to other users!)\n"
      "  -h, --help                this text\n"
      "      --version             program version\n"
      "\n"
      "Passwords: the URL's (only with --password-insecure), else $QVT_PASSWORD, else the profile's,\n"
      "else a prompt on the terminal without echo. SFTP logins try the -i keys, then the agent's\n"
      "keys; with keys and no password known, the password is asked for only when the server\n"
      "refuses the keys. Key pass phrases come from $QVT_KEY_PASSPHRASE or a prompt.\n"
      "\n"
      "Server trust: keys and certificates are checked against the GUI's SFTPSrvCerts and\n"
      "FTPSSrvCerts folders. An unknown one stops with its fingerprints unless --accept-new;\n"
      "a changed one for a known server always stops. SSH host keys listed for the host in\n"
      "~/.ssh/known_hosts are trusted as well; a different key there, or an @revoked one, stops.\n"
      "\n";
  // The exit-code section from ExitCodeHelp always ends the help text.
  s += ExitCodeHelp();
  return s;
}

}  // namespace qvcli
