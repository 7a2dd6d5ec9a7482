#pragma once
// Shared pieces of the real-server tests: content of a given size, a client configured for a
// fixture, and round trips that compare the bytes.

#include <cstdint>
#include <memory>
#include <string>

#include "ftp/CvSimpleFTPSClient.h"

// Deterministic content of `size` bytes that compresses moderately.
std::string PeerContent(std::size_t size, unsigned seed);
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

struct TPeerLogin {
  std::string Host = "127.0.0.1";
  int Port = 0;
  std::string User;
  std::string Password;
};

// A client for a loopback peer that accepts any certificate and logs in.
std::unique_ptr<TCvSimpleFTPSClient> PeerClient(const TPeerLogin& login);
