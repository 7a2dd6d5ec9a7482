/*
 * Shared helpers for the SFTP tests: reading and writing files, seeded random data, temporary
 * folders, password login settings, and two gtest fixtures over the server program run on pipes.
 * Each fixture makes a temporary folder, starts a TSftpPipeChannel serving it, attaches the
 * channel to its engine or client and opens. Teardown detaches or closes the engine before
 * destroying the channel, then removes the folder.
 */
#include "support/SftpTestSupport.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

const char* const kSftpServerProgram = "/usr/lib/openssh/sftp-server";
const char* const kSftpPipeSoftwareName = "OpenSSH_9.2p1 Debian-2";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened leaves the stream failed, so the result is empty.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Only the low byte of each 32-bit output is kept; mt19937 is fully specified, so a seed gives
  // the same bytes on every platform.
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

void Put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

fs::path MakeTempFolder(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "XXXXXX";
  // mkdtemp replaces XXXXXX in the buffer itself, so a writable buffer is needed; failure yields
  // an empty path.
  if (!mkdtemp(tmpl.data())) return {};
  // canonical resolves any symbolic links in the temporary path.
  return fs::canonical(tmpl);
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  if (!Path.empty()) fs::remove_all(Path, ec);
}

void ConfigurePasswordLogin(TCvSimpleSFTPClient& c, const std::string& address, int port, const std::string& user,
                            const std::string& password) {
  c.SetAddress(address);
  c.SetPort(port);
  c.Username = user;
  c.Password = password;
  c.AuthenticationTypes = 4 | 16;
  c.OnKeyValidate = [](const TCvSSHKey&, bool& validate) { validate = true; };
  c.OnAuthenticationKeyboard = [password](const std::vector<std::string>& prompts, const std::vector<bool>&,
                                          std::vector<std::string>& responses) {
    // Every prompt gets the password, however many prompts there are.
    responses.assign(prompts.size(), password);
  };
}

void TSftpPipeClientTest::SetUp() {
  // A missing server program skips the test rather than failing it.
  if (access(kSftpServerProgram, X_OK) != 0) GTEST_SKIP() << kSftpServerProgram << " is not installed";
  Root = MakeTempFolder("qv_sftp_client_");
  ASSERT_FALSE(Root.empty());
  R = Root / "remote";
  L = Root / "local";
  fs::create_directories(R);
  fs::create_directories(L);
  Connect({});
}

void TSftpPipeClientTest::TearDown() {
  // The client holds a plain pointer to the channel, so it is closed before the channel goes.
  if (Channel) Sftp.Close(true);
  Channel.reset();
  if (!Root.empty()) fs::remove_all(Root);
}

void TSftpPipeClientTest::Connect(const std::vector<std::string>& args) {
  // Replacing Channel destroys the previous one, whose destructor closes and reaps the old server.
  if (Channel) Sftp.Close(true);
  Channel = std::make_unique<TSftpPipeChannel>(kSftpServerProgram, args, R.string(), kSftpPipeSoftwareName);
  ASSERT_TRUE(Channel->Start());
  Sftp.SetChannel(Channel.get());
  Sftp.Open();
}

void TSftpPipeEngineTest::StartEngine(const std::vector<std::string>& serverArgs) {
  if (access(kSftpServerProgram, X_OK) != 0) GTEST_SKIP() << kSftpServerProgram << " is not installed";
  Dir = MakeTempFolder("qv_sftp_engine_");
  ASSERT_FALSE(Dir.empty());
  Channel = std::make_unique<TSftpPipeChannel>(kSftpServerProgram, serverArgs, Dir.string(), kSftpPipeSoftwareName);
  // Unlike the client fixture, the channel is attached before Start, so the ChannelOpened that
  // Start sends reaches the engine.
  Sftp.SynchronousMode = true;
  // The owner's loop pumps the channel, as the client component's pump step does.
  Sftp.MessageLoop = [this] { return Channel->Pump(); };
  Sftp.SetChannel(Channel.get());
  ASSERT_TRUE(Channel->Start());
  Sftp.OpenSync();
}

void TSftpPipeEngineTest::TearDown() {
  // The engine is detached before the channel it points to is destroyed.
  Sftp.SetChannel(nullptr);
  Channel.reset();
  if (!Dir.empty()) {
    // A test may have taken the owner's rights away from the folder.
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(Dir);
  }
}
