// The embedded front end: brotli-compressed files fixed at build time, and how a request of
// the page origin (app://localhost/) is answered from them, content-security policy included.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/scheme.hpp"

namespace kl::shell {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/assets/main-1a2b3c4d.js", ...
  const unsigned char* data;
  std::size_t size;
};

// Placeholders a page may carry; each occurrence is replaced by a fresh nonce per load.
inline constexpr std::string_view kScriptNoncePlaceholder = "__KL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__KL_STYLE_NONCE__";

// Whole brotli stream to bytes; none when the stream is damaged or truncated.
std::optional<std::string> brotli_decompress(std::string_view compressed);

class AssetProvider {
 public:
  // `script_digests`: hash sources ('sha256-...') of inline scripts the shell injects; the
  // shell injects its scripts as user scripts, which the policy does not govern, so it has none.
  explicit AssetProvider(std::span<const EmbeddedAsset> table,
                         std::vector<std::string> script_digests = {});

  // Exact key match, decompressed on every call (no cache); none for a missing key or a
  // stream that fails to decode.
  std::optional<std::string> get(std::string_view key) const;
  std::span<const EmbeddedAsset> list() const { return table_; }
  // The shell's script digests followed by the page's own (pages have no inline scripts).
  std::vector<std::string> digests(std::string_view page_key) const;

 private:
  std::span<const EmbeddedAsset> table_;
  std::vector<std::string> script_digests_;
};

std::string content_type_for(std::string_view key);

// The policy and page text as served: nonce placeholders replaced by fresh numbers which are
// added to script-src / style-src together with the digests.
struct ServedPage {
  std::string policy;
  std::string body;
};
using NonceSource = std::function<unsigned long long()>;
ServedPage apply_serving_policy(std::string_view policy, std::string body,
                                const std::vector<std::string>& script_digests,
                                const NonceSource& nonce);

// Answers a request of the page origin: the path, then path + ".html", then
// path + "/index.html", then "/index.html"; 500 when even that is missing.
SchemeResponse serve_page_origin(const AssetProvider& assets, std::string_view path,
                                 std::string_view policy, const NonceSource& nonce);

// A random 64-bit number from the system's random source.
unsigned long long system_nonce();

}  // namespace kl::shell
