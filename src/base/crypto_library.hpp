#pragma once
// libcrypto (OpenSSL) is loaded with dlopen the first time a SHA-256 is taken or an extra
// trusted root is added to an HTTPS connection, not with the program: a first answer does
// neither, and relocating libcrypto was the largest single share of the loader's work at
// every start. The hashes and the HTTP client call it through this table.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <expected>
#include <string>

#include "base/shared_library.hpp"

namespace kl {

#define KL_CRYPTO_FUNCTIONS(X) \
  X(BIO_free) \
  X(BIO_new_mem_buf) \
  X(ERR_clear_error) \
  X(ERR_get_error) \
  X(EVP_DigestFinal_ex) \
  X(EVP_DigestInit_ex2) \
  X(EVP_DigestUpdate) \
  X(EVP_MD_CTX_free) \
  X(EVP_MD_CTX_new) \
  X(EVP_sha256) \
  X(PEM_read_bio_X509) \
  X(X509_STORE_add_cert) \
  X(X509_free)

struct CryptoApi {
  KL_CRYPTO_FUNCTIONS(KL_FUNCTION_FIELD)
};

// Loaded once on first call (thread-safe), never unloaded; the error says what was missing.
const std::expected<CryptoApi, std::string>& crypto_api();

// The table once crypto_api() has loaded it (callers check that first).
inline const CryptoApi& crypto() { return *crypto_api(); }

}  // namespace kl
