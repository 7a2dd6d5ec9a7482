#pragma once
// Internal to src/transport/tls: owners for OpenSSL objects and the one place where OpenSSL's error
// queue becomes text. Nothing outside the tls folder includes this header.

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace cvssl {

template <typename T, void (*Free)(T*)>
struct TFree {
  void operator()(T* p) const { Free(p); }
};

using BioPtr = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, TFree<X509, X509_free>>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, TFree<PKCS12, PKCS12_free>>;
using StorePtr = std::unique_ptr<X509_STORE, TFree<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, TFree<X509_STORE_CTX, X509_STORE_CTX_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, TFree<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, TFree<SSL, SSL_free>>;
using SessionPtr = std::unique_ptr<SSL_SESSION, TFree<SSL_SESSION, SSL_SESSION_free>>;

inline void FreeX509Stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), TFree<STACK_OF(X509), FreeX509Stack>>;

// Takes every pending error off this thread's OpenSSL queue and returns them as one text
// ("" when the queue was empty). Leaves the queue empty, so stale errors never leak into the next call.
std::string DrainErrors();

}  // namespace cvssl
