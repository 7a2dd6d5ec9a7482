/*
 * Runs curl with fixed limits and performs the shared FTP login-and-listing check: a raw control
 * session through LineClient, then a curl listing of the same folder.
 */
#include "FtpPeerChecks.h"

#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace qvpeers {

CommandResult RunCurl(const std::vector<std::string>& options, const std::string& user, const std::string& password,
                      const std::string& url) {
  // -sS hides the progress output but keeps error messages, and --max-time 15 bounds the whole
  // run; the caller's options come before the login, and the URL is always the last argument.
  std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--max-time", "15"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-u", user + ":" + password, url});
  return RunCommand(argv);
}

void CheckPlainLoginAndListing(const FtpPeerFacts& peer, const std::function<void(LineClient&)>& whileLoggedIn) {
  { std::ofstream(peer.rootDir + "/hello.txt") << "hello"; }
  LineClient c;
  ASSERT_TRUE(c.connect(peer.host, peer.port));
  FtpReply banner = c.readReply();
  EXPECT_EQ(banner.code, 220) << banner.text << "\n" << peer.logs();
  EXPECT_EQ(c.command("USER " + peer.user).code, 331);
  FtpReply login = c.command("PASS " + peer.password);
  // A failed ASSERT inside this helper returns from the helper only, so the later commands are
  // skipped but the calling test goes on.
  ASSERT_EQ(login.code, 230) << login.text << "\n" << peer.logs();
  // The login is jailed in the served folder, which the client sees as "/".
  FtpReply pwd = c.command("PWD");
  EXPECT_EQ(pwd.code, 257);
  EXPECT_NE(pwd.text.find("\"/\""), std::string::npos) << pwd.text;
  if (whileLoggedIn) whileLoggedIn(c);
  EXPECT_EQ(c.command("QUIT").code, 221);

  // GTEST_SKIP here marks the test as skipped and returns from the helper, after the
  // control-connection checks above have already run.
  if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed for the listing check";
  CommandResult r =
      RunCurl({"--list-only"}, peer.user, peer.password, "ftp://127.0.0.1:" + std::to_string(peer.port) + "/");
  EXPECT_EQ(r.exitCode, 0) << r.output << "\n" << peer.logs();
  EXPECT_NE(r.output.find("hello.txt"), std::string::npos) << r.output;
}

}  // namespace qvpeers
