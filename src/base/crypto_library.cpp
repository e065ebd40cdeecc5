/*
 * Binds libcrypto.so.3 through a function-local static, so a failed load is kept and not retried.
 */
#include "base/crypto_library.hpp"

#include "base/shared_library.hpp"

namespace kl {

const std::expected<CryptoApi, std::string>& crypto_api() {
  static const std::expected<CryptoApi, std::string> api =
      load_table<CryptoApi>("libcrypto.so.3", KL_BIND_FIELDS(CryptoApi, KL_CRYPTO_FUNCTIONS));
  return api;
}

}  // namespace kl
