// Loads arbitrary bytes as a certificate of any format (PEM, DER, PKCS #12 with and without a
// password) and, when that works, reads every fact and writes it back as PKCS #12.

#include <cstddef>
#include <cstdint>

#include "transport/tls/CvX509Certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCvX509Certificate cert;
  int result = cert.LoadFromBuffer(data, size);
  // The password matters only for protected content; the seed corpus uses this one.
  if (result == clrBadPassword) result = cert.LoadFromBuffer(data, size, "password");
  if (result != clrOk) return 0;
  (void)cert.MD5Hash();
  (void)cert.SHA1Hash();
  (void)cert.Subject();
  (void)cert.Issuer();
  (void)cert.ValidFrom();
  (void)cert.ValidTo();
  (void)cert.SelfSigned();
  (void)cert.PEM();
  try {
    const auto pfx = cert.SaveToBufferPFX("", cert.PrivateKeyExists());
    TCvX509Certificate back;
    if (back.LoadFromBuffer(pfx.data(), pfx.size()) != clrOk || back.SHA1Hash() != cert.SHA1Hash()) __builtin_trap();
  } catch (const ECvCertificateError&) {
    // Unusual keys may not be writable; that is reported, not a crash.
  }
  return 0;
}
