// The blocking HTTPS GET client under the update checks, the package download and the
// image proxy. Plain GET over TLS with certificate checks always on; redirects are
// followed unless they lead to http; gzip and deflate are undone; the body goes to the
// caller's sink chunk by chunk, so every caller keeps its own size cap and can stop early.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kl {

// "Marrowick-Kestrolane/<version> (Linux)".
std::string http_user_agent();

enum class HttpErrorClass : std::uint8_t {
  Network,    // connecting, sending or reading failed: worth another attempt
  Server,     // the server answered 5xx (set by callers, never by https_get)
  Fatal,      // the address or set-up is wrong, or a cap was exceeded
  Cancelled,  // the caller's cancel probe said stop ("已取消")
};

struct HttpError {
  std::string message;  // shown to the user unchanged
  HttpErrorClass cls = HttpErrorClass::Network;
  bool operator==(const HttpError&) const = default;
};

// Judges each address a request is about to connect to (numeric IPv4 or IPv6 text), for every
// hop of a redirect chain, before the socket is opened; false refuses the request.
using PeerCheck = std::function<bool(std::string_view ip)>;

struct HttpRequest {
  std::string url;  // must begin with "https://"
  std::chrono::nanoseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::nanoseconds receive_timeout{std::chrono::seconds(10)};
  PeerCheck allow_peer{};  // none: every address
};

// The message of a request refused by its PeerCheck: "拒绝访问本机或内网地址：{ip}" (fatal).
inline constexpr std::string_view kRefusedPeerText = "拒绝访问本机或内网地址：";

// Whether an address is one a remote picture may come from: not loopback, link-local,
// private (RFC 1918, unique-local IPv6), unspecified, multicast, carrier-grade NAT, nor such
// an address inside an IPv4-mapped IPv6 one. Unparsable text is refused.
bool is_public_address(std::string_view ip);

struct HttpResponse {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;  // none when missing, unreadable or 0
};

// Called once per received chunk (1 to 65536 bytes) with the response's content length.
// An error ends the request with that error.
using HttpBodySink = std::function<std::expected<void, HttpError>(std::span<const std::uint8_t>,
                                                                  std::optional<std::uint64_t>)>;

// Blocking: run it on a worker thread, never on the event-loop thread. Any status is a
// response; judging it is the caller's.
std::expected<HttpResponse, HttpError> https_get(const HttpRequest& req, const HttpBodySink& sink);

using CancelProbe = std::function<bool()>;

struct SiteText {
  std::uint16_t status = 0;
  std::string body;  // UTF-8, invalid sequences replaced by U+FFFD
};

// How fetch_site_text waits between attempts. The default sleeps for real; tests pass a
// recorder so the 700 ms and 1400 ms pauses cost nothing.
struct FetchPacing {
  std::function<void(std::chrono::milliseconds)> sleep;
};

// A small text (at most 65536 bytes) with 10 s limits, three attempts and pauses of 700 and
// 1400 ms sliced by 50 ms for the cancel probe. 5xx answers are retried; any other status
// is returned at once. The error is the user text.
std::expected<SiteText, std::string> fetch_site_text(std::string_view url,
                                                     const CancelProbe& cancel,
                                                     const FetchPacing& pacing = {});

// "1.2.3", " v1.2.3 " -> {1, 2, 3}; none for empty parts, letters, signs or an upper-case V.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);

// The user text for a transfer failure of libcurl (code and the system errno it saw), as a
// network-class error; also writes "[Kestrolane] <step>（curl 错误码 N：<detail>）".
HttpError explain_curl_error(std::string_view step, int curl_code, int os_errno,
                             std::string_view detail = {});

#ifdef KL_HTTP_TESTING
// Test builds only: trust this CA file instead of the system's. Verification stays on.
void http_testing_set_ca_file(std::string path);
#endif

}  // namespace kl
