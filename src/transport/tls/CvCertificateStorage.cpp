/*
 * Keeps certificates in a vector in order of addition and hands them out by index. Hash lookups
 * walk the list and return the first match; LoadFromFolder picks files by name prefix and
 * extension, sorts them and adds each one that loads.
 */
#include "transport/tls/CvCertificateStorage.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool HasCertificateExtension(const std::string& lowerName) {
  static const char* const extensions[] = {".pfx", ".p12", ".pem", ".crt", ".cer", ".der"};
  return std::any_of(std::begin(extensions), std::end(extensions), [&](const char* ext) {
    const std::string e(ext);
    return lowerName.size() > e.size() && lowerName.compare(lowerName.size() - e.size(), e.size(), e) == 0;
  });
}

}  // namespace

std::size_t TCvCertificateStorage::Add(const TCvX509Certificate& certificate, bool copyPrivateKey) {
  // A certificate without a key is stored as it is; one with a key and copyPrivateKey false is
  // rebuilt from its X.509 handle alone.
  if (copyPrivateKey || !certificate.PrivateKeyExists()) {
    FItems.push_back(certificate);
  } else {
    FItems.push_back(TCvX509Certificate::FromHandles(certificate.Handle()));
  }
  // Remove shifts later entries down, so a saved index can go stale.
  return FItems.size() - 1;
}

const TCvX509Certificate& TCvCertificateStorage::Certificates(std::size_t index) const {
  if (index >= FItems.size()) throw ECvCertificateError("Certificate index out of range");
  return FItems[index];
}

void TCvCertificateStorage::Remove(std::size_t index) {
  if (index >= FItems.size()) throw ECvCertificateError("Certificate index out of range");
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
}

int TCvCertificateStorage::IndexOfSHA1(const std::string& hexHash) const {
  const std::string wanted = Lower(hexHash);
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    // The input is lowered first, so "AB12" and "ab12" match alike; an empty string never matches
    // and gives -1.
    if (!wanted.empty() && FItems[i].SHA1Hash() == wanted) return static_cast<int>(i);
  }
  return -1;
}

int TCvCertificateStorage::IndexOfMD5(const std::string& hexHash) const {
  const std::string wanted = Lower(hexHash);
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (!wanted.empty() && FItems[i].MD5Hash() == wanted) return static_cast<int>(i);
  }
  return -1;
}

const TCvX509Certificate* TCvCertificateStorage::FirstWithPrivateKey() const {
  for (const auto& c : FItems) {
    if (c.PrivateKeyExists()) return &c;
  }
  return nullptr;
}

std::size_t TCvCertificateStorage::LoadFromFolder(const std::string& folder, const std::string& namePrefix,
                                                  const std::string& password) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string prefix = Lower(namePrefix);
  std::vector<fs::path> files;
  // An error opening or advancing the directory ends the scan quietly with the files collected so
  // far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = Lower(it->path().filename().string());
    // An empty prefix takes every name; the name must be longer than the extension, so a file
    // named just ".pem" is skipped.
    if (name.compare(0, prefix.size(), prefix) == 0 && HasCertificateExtension(name)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());  // stable order regardless of the directory's
  std::size_t added = 0;
  for (const auto& path : files) {
    TCvX509Certificate cert;
    // Files that fail to load are skipped without a reason; Add keeps any private key.
    if (cert.LoadFromFile(path.string(), password) == clrOk) {
      Add(cert);
      ++added;
    }
  }
  return added;
}
