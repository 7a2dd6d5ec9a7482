// The SSH agent client against OpenSSH's ssh-agent started by the test: the keys it lists,
// signatures it makes (RSA with the rsa-sha2-256/512 flags) that verify with the public keys; and
// replies no agent should send (truncated, oversized, the wrong algorithm), an agent that does not
// answer, and no agent at all.
#include "PeerCredentials.h"
#include "PeerProcess.h"

#include "transport/ssh/CvSSHAgent.h"
#include "transport/ssh/CvSSHError.h"
#include "transport/ssh/CvSSHKeys.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace qvpeers;

namespace {

// ssh-agent in the foreground on a socket of the test's folder.
class Agent {
public:
  explicit Agent(const TempDir& dir) : Socket(dir.file("agent.sock")) {
    Ok = Proc.start({"/usr/bin/ssh-agent", "-D", "-a", Socket}, dir.file("agent.log"));
    for (int i = 0; Ok && i < 200 && ::access(Socket.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Ok = Ok && ::access(Socket.c_str(), F_OK) == 0;
  }
  bool Add(const std::string& keyPath, std::string& output) {
    CommandResult r =
        RunCommand({"/usr/bin/ssh-add", keyPath}, "", std::chrono::seconds(30), {{"SSH_AUTH_SOCK", Socket}});
    output = r.output;
    return r.exitCode == 0;
  }
  std::string Socket;
  PeerProcess Proc;
  bool Ok = false;
};

TKvBytes Body(std::initializer_list<uint8_t> head, const TCvSSHWriter& rest = {}) {
  TKvBytes b(head);
  b.insert(b.end(), rest.Data().begin(), rest.Data().end());
  return b;
}

TEST(SshAgent, ListsAndSignsWithTheAgentsKeys) {
  if (FindExecutable({"/usr/bin/ssh-agent"}).empty() || FindExecutable({"/usr/bin/ssh-keygen"}).empty())
    GTEST_SKIP() << "ssh-agent or ssh-keygen is not installed";
  TempDir dir("qv-agent");
  Agent agent(dir);
  ASSERT_TRUE(agent.Ok) << agent.Proc.error() << TailFile(dir.file("agent.log"));
  SshKey ed = MakeSshKey(dir.file("id_ed"), "ed25519", false, false);
  SshKey rsa = MakeSshKey(dir.file("id_rsa"), "rsa", false, false);
  std::string out;
  ASSERT_TRUE(agent.Add(ed.privatePath, out)) << out;
  ASSERT_TRUE(agent.Add(rsa.privatePath, out)) << out;

  TCvSSHAgentClient client(agent.Socket);
  const std::vector<TCvSSHKey> keys = client.Identities();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Blob(), TCvSSHKey::FromOpenSSHLine(ed.publicLine).Blob());
  EXPECT_EQ(keys[1].Blob(), TCvSSHKey::FromOpenSSHLine(rsa.publicLine).Blob());
  EXPECT_EQ(keys[0].Comment(), ed.publicLine.substr(ed.publicLine.rfind(' ') + 1));  // the key file's comment
  EXPECT_FALSE(keys[0].HasPrivate());

  const std::string data = "session id and request stand-in";
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  struct Case {
    const TCvSSHKey& Key;
    std::string Alg;
  };
  for (const Case& c : {Case{keys[0], "ssh-ed25519"}, Case{keys[1], "rsa-sha2-256"}, Case{keys[1], "rsa-sha2-512"},
                        Case{keys[1], "ssh-rsa"}}) {
    TKvBytes sig = client.Sign(c.Key, c.Alg, d, data.size());
    EXPECT_TRUE(c.Key.Verify(c.Alg, d, data.size(), sig.data(), sig.size())) << c.Alg;
    EXPECT_FALSE(c.Key.Verify(c.Alg, d, data.size() - 1, sig.data(), sig.size())) << c.Alg;
  }
  // A key the agent does not hold: refused, as an error of that key only.
  const TCvSSHKey stranger =
      TCvSSHKey::FromOpenSSHLine(MakeSshKey(dir.file("other"), "ed25519", false, false).publicLine);
  EXPECT_THROW(client.Sign(stranger, "ssh-ed25519", d, data.size()), ECvSSHError);
  EXPECT_EQ(client.Identities().size(), 2u);  // the agent is still usable afterwards
}

TEST(SshAgent, NoAgentAndSilentAgentFailWithinTheirTime) {
  TempDir dir("qv-agent-none");
  TCvSSHAgentClient missing(dir.file("no-such.sock"));
  try {
    missing.Identities();
    ADD_FAILURE() << "no exception";
  } catch (const ECvSSHError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot connect"), std::string::npos) << e.what();
  }
  // A socket that accepts and never answers.
  const std::string path = dir.file("mute.sock");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  TCvSSHAgentClient mute(path);
  mute.TimeoutMs = 300;
  try {
    mute.Identities();
    ADD_FAILURE() << "no exception";
  } catch (const ECvSSHError& e) {
    EXPECT_NE(std::string(e.what()).find("time-out"), std::string::npos) << e.what();
  }
  ::close(fd);
}

TEST(SshAgent, RepliesNoAgentShouldSendAreRefused) {
  TempDir dir("qv-agent-parse");
  const TCvSSHKey ed = TCvSSHKey::FromOpenSSHLine(MakeSshKey(dir.file("k"), "ed25519").publicLine);
  TCvSSHWriter one;
  one.PutUInt32(1);
  one.PutBlob(ed.Blob());
  one.PutString("comment");
  const TKvBytes good = Body({SSH_AGENT_IDENTITIES_ANSWER}, one);
  ASSERT_EQ(TCvSSHAgentClient::ParseIdentitiesAnswer(good.data(), good.size()).size(), 1u);

  TCvSSHWriter many;
  many.PutUInt32(0xFFFFFFFFu);
  TCvSSHWriter unknownType;  // a key type we cannot use is left out, not fatal
  unknownType.PutUInt32(1);
  TCvSSHWriter blob;
  blob.PutString("sk-ssh-ed25519@openssh.com");
  blob.PutString("x");
  unknownType.PutBlob(blob.Data());
  unknownType.PutString("security key");
  const TKvBytes unknownBody = Body({SSH_AGENT_IDENTITIES_ANSWER}, unknownType);
  EXPECT_TRUE(TCvSSHAgentClient::ParseIdentitiesAnswer(unknownBody.data(), unknownBody.size()).empty());

  const std::vector<TKvBytes> bad = {
      {},                                         // empty
      {SSH_AGENT_FAILURE},                        // refused
      {SSH_AGENT_SIGN_RESPONSE},                  // wrong reply
      Body({SSH_AGENT_IDENTITIES_ANSWER}, many),  // count beyond the bound
      TKvBytes(good.begin(), good.end() - 3),     // truncated
  };
  for (std::size_t i = 0; i < bad.size(); ++i)
    EXPECT_THROW(TCvSSHAgentClient::ParseIdentitiesAnswer(bad[i].data(), bad[i].size()), ECvSSHError) << i;
  TKvBytes trailing = good;
  trailing.push_back(0);
  EXPECT_THROW(TCvSSHAgentClient::ParseIdentitiesAnswer(trailing.data(), trailing.size()), ECvSSHError);

  // A signature under another name than the one asked for (an agent that ignored the flags).
  TCvSSHWriter sig, inner;
  inner.PutString("ssh-rsa");
  inner.PutString("sigbytes");
  sig.PutBlob(inner.Data());
  const TKvBytes resp = Body({SSH_AGENT_SIGN_RESPONSE}, sig);
  EXPECT_NO_THROW(TCvSSHAgentClient::ParseSignResponse(resp.data(), resp.size(), "ssh-rsa"));
  EXPECT_THROW(TCvSSHAgentClient::ParseSignResponse(resp.data(), resp.size(), "rsa-sha2-512"), ECvSSHError);
  // The request carries the flag for the algorithm.
  const uint8_t x = 'x';
  const TKvBytes req = TCvSSHAgentClient::SignRequest(ed, "rsa-sha2-512", &x, 1);
  ASSERT_GE(req.size(), 4u);
  EXPECT_EQ(req[0], SSH_AGENTC_SIGN_REQUEST);
  EXPECT_EQ(req.back(), SSH_AGENT_RSA_SHA2_512);
}

}  // namespace
