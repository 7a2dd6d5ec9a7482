/*
 * Builds the inputs and clients that the real-server tests share. It makes seeded content, reads
 * and writes whole files in binary mode, and returns a passive client set up from a fixture's
 * login.
 */
#include "support/FtpPeerHelpers.h"

#include <fstream>
#include <random>
#include <sstream>

std::string PeerContent(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  // About one byte in four draws a fresh random value, which can be any byte including NUL. The
  // rest fall among 'a'..'h'. The same seed always gives the same bytes.
  for (auto& c : s) c = static_cast<char>(rng() % 4 == 0 ? rng() : 'a' + rng() % 8);
  return s;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::unique_ptr<TCvSimpleFTPSClient> PeerClient(const TPeerLogin& login) {
  auto c = std::make_unique<TCvSimpleFTPSClient>();
  c->SetAddress(login.Host);
  c->Port = login.Port;
  c->UseIPv6 = login.Host.find(':') != std::string::npos;
  c->Username = login.User;
  c->Password = login.Password;
  c->PassiveMode = true;
  // The fixtures' self-signed certificates; trust decisions are the session tab's business.
  c->OnCertificateValidate = [](TCvSimpleFTPSClient&, const TCvX509Certificate&, bool& validate) { validate = true; };
  return c;
}
