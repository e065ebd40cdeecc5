// The `smpreview` scheme: remote pictures of previews fetched over HTTPS by the back end, only
// while the user allows remote pictures (read afresh for every request). The pages never load
// a remote picture themselves; their policy allows pictures only from the program's origins.
//
//   smpreview://localhost/img/{the whole remote URL, percent-encoded as one piece}
//
// A picture comes only from a public address: each address a request (and each redirect) is
// about to connect to is checked, so a name that resolves to this machine or the local
// network is refused as well as a literal one, before any connection is made.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/http.hpp"

namespace kl {

inline constexpr std::uint64_t kImageProxyMaxBytes = 20'971'520ULL;  // 20 MiB
inline constexpr int kImageProxyAttempts = 3;

struct ImageProxyResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct ImageProxyOptions {
  // The setting allowRemoteImages; none when the settings cannot be read.
  std::function<std::optional<bool>()> remote_images_allowed;
  // Which connected addresses are good; tests on loopback widen it.
  PeerCheck allow_peer = is_public_address;
  // The pause between attempts (sliced by 50 ms); tests record it instead of sleeping.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The answer to a request whose URI path (raw, percent-encoded) is `path`.
ImageProxyResponse serve_image_proxy(std::string_view path, const ImageProxyOptions& options);

// The fetched picture (status and body) or the failure's text.
std::expected<std::pair<std::uint16_t, std::string>, std::string> fetch_remote_image(
    const std::string& url, const ImageProxyOptions& options);

// The picture's MIME type from its URL alone (".png", ".jpg"... before "?" or "#").
std::string_view image_mime_for_url(std::string_view url);

}  // namespace kl
