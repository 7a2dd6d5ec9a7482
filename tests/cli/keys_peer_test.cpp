// qvt logs in with private keys of every format the transport reads, made at test time by
// ssh-keygen, openssl and puttygen, against OpenSSH's sshd with password and keyboard-interactive
// logins off and "ssh-rsa" (SHA-1) signatures refused: through -i with $QVT_KEY_PASSPHRASE, and
// through a profile whose key password is stored as the profile editor stores it. sshd's own log
// names the key it accepted. Also: a wrong or missing pass phrase, profiles add/edit/rm, and -C.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Peers.h"
#include "profiles/UProfiles.h"
#include "support/KeysOnlySshd.h"
#include "support/QvtData.h"
#include "support/QvtProcess.h"

namespace fs = std::filesystem;
using namespace qvpeers;

namespace {

constexpr const char* kPass = "key pass phrase 1";

// One private key file and the public line of the key inside it.
struct TKeyVariant {
  std::string Name;         // "ecdsa-384 PEM encrypted"
  std::string Path;         // private key file
  std::string Pass;         // "" = not encrypted
  std::string PublicLine;   // "type base64 comment" made without our code
  std::string Fingerprint;  // "SHA256:..." as ssh-keygen prints it
};

std::size_t Count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

class KeysPeer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(QvtPath().empty()) << "QV_BINARY_DIR is not set (run through ctest)";
    for (const char* tool : {"/usr/bin/ssh-keygen", "/usr/bin/puttygen", "/usr/bin/openssl"})
      if (FindExecutable({tool}).empty()) GTEST_SKIP() << tool << " is not installed";
    root = FreshTestFolder("qvt-keys");
    keys = root / "keys";
    fs::create_directories(root / "home");
    fs::create_directories(keys);
    WriteFileBytes(keys / "passfile", kPass);
  }
  void TearDown() override { fs::remove_all(root); }

  QvtResult Qvt(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env.emplace("XDG_DATA_HOME", (root / "xdg").string());
    env.emplace("HOME", (root / "home").string());
    env.emplace("SSH_AUTH_SOCK", "");
    env.emplace("QVT_PASSWORD", "");
    env.emplace("QVT_KEY_PASSPHRASE", "");
    return RunQvt(args, env);
  }
  static CommandResult Run(const std::vector<std::string>& argv) {
    return RunCommand(argv, "", std::chrono::seconds(60));
  }
  static std::string FingerprintOf(const std::string& publicLine, const fs::path& scratch) {
    WriteFileBytes(scratch, publicLine + "\n");
    CommandResult r = Run({"/usr/bin/ssh-keygen", "-l", "-f", scratch.string()});
    const std::size_t a = r.output.find("SHA256:");
    return a == std::string::npos ? std::string() : r.output.substr(a, r.output.find(' ', a) - a);
  }
  // Copies base to a new file and rewrites it with ssh-keygen -p in format (OpenSSH when empty).
  TKeyVariant Convert(const TKeyVariant& base, const std::string& label, const std::string& format,
                      const std::string& pass) {
    TKeyVariant v = base;
    v.Name = base.Name + " " + label;
    v.Path = (keys / (base.Name + "-" + label)).string();
    std::replace(v.Path.begin(), v.Path.end(), ' ', '_');
    fs::copy_file(base.Path, v.Path, fs::copy_options::overwrite_existing);
    std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-p", "-a", "4", "-P", "", "-N", pass, "-f", v.Path};
    if (!format.empty()) argv.insert(argv.end() - 2, {"-m", format});
    CommandResult r = Run(argv);
    EXPECT_EQ(r.exitCode, 0) << v.Name << ": " << r.output;
    v.Pass = pass;
    return v;
  }
  TKeyVariant Putty(const TKeyVariant& base, int version, bool encrypted) {
    TKeyVariant v = base;
    v.Name = base.Name + " PPK v" + std::to_string(version) + (encrypted ? " encrypted" : " plain");
    v.Path = (keys / (base.Name + "-v" + std::to_string(version) + (encrypted ? "-enc" : "") + ".ppk")).string();
    std::replace(v.Path.begin(), v.Path.end(), ' ', '_');
    std::vector<std::string> argv = {"/usr/bin/puttygen",
                                     base.Path,
                                     "-O",
                                     "private",
                                     "-o",
                                     v.Path,
                                     "--ppk-param",
                                     "version=" + std::to_string(version)};
    if (encrypted) argv.insert(argv.end(), {"--new-passphrase", (keys / "passfile").string()});
    CommandResult r = Run(argv);
    EXPECT_EQ(r.exitCode, 0) << v.Name << ": " << r.output;
    v.Pass = encrypted ? kPass : "";
    return v;
  }
  // A fresh plain OpenSSH key of ssh-keygen type and bits.
  TKeyVariant Generate(const std::string& name, const std::string& type, const std::string& bits) {
    TKeyVariant v;
    v.Name = name;
    v.Path = (keys / name).string();
    std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", name, "-f", v.Path};
    if (!bits.empty()) argv.insert(argv.end() - 2, {"-b", bits});
    CommandResult r = Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    v.PublicLine = ReadFileBytes(v.Path + ".pub");
    while (!v.PublicLine.empty() && v.PublicLine.back() == '\n') v.PublicLine.pop_back();
    v.Fingerprint = FingerprintOf(v.PublicLine, keys / (name + ".fp"));
    return v;
  }
  // ed25519 in PKCS #8 (ssh-keygen writes ed25519 only in its own form): made by openssl, the
  // public line assembled from openssl's DER public key.
  std::vector<TKeyVariant> Ed25519Pkcs8() {
    TKeyVariant plain;
    plain.Name = "ed25519 PKCS8 plain";
    plain.Path = (keys / "ed25519-pkcs8.pem").string();
    CommandResult r = Run({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", plain.Path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string der = (keys / "ed25519-pub.der").string();
    r = Run({"/usr/bin/openssl", "pkey", "-in", plain.Path, "-pubout", "-outform", "DER", "-out", der});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string pub = ReadFileBytes(der);
    std::string blob = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + pub.substr(pub.size() - 32);
    const std::string b64 = (keys / "blob").string();
    WriteFileBytes(b64, blob);
    r = Run({"/usr/bin/openssl", "base64", "-A", "-in", b64});
    plain.PublicLine = "ssh-ed25519 " + r.output + " ed25519-pkcs8";
    plain.Fingerprint = FingerprintOf(plain.PublicLine, keys / "ed25519-pkcs8.fp");
    TKeyVariant enc = plain;
    enc.Name = "ed25519 PKCS8 encrypted";
    enc.Path = (keys / "ed25519-pkcs8-enc.pem").string();
    enc.Pass = kPass;
    r = Run({"/usr/bin/openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", plain.Path, "-out", enc.Path,
             "-passout", std::string("pass:") + kPass});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return {plain, enc};
  }

  void WriteProfile(const std::string& name, const SshdPeer& peer, const TKeyVariant& key) {
    TServerProfile p;
    p.SetName(QString::fromStdString(name));
    p.SetProtocol(3);
    p.SetServerAddr("127.0.0.1");
    p.SetServerPort(peer.port());
    p.SetUsername(QString::fromStdString(peer.user()));
    p.SetRoot(QString::fromStdString(peer.rootDir()));
    p.SetCertificate(QString::fromStdString(key.Path));
    p.WriteCertPass(QString::fromStdString(key.Pass));
    const fs::path folder = root / "xdg" / "quillvane" / "Transfer" / "Profiles";
    fs::create_directories(folder);
    p.SaveToFile(QString::fromStdString((folder / (name + ".qtprof")).string()));
  }

  std::string Url(const SshdPeer& peer) const {
    return "sftp://" + peer.user() + "@127.0.0.1:" + std::to_string(peer.port()) + peer.rootDir();
  }

  fs::path root;
  fs::path keys;
};

TEST_F(KeysPeer, EveryKeyFormatLogsInThroughOptionAndProfile) {
  SshdPeer peer(KeysOnlySshd());
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();

  std::vector<TKeyVariant> table;
  struct TType {
    std::string Name, Type, Bits;
    bool Pem;  // ssh-keygen writes PEM and PKCS #8 for this type
  };
  for (const TType& t : {TType{"ed25519", "ed25519", "", false}, TType{"ecdsa-256", "ecdsa", "256", true},
                         TType{"ecdsa-384", "ecdsa", "384", true}, TType{"ecdsa-521", "ecdsa", "521", true},
                         TType{"rsa-3072", "rsa", "3072", true}}) {
    const TKeyVariant base = Generate(t.Name, t.Type, t.Bits);
    TKeyVariant plain = base;
    plain.Name += " OpenSSH plain";
    table.push_back(plain);
    table.push_back(Convert(base, "OpenSSH encrypted", "", kPass));
    if (t.Pem)
      for (const char* f : {"PEM", "PKCS8"}) {
        table.push_back(Convert(base, std::string(f) + " plain", f, ""));
        table.push_back(Convert(base, std::string(f) + " encrypted", f, kPass));
      }
    for (int version : {2, 3})
      for (bool enc : {false, true}) table.push_back(Putty(base, version, enc));
  }
  for (const TKeyVariant& v : Ed25519Pkcs8()) table.push_back(v);
  ASSERT_FALSE(HasFailure());
  for (const TKeyVariant& v : table) {
    ASSERT_FALSE(v.Fingerprint.empty()) << v.Name;
    peer.authorizeKey(v.PublicLine);
  }

  int n = 0;
  for (const TKeyVariant& v : table) {
    SCOPED_TRACE(v.Name);
    // The file's first line tells which form it is in (a wrong conversion would test nothing new).
    const std::string head = ReadFileBytes(v.Path).substr(0, 60);
    if (v.Name.find("PPK") != std::string::npos)
      EXPECT_TRUE(
          head.starts_with("PuTTY-User-Key-File-" + std::string(v.Name.find("v3") != std::string::npos ? "3" : "2")));
    else if (v.Name.find("PKCS8 encrypted") != std::string::npos)
      EXPECT_TRUE(head.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY"));
    else if (v.Name.find("PKCS8") != std::string::npos) EXPECT_TRUE(head.starts_with("-----BEGIN PRIVATE KEY"));
    else if (v.Name.find("PEM") != std::string::npos)
      EXPECT_TRUE(head.starts_with("-----BEGIN EC PRIVATE KEY") || head.starts_with("-----BEGIN RSA PRIVATE KEY"));
    else EXPECT_TRUE(head.starts_with("-----BEGIN OPENSSH PRIVATE KEY"));

    std::size_t before = Count(ReadFileBytes(peer.logPath()), v.Fingerprint);
    QvtResult r = Qvt({"ls", "--accept-new", "--no-agent", "-i", v.Path, Url(peer)}, {{"QVT_KEY_PASSPHRASE", v.Pass}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string log = ReadFileBytes(peer.logPath());
    EXPECT_GT(Count(log, "Accepted publickey"), 0u);
    EXPECT_GT(Count(log, v.Fingerprint), before) << "sshd did not accept " << v.Fingerprint;

    // The same key through a profile, its pass phrase from the profile only.
    const std::string profile = "keys " + std::to_string(++n);
    WriteProfile(profile, peer, v);
    before = Count(log, v.Fingerprint);
    r = Qvt({"ls", "--accept-new", "--no-agent", "-p", profile});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(Count(ReadFileBytes(peer.logPath()), v.Fingerprint), before)
        << "profile: sshd did not accept " << v.Fingerprint;
  }
  // No attempt was made with an "ssh-rsa" signature, which this sshd refuses.
  EXPECT_EQ(Count(ReadFileBytes(peer.logPath()), "ssh-rsa not in"), 0u);
}

TEST_F(KeysPeer, PassPhraseProblemsAndKeysWithoutPassword) {
  SshdPeer peer(KeysOnlySshd());
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const TKeyVariant base = Generate("ed", "ed25519", "");
  const TKeyVariant enc = Convert(base, "enc", "", kPass);
  const TKeyVariant stranger = Generate("stranger", "ed25519", "");
  peer.authorizeKey(base.PublicLine);

  // Encrypted, no pass phrase and no terminal: a usage error naming the way out.
  QvtResult r = Qvt({"ls", "--accept-new", "-i", enc.Path, Url(peer)});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("QVT_KEY_PASSPHRASE"), std::string::npos) << r.err;
  r = Qvt({"ls", "--accept-new", "-i", enc.Path, Url(peer)}, {{"QVT_KEY_PASSPHRASE", "not the one"}});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("wrong passphrase"), std::string::npos) << r.err;
  r = Qvt({"ls", "--accept-new", "-i", (keys / "missing").string(), Url(peer)});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
  // A key the server does not know, and no password: refused (4) in words, nothing prompted.
  r = Qvt({"ls", "--accept-new", "-i", stranger.Path, Url(peer)});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("No more authentication methods available (114)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("only keys were tried"), std::string::npos) << r.err;
  // Several -i: the unknown one first, then the right one, as OpenSSH tries them.
  r = Qvt({"ls", "--accept-new", "-i", stranger.Path, "-i", enc.Path, Url(peer)}, {{"QVT_KEY_PASSPHRASE", kPass}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A profile whose key cannot be loaded: the tab goes on without it, and so does qvt, saying so.
  WriteProfile("badkey", peer, TKeyVariant{"", (keys / "missing").string(), "", "", ""});
  r = Qvt({"ls", "--accept-new", "-p", "badkey"});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("the profile's key is not used"), std::string::npos) << r.err;
}

// qvt on a terminal of its own (a pseudo-terminal): the pass phrase is typed after the prompt
// appears. Returns the exit code and everything the terminal showed.
int RunOnTerminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const std::string& prompt, const std::string& typed, std::string& shown) {
  const std::string path = QvtPath();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const auto& [k, v] : env) v.empty() ? unsetenv(k.c_str()) : setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    shown.append(buf, static_cast<std::size_t>(n));
    if (!answered && shown.find(prompt) != std::string::npos) {
      answered = true;
      // The prompt is written before echo goes off (and that switch flushes pending input): type
      // a moment later, as a person would.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const std::string line = typed + "\n";
      if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(KeysPeer, PassPhraseAskedOnTheTerminalWithoutEcho) {
  SshdPeer peer(KeysOnlySshd());
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const TKeyVariant enc = Convert(Generate("ed", "ed25519", ""), "enc", "", kPass);
  peer.authorizeKey(enc.PublicLine);
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (root / "xdg").string()},
                                                  {"HOME", (root / "home").string()},
                                                  {"SSH_AUTH_SOCK", ""},
                                                  {"QVT_PASSWORD", ""},
                                                  {"QVT_KEY_PASSPHRASE", ""}};
  std::string shown;
  const std::string prompt = "Enter passphrase for key '" + enc.Path + "': ";
  const int code = RunOnTerminal({"ls", "--accept-new", "-i", enc.Path, Url(peer)}, env, prompt, kPass, shown);
  EXPECT_EQ(code, 0) << shown;
  EXPECT_NE(shown.find(prompt), std::string::npos) << shown;
  EXPECT_EQ(shown.find(kPass), std::string::npos) << "the pass phrase was echoed: " << shown;
  EXPECT_GT(Count(ReadFileBytes(peer.logPath()), enc.Fingerprint), 0u);
}

// Keys first; when the server refuses them, the password is asked for on the terminal, as ssh
// does, and the login goes on with it.
TEST_F(KeysPeer, PasswordAskedOnTheTerminalAfterRefusedKeys) {
  SshdOptions o;
  o.kbdInteractiveAuth = false;
  o.clientKeyTypes = {};
  SshdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  if (!peer.passwordAvailable()) GTEST_SKIP() << peer.passwordNote();
  const TKeyVariant stranger = Generate("stranger", "ed25519", "");
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (root / "xdg").string()},
                                                  {"HOME", (root / "home").string()},
                                                  {"SSH_AUTH_SOCK", ""},
                                                  {"QVT_PASSWORD", ""},
                                                  {"QVT_KEY_PASSPHRASE", ""}};
  std::string shown;
  const std::string prompt = "Password for " + peer.user() + "@127.0.0.1: ";
  const int code =
      RunOnTerminal({"ls", "--accept-new", "-i", stranger.Path, Url(peer)}, env, prompt, peer.password(), shown);
  EXPECT_EQ(code, 0) << shown;
  EXPECT_NE(shown.find(prompt), std::string::npos) << shown;
  EXPECT_EQ(shown.find(peer.password()), std::string::npos) << "the password was echoed: " << shown;
  const std::string log = ReadFileBytes(peer.logPath());
  EXPECT_NE(log.find("Failed publickey"), std::string::npos) << log;  // the key went first
  EXPECT_NE(log.find("Accepted password"), std::string::npos) << log;
}

TEST_F(KeysPeer, ProfilesAddEditRemoveWithoutTheGui) {
  SshdPeer peer(KeysOnlySshd());
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const TKeyVariant enc = Convert(Generate("ed", "ed25519", ""), "enc", "", kPass);
  peer.authorizeKey(enc.PublicLine);
  QvtResult r =
      Qvt({"profiles", "add", "office", "sftp://" + peer.user() + "@127.0.0.1:" + std::to_string(peer.port()) + "/tmp",
           "-i", enc.Path, "-C"},
          {{"QVT_PASSWORD", "stored secret"}, {"QVT_KEY_PASSPHRASE", kPass}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The file is the GUI's: loaded by the profile code, passwords scrambled, not in clear text.
  const fs::path folder = root / "xdg" / "quillvane" / "Transfer" / "Profiles";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".qtprof");
  const std::string xml = ReadFileBytes(files[0]);
  EXPECT_EQ(xml.find("stored secret"), std::string::npos);
  EXPECT_EQ(xml.find(kPass), std::string::npos);
  TServerProfile p;
  p.LoadFromFile(QString::fromStdString(files[0].string()));
  EXPECT_EQ(p.Name().toStdString(), "office");
  EXPECT_EQ(p.Protocol(), 3);
  EXPECT_EQ(p.ServerPort(), peer.port());
  EXPECT_EQ(p.ReadPassword().toStdString(), "stored secret");
  EXPECT_EQ(p.Certificate().toStdString(), enc.Path);
  EXPECT_EQ(p.ReadCertPass().toStdString(), kPass);
  EXPECT_TRUE(p.Compression());
  EXPECT_EQ(Qvt({"profiles", "add", "office", "sftp://x@127.0.0.1/"}).exitCode, 1);  // names are unique

  // edit: the folder changes, the rest stays; then the profile logs in with its stored key.
  r = Qvt({"profiles", "edit", "office", Url(peer)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  p.LoadFromFile(QString::fromStdString(files[0].string()));
  EXPECT_EQ(p.Root().toStdString(), peer.rootDir());
  EXPECT_EQ(p.ReadPassword().toStdString(), "stored secret");
  r = Qvt({"ls", "--accept-new", "--no-agent", "-p", "office"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = Qvt({"profiles", "show", "office"});
  EXPECT_NE(r.out.find(enc.Path), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("stored secret"), std::string::npos) << r.out;

  r = Qvt({"profiles", "rm", "office"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_EQ(Qvt({"profiles", "rm", "office"}).exitCode, 1);
}

TEST_F(KeysPeer, CompressionAskedForWithC) {
  SshdOptions o = KeysOnlySshd();
  o.logLevel = "DEBUG1";  // sshd logs the negotiated compression at this level
  SshdPeer peer(o);
  if (!peer.available()) GTEST_SKIP() << peer.reason();
  ASSERT_TRUE(peer.start()) << peer.reason();
  const TKeyVariant key = Generate("ed", "ed25519", "");
  peer.authorizeKey(key.PublicLine);
  QvtResult r = Qvt({"ls", "--accept-new", "--no-agent", "-i", key.Path, Url(peer)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Without -C "none" comes first and is what OpenSSH picks.
  std::string log = ReadFileBytes(peer.logPath());
  EXPECT_EQ(log.find("compression: zlib"), std::string::npos) << log;
  EXPECT_NE(log.find("compression: none"), std::string::npos) << log;
  r = Qvt({"ls", "-C", "--accept-new", "--no-agent", "-i", key.Path, Url(peer)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  log = ReadFileBytes(peer.logPath());
  EXPECT_NE(log.find("compression: zlib"), std::string::npos) << log;
}

}  // namespace
