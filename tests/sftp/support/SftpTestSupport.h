#pragma once
// What the SFTP tests share: file contents on disk, random data, the password login to a loopback
// server, and two fixtures over OpenSSH's sftp-server run on pipes in a temporary folder (no SSH):
// one for the client object with a remote and a local folder, one for the bare engine.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sftp/CvSftpClient.h"
#include "sftp/CvSimpleSFTPClient.h"
#include "support/SftpPipeChannel.h"

// OpenSSH's SFTP server program, run on pipes by the fixtures below.
extern const char* const kSftpServerProgram;
// The software name the pipe fixtures give their server (as an OpenSSH identification line would).
extern const char* const kSftpPipeSoftwareName;

// The whole content of a file ("" when it cannot be read).
std::string Slurp(const std::filesystem::path& p);
// n bytes of a fixed pseudo-random sequence chosen by seed.
std::string RandomBytes(std::size_t n, unsigned seed);
// Writes a file with this content, replacing it, and makes its folders.
void Put(const std::filesystem::path& p, const std::string& content);
// A new empty folder under /tmp, by its canonical path; empty when it cannot be made.
std::filesystem::path MakeTempFolder(const std::string& prefix);

// A temporary folder for one test, removed with its content when it goes.
struct TTempFolder {
  std::filesystem::path Path;
  explicit TTempFolder(const std::string& prefix) : Path(MakeTempFolder(prefix)) {}
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
};

// Password and keyboard-interactive login as user, any host key accepted: tests only talk to
// servers they started themselves on loopback.
void ConfigurePasswordLogin(TCvSimpleSFTPClient& c, const std::string& address, int port, const std::string& user,
                            const std::string& password);

// TCvSimpleSFTPClient over sftp-server on pipes, serving the folder R; L is a local folder. Both
// lie under Root, which goes away after the test.
class TSftpPipeClientTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // A fresh server with the given arguments (for example "-P open" to refuse every OPEN).
  void Connect(const std::vector<std::string>& args);
  std::string Rp(const std::string& rel) const { return (R / rel).string(); }
  std::string Lp(const std::string& rel) const { return (L / rel).string(); }

  std::filesystem::path Root, R, L;
  std::unique_ptr<TSftpPipeChannel> Channel;
  TCvSimpleSFTPClient Sftp;
};

// The engine alone over sftp-server on pipes serving the temporary folder Dir, in synchronous mode
// with the channel's pump as its loop. SetUp starts it without arguments; a fixture that sets
// handlers first or needs server arguments overrides SetUp and calls StartEngine.
class TSftpPipeEngineTest : public ::testing::Test {
protected:
  void SetUp() override { StartEngine({}); }
  void TearDown() override;
  void StartEngine(const std::vector<std::string>& serverArgs);
  std::string P(const std::string& name) const { return (Dir / name).string(); }

  std::filesystem::path Dir;
  std::unique_ptr<TSftpPipeChannel> Channel;
  TCvSftpClient Sftp;
};
