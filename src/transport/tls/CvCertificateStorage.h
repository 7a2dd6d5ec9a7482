#pragma once
// In-memory list of certificates: the trusted server certificates of a session tab (matched by
// SHA-1 hash) and the client certificate with its key offered to servers. Copies are deep enough
// for a worker thread to own one: certificates are immutable and reference counted.

#include <cstddef>
#include <string>
#include <vector>

#include "transport/tls/CvX509Certificate.h"

class TCvCertificateStorage {
public:
  // Adds a copy; without `copyPrivateKey` the copy has no key. Returns its index.
  std::size_t Add(const TCvX509Certificate& certificate, bool copyPrivateKey = true);
  std::size_t Count() const { return FItems.size(); }
  // Raises ECvCertificateError for an index out of range.
  const TCvX509Certificate& Certificates(std::size_t index) const;
  void Remove(std::size_t index);
  void Clear() { FItems.clear(); }

  // Index of the first certificate with this hash (lower- or upper-case hex), -1 when none.
  int IndexOfSHA1(const std::string& hexHash) const;
  int IndexOfMD5(const std::string& hexHash) const;
  // Same certificate (equal SHA-1 of the DER encoding).
  bool Contains(const TCvX509Certificate& certificate) const { return IndexOfSHA1(certificate.SHA1Hash()) >= 0; }
  // First certificate that carries a private key, or null.
  const TCvX509Certificate* FirstWithPrivateKey() const;

  // Loads every regular file of `folder` whose name starts with `namePrefix` (letter case ignored)
  // and ends with .pfx, .p12, .pem, .crt, .cer or .der; format detected from the content, opened
  // with `password`. Files that do not load are skipped. Returns the number of certificates added.
  std::size_t LoadFromFolder(const std::string& folder, const std::string& namePrefix = "",
                             const std::string& password = "");

private:
  std::vector<TCvX509Certificate> FItems;  // in order of addition
};
