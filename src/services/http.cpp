/*
 * Makes HTTPS GET requests through a libcurl loaded at run time and streams the body to the
 * caller's sink. https_get checks the address, sets up one curl handle and follows redirects
 * itself, one transfer per hop, while the curl callbacks share a Transfer that records why a hop
 * ended. fetch_site_text adds a size cap, cancellation and retries on top of it. curl_fn may be
 * used only after curl_api has loaded, which https_get tests before its first curl call.
 */
#include "services/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstring>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/app_version.hpp"
#include "base/ascii.hpp"
#include "base/crypto_library.hpp"
#include "base/log.hpp"
#include "base/shared_library.hpp"
#include "base/utf8.hpp"

namespace kl {

namespace {

using namespace std::chrono_literals;

// Serves both as libcurl's receive buffer size and as the largest piece handed to a sink at once.
constexpr std::size_t kChunk = 65536;
constexpr int kMaxRedirects = 10;

// Counts the body after decompression, because the sink receives decoded bytes.
constexpr std::uint64_t kSiteTextCap = 65536;
constexpr int kSiteTextAttempts = 3;
constexpr std::string_view kSiteTextLabel = "读取官网信息";
// A pause between attempts is slept in slices of this length, so a cancellation is noticed soon.
constexpr auto kPauseSlice = 50ms;

#ifdef KL_HTTP_TESTING
// Guards g_test_ca_file: the setter writes it and https_get copies it under this lock.
std::mutex g_test_ca_mutex;
std::string g_test_ca_file;
#endif

// fetch_site_text gives up at once on this class, so it suits failures that another attempt would
// not cure.
HttpError fatal(std::string message) {
  return {std::move(message), HttpErrorClass::Fatal};
}

// "<step>失败（curl 错误码 N）", the inner text of the set-up failures.
std::string handle_text(std::string_view step, int code) {
  return fmt::format("{}失败（curl 错误码 {}）", step, code);
}

// Rounds down to whole milliseconds and caps the result at 4294967295. 1,500,000,000 ns splits
// into 1 s and 500,000,000 ns and gives 1500; a negative duration, or one below a millisecond,
// gives 0.
std::uint64_t whole_millis(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  auto secs = static_cast<std::uint64_t>(d.count() / 1'000'000'000);
  auto nanos = static_cast<std::uint64_t>(d.count() % 1'000'000'000);
  std::uint64_t ms = secs * 1000 + nanos / 1'000'000;
  return ms > 4294967295ULL ? 4294967295ULL : ms;
}

// The host is kept without IPv6 brackets; curl_address puts them back.
struct Target {
  std::string host;
  std::uint16_t port = 443;
  std::string path;  // from the first slash on, query included
};

// An empty text is not a number, which also makes parse_version refuse "1..2".
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Address checks, in this order, before anything touches the network.
std::expected<Target, HttpError> parse_target(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return std::unexpected(fatal("只允许 https 地址"));
  std::string_view rest = url.substr(scheme.size());
  std::size_t slash = rest.find('/');
  std::string_view host_part = slash == std::string_view::npos ? rest : rest.substr(0, slash);
  Target t;
  t.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  std::string_view host;
  std::optional<std::string_view> port_text;
  if (host_part.starts_with('[')) {
    std::size_t close = host_part.find(']');
    if (close == std::string_view::npos) return std::unexpected(fatal("IPv6 地址缺少 ]"));
    host = host_part.substr(1, close - 1);
    std::string_view after = host_part.substr(close + 1);
    if (after.starts_with(':')) port_text = after.substr(1);
  } else {
    // The last colon separates a port only when digits follow it: "example.com:8443" gives the
    // host "example.com" and the port 8443.
    std::size_t colon = host_part.rfind(':');
    if (colon != std::string_view::npos && all_digits(host_part.substr(colon + 1))) {
      host = host_part.substr(0, colon);
      port_text = host_part.substr(colon + 1);
    } else {
      host = host_part;
    }
  }
  if (host.empty()) return std::unexpected(fatal("地址缺少主机名"));
  if (port_text) {
    // At most five digits keeps std::stoul within its range. "99999" passes this test and fails
    // the next one.
    if (!all_digits(*port_text) || port_text->size() > 5)
      return std::unexpected(fatal("端口号无效"));
    unsigned long p = std::stoul(std::string(*port_text));
    if (p > 65535) return std::unexpected(fatal("端口号无效"));
    t.port = static_cast<std::uint16_t>(p);
  }
  t.host = std::string(host);
  return t;
}

// libcurl (with the TLS stack and the protocol libraries under it) is loaded on the first
// transfer, not with the program: most runs never make one, and mapping and relocating those
// libraries was a large share of every start. Calls go through this table.
struct CurlApi {
  // decltype takes each signature from the library's header without creating a link-time reference
  // to the function.
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::SSL_CTX_get_cert_store) ssl_ctx_get_cert_store = nullptr;
};

// The loaded table, or why it could not be loaded. Loaded once; never unloaded.
const std::expected<CurlApi, std::string>& curl_api() {
  // A function-local static is initialised once, and other threads wait for it. A failure is kept
  // as well, so later calls return the same error without trying again.
  static const std::expected<CurlApi, std::string> api = []() -> std::expected<CurlApi, std::string> {
    // libssl is the library libcurl itself was built against: already mapped with libcurl.
    auto bind_all = [](std::span<SymbolBinder> bind, CurlApi& a) {
      // The index follows the order of the library names given to load_table: 0 is libcurl, 1 is
      // libssl.
      bind[0](a.global_init, "curl_global_init");
      bind[0](a.easy_init, "curl_easy_init");
      bind[0](a.easy_setopt, "curl_easy_setopt");
      bind[0](a.easy_getinfo, "curl_easy_getinfo");
      bind[0](a.easy_perform, "curl_easy_perform");
      bind[0](a.easy_cleanup, "curl_easy_cleanup");
      bind[0](a.easy_strerror, "curl_easy_strerror");
      bind[1](a.ssl_ctx_get_cert_store, "SSL_CTX_get_cert_store");
    };
    auto loaded = load_table<CurlApi>({"libcurl.so.4", "libssl.so.3"}, bind_all);
    // Global initialisation has to precede the first easy handle. Inside this initialiser it runs
    // once, before other threads can see the table.
    if (loaded && loaded->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      const std::string e = take_loader_error();
      return std::unexpected(fmt::format("初始化 libcurl 失败：{}", e.empty() ? "未知错误" : e));
    }
    return loaded;
  }();
  return api;
}

// Only called once curl_api() has loaded (every transfer checks it first).
const CurlApi& curl_fn() { return *curl_api(); }

// The record that the curl callbacks receive as their user pointer. It borrows the sink, the
// handle and the peer check, so those must outlive the transfer.
struct Transfer {
  const HttpBodySink* sink = nullptr;
  CURL* curl = nullptr;
  // Keeps the sink's own error, since libcurl would report only a failed write.
  std::optional<HttpError> sink_error;
  // The response head being read: its status and whether it redirects to https.
  long head_status = 0;
  bool head_redirects_to_https = false;
  bool discard = false;  // the body of a redirect that is followed
  bool body_seen = false;
  // Receive limit: the time since the connection was made or data last arrived.
  std::chrono::milliseconds receive_limit{0};
  std::chrono::steady_clock::time_point last_activity{};
  // -1 means that no progress has been seen on this hop, so the first report after connecting
  // starts the receive clock.
  curl_off_t last_received = -1;
  // Tells the time-out raised by on_progress from other reasons for an aborted transfer.
  bool receive_timed_out = false;
  const PeerCheck* allow_peer = nullptr;
  std::string refused_peer;  // the address a PeerCheck refused
};

// Judges the address before the socket exists, so a refused address is never connected to.
curl_socket_t on_open_socket(void* data, curlsocktype, struct curl_sockaddr* a) {
  auto* t = static_cast<Transfer*>(data);
  char text[INET6_ADDRSTRLEN] = {0};
  if (a->family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a->addr)->sin_addr, text,
                sizeof text);
  else if (a->family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a->addr)->sin6_addr, text,
                sizeof text);
  // An address of any other family leaves the text empty, and the check then judges an empty
  // string.
  if (t->allow_peer && *t->allow_peer && !(*t->allow_peer)(text)) {
    t->refused_peer = *text ? text : "?";
    // libcurl takes this value as a failed connection attempt and may go on to another address of
    // the host. refused_peer lets https_get name the reason if the transfer fails.
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by programs started later.
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// Other 3xx answers, such as 304, count as final responses.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a followed redirect leads; none when the response is the final one. A redirect to
// anything but https is not followed: that response itself is the answer.
std::optional<std::string> next_location(CURL* curl) {
  long status = 0;
  curl_fn().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_followed_redirect(status)) return std::nullopt;
  // With automatic following switched off, libcurl still works out the absolute address it would
  // go to next, so relative Location values arrive resolved.
  char* loc = nullptr;
  if (curl_fn().easy_getinfo(curl, CURLINFO_REDIRECT_URL, &loc) != CURLE_OK || !loc) return std::nullopt;
  std::string_view l(loc);
  if (!l.starts_with("https://")) return std::nullopt;
  // The text belongs to the handle and is copied before the next transfer can replace it.
  return std::string(l);
}

// libcurl reports -1 for an unknown length; 0 is treated the same way and gives none.
std::optional<std::uint64_t> content_length_of(CURL* curl) {
  curl_off_t len = -1;
  if (curl_fn().easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK || len <= 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(len);
}

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

// Whether a Location value stays on https: a relative reference keeps the scheme, an
// absolute one must name https.
bool location_is_https(std::string_view loc) {
  // A colon alone does not make a scheme. In "/a:b" the part before it starts with a slash, and in
  // "page?t=1:2" it contains "?", so both count as relative.
  std::size_t colon = loc.find(':');
  if (colon == std::string_view::npos || colon == 0) return true;
  std::string_view scheme = loc.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return true;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return true;
  return ascii_iequals(scheme, "https");
}

// Reads each response head so that the body of a redirect that will be followed is kept
// from the sink (interim 1xx heads start over).
std::size_t on_header(char* data, std::size_t, std::size_t n, void* user) {
  // libcurl passes one complete header line per call, without a terminating zero, so the view must
  // be built with n.
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, n);
  // A status line begins a new head, so what an interim response left behind is cleared.
  if (line.starts_with("HTTP/")) {
    t->head_status = 0;
    t->head_redirects_to_https = false;
    // Takes the three characters after the first space: "HTTP/1.1 302 Found" gives 302.
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      t->head_status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    if (ascii_iequals(trim_ows(line.substr(0, colon)), "location"))
      t->head_redirects_to_https = location_is_https(trim_ows(line.substr(colon + 1)));
  } else if (trim_ows(line).empty()) {
    // The blank line ends the head and comes before the first body byte, so on_body already knows
    // whether to drop the data.
    t->discard = is_followed_redirect(t->head_status) && t->head_redirects_to_https;
  }
  return n;
}

// libcurl calls this about once a second even when no data arrives, which is what lets a silent
// server be noticed. The limit can therefore be overrun by roughly that much.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  curl_off_t connected = 0;
  curl_fn().easy_getinfo(t->curl, CURLINFO_APPCONNECT_TIME_T, &connected);
  if (connected == 0) return 0;  // still connecting: the connect limit applies
  // Any change in the byte count, and the first report of a hop, restarts the clock.
  if (t->last_received < 0 || dlnow != t->last_received) {
    t->last_received = dlnow;
    t->last_activity = now;
    return 0;
  }
  if (now - t->last_activity > t->receive_limit) {
    t->receive_timed_out = true;
    // A non-zero result makes libcurl abort the transfer; https_get then turns the abort into a
    // time-out by means of the flag.
    return 1;
  }
  return 0;
}

std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_activity = std::chrono::steady_clock::now();
  // Returning n reports the data as consumed, so the redirect's transfer finishes normally without
  // the sink seeing its body.
  if (t->discard || n == 0) return n;
  t->body_seen = true;
  // The length comes from the Content-Length header. With a compressed body the sink can receive
  // more bytes than that.
  auto len = content_length_of(t->curl);
  // Cuts the data into pieces of at most kChunk: 150000 bytes would reach the sink as 65536, 65536
  // and 18928.
  for (std::size_t off = 0; off < n; off += kChunk) {
    std::size_t part = std::min(kChunk, n - off);
    auto r = (*t->sink)(std::span(reinterpret_cast<const std::uint8_t*>(data) + off, part), len);
    if (!r) {
      // Stored before the transfer is aborted, because https_get returns this error in place of
      // curl's code.
      t->sink_error = std::move(r.error());
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

// A host name that could be read as another part of the address (user info, query,
// fragment) or that no resolver would accept cannot name a server.
bool plausible_host(std::string_view host) {
  for (char ch : host) {
    auto c = static_cast<unsigned char>(ch);
    // The colon is needed for IPv6 addresses, "%" for their zone names, and bytes from 0x80 up for
    // international names. "@", "?" and "#" are refused.
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%' || c >= 0x80)
      continue;
    return false;
  }
  return true;
}

// The address handed to libcurl, rebuilt from the checked parts.
std::string curl_address(const Target& t) {
  std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  return fmt::format("https://{}:{}{}", host, t.port, t.path);
}

// Groups curl codes into a few sentences for the user. The system error number matters only when
// the connection could not be made.
std::string_view curl_error_text(int code, int os_errno) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "官网域名解析不了（DNS 不通）";
    case CURLE_COULDNT_CONNECT:
      switch (os_errno) {
        case ENETUNREACH:
          return "连不上官网（网络不可达）";
        case ECONNREFUSED:
          return "连接官网被拒绝";
        case EHOSTUNREACH:
          return "连不上官网（官网服务器暂时不可达）";
        case ETIMEDOUT:
          return "连接官网超时";
        case ECONNRESET:
          return "与官网的连接被中断";
        default:
          return "连不上官网";
      }
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_WEIRD_SERVER_REPLY:
      return "连接官网超时";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "与官网的连接被中断";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return "与官网的加密连接失败（可能是代理拦截）";
    default:
      return "连不上官网（可能是网络不通，或官网暂时不可用）";
  }
}

// The build's extra root joins the system's roots in the store of each connection.
CURLcode add_extra_root(CURL*, void* ssl_ctx, void*) {
  // The crypto functions come from a table loaded on its own. Without it the extra root cannot be
  // added, and the error ends the connection attempt.
  if (!crypto_api()) return CURLE_SSL_CERTPROBLEM;
  const std::string_view pem = build_extra_root_pem();
  // The memory BIO reads the PEM text in place without copying it, so that text must stay valid
  // until the BIO is freed.
  BIO* bio = crypto().BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  X509* cert = crypto().PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  crypto().BIO_free(bio);
  if (!cert) return CURLE_SSL_CERTPROBLEM;
  // The store belongs to the SSL context and must not be freed here. Adding takes a reference of
  // its own, so our certificate is released in either case.
  const int added = crypto().X509_STORE_add_cert(curl_fn().ssl_ctx_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)), cert);
  crypto().X509_free(cert);
  return added ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// Frees the easy handle on every way out of https_get. It must not be copied, or the handle would
// be freed twice.
struct CurlHandle {
  CURL* curl = nullptr;
  ~CurlHandle() {
    if (curl) curl_fn().easy_cleanup(curl);
  }
};

}  // namespace

std::string http_user_agent() {
  return fmt::format("Marrowick-Kestrolane/{} (Linux)", app_version());
}

#ifdef KL_HTTP_TESTING
void http_testing_set_ca_file(std::string path) {
  std::lock_guard lock(g_test_ca_mutex);
  g_test_ca_file = std::move(path);
}
#endif

HttpError explain_curl_error(std::string_view step, int curl_code, int os_errno,
                             std::string_view detail) {
  // Uses the transfer's own message when there is one, otherwise curl's general text for the code.
  // Code and detail go to the log; the caller gets only the plain sentence.
  if (detail.empty() && curl_api()) detail = curl_api()->easy_strerror(static_cast<CURLcode>(curl_code));
  log_diag("{}（curl 错误码 {}：{}）", step, curl_code, detail);
  // Always of class Network, which fetch_site_text retries.
  return {std::string(curl_error_text(curl_code, os_errno)), HttpErrorClass::Network};
}

// Checks the address, loads libcurl, sets the options and then runs one transfer per hop. An HTTP
// error status is not a failure here: a 404 or 500 comes back as a response, with its body already
// given to the sink.
std::expected<HttpResponse, HttpError> https_get(const HttpRequest& req, const HttpBodySink& sink) {
  auto target = parse_target(req.url);
  if (!target) return std::unexpected(target.error());

  if (const auto& api = curl_api(); !api) {
    log_diag("{}", api.error());
    return std::unexpected(fatal(fmt::format("无法初始化网络连接（{}）", api.error())));
  }
  CurlHandle h;
  h.curl = curl_fn().easy_init();
  if (!h.curl)
    return std::unexpected(fatal(
        fmt::format("无法初始化网络连接（{}）", handle_text("打开 HTTP 会话", CURLE_FAILED_INIT))));
  CURL* c = h.curl;

  Transfer t;
  t.sink = &sink;
  t.curl = c;
  // The receive limit works like a per-read time-out: once connected, a wait for the
  // response head or for more of the body longer than the limit ends the transfer.
  t.receive_limit = std::chrono::milliseconds(whole_millis(req.receive_timeout));
  // A result of 0 makes libcurl use its own default connect limit.
  const long connect_ms = static_cast<long>(whole_millis(req.connect_timeout));
  CURLcode rc = curl_fn().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  if (rc)
    return std::unexpected(
        fatal(fmt::format("无法设置连接超时（{}）", handle_text("设置超时", rc))));
  // libcurl leaves the progress callback out unless this option is 0, and the receive limit
  // depends on that callback.
  rc = curl_fn().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // The first failing option leaves its code in rc and the remaining calls are skipped, so the
  // message names that code.
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (rc)
    return std::unexpected(
        fatal(fmt::format("无法设置接收超时（{}）", handle_text("设置超时", rc))));
  char errbuf[CURL_ERROR_SIZE] = {0};
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  rc = curl_fn().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // libcurl copies string options, so the temporary string may end with this statement.
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_USERAGENT, http_user_agent().c_str());
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // The loop below follows redirects itself, so that next_location can test each new address for
  // https.
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as given
  // libcurl undoes the compression itself, and the sink sees plain content.
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the requested host; the option before it requires
  // a trusted chain.
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!rc && !build_extra_root_pem().empty())
    rc = curl_fn().easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_root);
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // libcurl writes into this array during the transfer, so it must live as long as the loop.
  if (!rc) rc = curl_fn().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  t.allow_peer = &req.allow_peer;
  // The callback is installed only when the request carries a check; otherwise libcurl opens its
  // sockets itself.
  if (!rc && req.allow_peer) rc = curl_fn().easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  if (!rc && req.allow_peer) rc = curl_fn().easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
#ifdef KL_HTTP_TESTING
  std::string ca_file;
  {
    // The lock is held only for the copy, not for the length of the transfer.
    std::lock_guard lock(g_test_ca_mutex);
    ca_file = g_test_ca_file;
  }
  if (!rc && !ca_file.empty()) rc = curl_fn().easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
#endif
  if (rc)
    return std::unexpected(
        fatal(fmt::format("无法创建官网请求（{}）", handle_text("创建 HTTP 请求", rc))));

  // An unusable host gets the same answer as a name that cannot be resolved, so it is of class
  // Network and not Fatal.
  if (!plausible_host(target->host))
    return std::unexpected(explain_curl_error("连接官网失败", CURLE_COULDNT_RESOLVE_HOST, 0));
  std::string address = curl_address(*target);

  // Each pass is one hop on the same handle, so the options set above, the peer check included,
  // hold for all of them.
  for (int redirects = 0;; ++redirects) {
    if (curl_fn().easy_setopt(c, CURLOPT_URL, address.c_str()) != CURLE_OK)
      return std::unexpected(
          fatal(fmt::format("无法连接官网（{}）", handle_text("连接服务器", CURLE_URL_MALFORMAT))));
    // Clears what the previous hop left behind; a stale discard flag could swallow the next body.
    t.discard = false;
    t.head_status = 0;
    t.last_received = -1;
    t.receive_timed_out = false;
    t.refused_peer.clear();
    errbuf[0] = '\0';
    rc = curl_fn().easy_perform(c);
    // Comes before the curl code, which would say only that writing failed.
    if (t.sink_error) return std::unexpected(std::move(*t.sink_error));
    // A refusal counts only when the transfer failed, because libcurl may have reached the host
    // through another address.
    if (rc != CURLE_OK && !t.refused_peer.empty())
      return std::unexpected(fatal(std::string(kRefusedPeerText) + t.refused_peer));
    // Our own abort arrives as a callback error; this gives it the code whose text speaks of a
    // time-out.
    if (t.receive_timed_out) rc = CURLE_OPERATION_TIMEDOUT;
    if (rc != CURLE_OK) {
      long os_errno = 0;
      curl_fn().easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
      long status = 0;
      curl_fn().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      curl_off_t tls_done = 0;
      curl_fn().easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &tls_done);
      // Finds how far the hop got: a status or body means reading had begun, a finished TLS
      // handshake means the response was awaited, and anything else means connecting.
      std::string_view step = (t.body_seen || status != 0) ? "读取官网数据失败"
                              : tls_done > 0               ? "接收官网响应失败"
                                                           : "连接官网失败";
      return std::unexpected(explain_curl_error(step, rc, static_cast<int>(os_errno), errbuf));
    }
    // Nothing was held back from the sink, so this response is the final one.
    if (!t.discard) break;
    auto next = next_location(c);
    if (!next) break;
    // redirects starts at 0, so the tenth redirect compares 10 > 10 and is followed, while the
    // eleventh compares 11 > 10 and fails.
    if (redirects + 1 > kMaxRedirects)
      return std::unexpected(explain_curl_error("接收官网响应失败", CURLE_TOO_MANY_REDIRECTS, 0));
    address = std::move(*next);
  }

  long status = 0;
  // The range test makes the conversion to 16 bits exact.
  if (curl_fn().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0 ||
      status > 65535)
    return std::unexpected(fatal("无法读取 HTTP 状态码"));
  return HttpResponse{static_cast<std::uint16_t>(status), content_length_of(c)};
}

// Makes up to three attempts. Network errors and 5xx answers are tried again; any other status,
// 404 included, is returned as the result.
std::expected<SiteText, std::string> fetch_site_text(std::string_view url,
                                                     const CancelProbe& cancel,
                                                     const FetchPacing& pacing) {
  // The caller may supply its own sleep, which lets the pauses run without real waiting.
  auto sleep = pacing.sleep ? pacing.sleep
                            : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // An empty probe means the fetch cannot be cancelled.
  auto stop = [&] { return cancel && cancel(); };
  HttpRequest req{std::string(url), 10s, 10s, {}};

  for (int attempt = 1;; ++attempt) {
    // Created anew for each attempt, so part of a failed answer cannot end up in the next one.
    std::string body;
    HttpBodySink sink = [&](std::span<const std::uint8_t> chunk,
                            std::optional<std::uint64_t>) -> std::expected<void, HttpError> {
      if (stop()) return std::unexpected(HttpError{"已取消", HttpErrorClass::Cancelled});
      // Tested before appending: exactly 65536 bytes are accepted, one more ends the fetch. The
      // error is Fatal, so an oversized answer is not fetched again.
      if (body.size() + chunk.size() > kSiteTextCap)
        return std::unexpected(fatal("官网返回的内容超过大小上限"));
      body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return {};
    };
    auto r = https_get(req, sink);
    HttpError err;
    if (r) {
      // The body is made valid UTF-8 only here, when complete, since a character may be split
      // between two pieces.
      if (r->status < 500 || r->status > 599) return SiteText{r->status, utf8_lossy(body)};
      err = {fmt::format("官网暂时不可用（HTTP {}）", r->status), HttpErrorClass::Server};
    } else {
      err = std::move(r.error());
      if (err.cls == HttpErrorClass::Fatal || err.cls == HttpErrorClass::Cancelled)
        return std::unexpected(err.message);
    }
    if (attempt >= kSiteTextAttempts)
      return std::unexpected(
          fmt::format("{}；已尝试 {} 次仍未成功", err.message, kSiteTextAttempts));

    // Waits 700 ms after the first failure and 1400 ms after the second; the third has already
    // returned above.
    const auto pause = std::chrono::milliseconds(700 * attempt);
    log_diag("{} 第 {} 次失败（{}）；{} 毫秒后重试", kSiteTextLabel, attempt, err.message,
             pause.count());
    // 700 ms are slept as 14 slices of 50 ms, with the probe asked before each one.
    for (auto left = pause; left > 0ms; left -= kPauseSlice) {
      if (stop()) return std::unexpected("已取消");
      sleep(std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(kPauseSlice)));
    }
    // Catches a cancellation during the last slice, before a new request goes out.
    if (stop()) return std::unexpected("已取消");
  }
}

// "v1.20.3" gives 1, 20 and 3. The number of parts is free; an empty part, a sign or a suffix such
// as "-rc1" makes the whole text invalid.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  std::string_view s = trim_utf8_white_space(text);
  if (s.starts_with('v')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::vector<std::uint64_t> parts;
  for (;;) {
    std::size_t dot = s.find('.');
    // Without a further dot the count is npos, and substr takes all that remains.
    std::string_view part = s.substr(0, dot);
    if (!all_digits(part)) return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : part) {
      auto d = static_cast<std::uint64_t>(ch - '0');
      // Tests for overflow before multiplying. With v = 1844674407370955161 a last digit of 5
      // gives exactly UINT64_MAX and passes, while 6 is refused.
      if (v > (UINT64_MAX - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
    parts.push_back(v);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

// Text that is no IP address at all, the empty string included, counts as not public.
bool is_public_address(std::string_view ip) {
  std::string text(ip);
  unsigned char a[16];
  if (::inet_pton(AF_INET, text.c_str(), a) == 1) {
    const unsigned b0 = a[0], b1 = a[1];
    // The masks cover ranges that end inside a byte. For 172.20.x.x, 20 & 0xF0 is 16, so it is
    // private; for 172.32.x.x the result is 32 and the address is public. Likewise 100.64 to
    // 100.127 match, and everything from 224 up is excluded.
    return !(b0 == 0 || b0 == 10 || b0 == 127 || (b0 == 169 && b1 == 254) ||
             (b0 == 172 && (b1 & 0xF0) == 16) || (b0 == 192 && b1 == 168) ||
             (b0 == 100 && (b1 & 0xC0) == 64) || b0 >= 224);
  }
  if (::inet_pton(AF_INET6, text.c_str(), a) != 1) return false;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a, kMapped, 12) == 0)
    return is_public_address(fmt::format("{}.{}.{}.{}", a[12], a[13], a[14], a[15]));
  bool all_zero_but_last = true;
  for (int i = 0; i < 15; ++i) all_zero_but_last = all_zero_but_last && a[i] == 0;
  if (all_zero_but_last && (a[15] == 0 || a[15] == 1)) return false;  // :: and ::1
  if ((a[0] & 0xFE) == 0xFC) return false;                            // fc00::/7 unique local
  // The second byte counts with its top two bits only: 0xBF & 0xC0 is 0x80 and matches, 0xC0 does
  // not.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;            // fe80::/10 link-local
  if (a[0] == 0xFF) return false;                                     // multicast
  return true;
}

}  // namespace kl
