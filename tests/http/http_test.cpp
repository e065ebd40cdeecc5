/*
 * Drives the HTTPS client, the retrying text fetch built for site information and the version
 * parser, mostly against two loopback TLS servers. The suite starts both servers once and lets the
 * client trust only the CA of the first, so the second shows a failed certificate check. Tests
 * either call get(), whose sink collects the body, or fetch_site_text() with a recorder that notes
 * the retry pauses instead of sleeping. The server counts requests per key, and /count reads the
 * number back to prove how many attempts were made, so each test needs a key of its own.
 */
#include "services/http.hpp"

#include "http/tls_harness.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_tls::make_ca_and_server;
using testing_tls::Server;
using testing_tls::stop_server;

// The script expects the certificate first and the key second.
Server start_server(const fs::path& cert, const fs::path& key) {
  return testing_tls::start_server(KL_HTTP_SERVER_SCRIPT, {cert.string(), key.string()});
}

// Directory and servers are static, so one pair serves all tests of the suite, and the server's
// request counters carry over from one test to the next.
class Https : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "kl-http-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    // Both CAs sign a certificate for 127.0.0.1. The address therefore matches on either server,
    // and the issuer is the only thing that can make the check fail.
    ASSERT_TRUE(make_ca_and_server(dir_, "trusted"));
    ASSERT_TRUE(make_ca_and_server(dir_, "other"));
    http_testing_set_ca_file((dir_ / "trusted-ca.pem").string());
    good_ = start_server(dir_ / "trusted-srv.pem", dir_ / "trusted-srv.key");
    foreign_ = start_server(dir_ / "other-srv.pem", dir_ / "other-srv.key");
  }
  static void TearDownTestSuite() {
    stop_server(good_);
    stop_server(foreign_);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir_, ec);
  }
  // A server that did not start has port 0, as it also has when the suite setup stopped early. A
  // failed assertion here skips the test body.
  void SetUp() override {
    ASSERT_GT(good_.port, 0);
    ASSERT_GT(foreign_.port, 0);
  }

  // The path is appended as given, so an empty one yields an address without any slash.
  static std::string url(const std::string& path, const Server& s = good_) {
    return "https://127.0.0.1:" + std::to_string(s.port) + path;
  }

  // Body, chunk count and largest chunk are recorded by the sink, so they also tell whether any
  // data was handed over before a request failed.
  struct Got {
    std::expected<HttpResponse, HttpError> result;
    std::string body;
    std::size_t chunks = 0;
    std::size_t biggest = 0;
  };
  static Got get(const std::string& u, std::chrono::nanoseconds receive = 10s) {
    Got g;
    HttpRequest req{u, 10s, receive, {}};
    // Returning an empty expected tells the client to go on; an error returned here would end the
    // request.
    g.result = https_get(req, [&](std::span<const std::uint8_t> b, std::optional<std::uint64_t>) {
      g.body.append(reinterpret_cast<const char*>(b.data()), b.size());
      ++g.chunks;
      g.biggest = std::max(g.biggest, b.size());
      return std::expected<void, HttpError>{};
    });
    return g;
  }

  static inline fs::path dir_;
  static inline Server good_, foreign_;
};

// Records the pauses instead of sleeping.
struct Pauses {
  std::vector<std::chrono::milliseconds> slices;
  // The function captures this, so the recorder has to outlive the pacing object and must not be
  // moved while it is in use.
  FetchPacing pacing() {
    return FetchPacing{[this](std::chrono::milliseconds d) { slices.push_back(d); }};
  }
  // A pause arrives as many short slices; their sum is the back-off time that would have been
  // waited.
  std::chrono::milliseconds total() const {
    std::chrono::milliseconds t{0};
    for (auto s : slices) t += s;
    return t;
  }
};

// Each address is refused with a Fatal error before any connection. The scheme is matched in lower
// case only, a port may not carry a sign or be empty, and 65536 is one above the highest port.
TEST(HttpAddress, ChecksInOrderWithoutTouchingTheNetwork) {
  struct Case {
    const char* url;
    const char* message;
  } cases[] = {
      {"http://example.com/", "只允许 https 地址"},
      {"HTTPS://example.com/", "只允许 https 地址"},
      {"", "只允许 https 地址"},
      {"https://", "地址缺少主机名"},
      {"https:///path", "地址缺少主机名"},
      {"https://:443", "地址缺少主机名"},
      {"https://[::1", "IPv6 地址缺少 ]"},
      {"https://[::1]:+5", "端口号无效"},
      {"https://[::1]:-5", "端口号无效"},
      {"https://[::1]:+", "端口号无效"},
      {"https://[::1]:65536", "端口号无效"},
      {"https://[::1]:", "端口号无效"},
      {"https://host:123456/", "端口号无效"},
      {"https://host:70000/", "端口号无效"},
      {"https://[]:1/", "地址缺少主机名"},
  };
  for (const auto& c : cases) {
    auto r = https_get({c.url}, [](auto, auto) { return std::expected<void, HttpError>{}; });
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), (HttpError{c.message, HttpErrorClass::Fatal})) << c.url;
  }
}

TEST_F(Https, OkWithStatusLengthAndBody) {
  auto g = get(url("/ok"));
  ASSERT_TRUE(g.result) << g.result.error().message;
  EXPECT_EQ(g.result->status, 200);
  EXPECT_EQ(g.result->content_length, 5u);
  EXPECT_EQ(g.body, "1.2.3");
}

// The server answers with the request target, the user agent and the accepted encodings, joined by
// bars. The percent escapes must come back untouched, neither decoded nor escaped twice.
TEST_F(Https, SendsUserAgentPathQueryAndEncodings) {
  auto g = get(url("/echo?a=1&b=%E4%B8%AD"));
  ASSERT_TRUE(g.result);
  EXPECT_EQ(g.body, "/echo?a=1&b=%E4%B8%AD|Marrowick-Kestrolane/1.0.0 (Linux)|gzip, deflate");
}

TEST_F(Https, HostWithoutPathAsksForRoot) {
  auto g = get(url(""));
  ASSERT_TRUE(g.result);
  EXPECT_EQ(g.result->status, 404);  // "/" is not served; the request reached it
}

TEST_F(Https, GzipAndDeflateBodiesArriveDecoded) {
  std::string text;
  // One line is 35 bytes in UTF-8, so the text is 70000 bytes. That exceeds the 65536 allowed for
  // a chunk below, which forces the decoded body to arrive in at least two.
  for (int i = 0; i < 2000; ++i) text += "Kestrolane 版本信息 0123456789\n";
  for (const char* path : {"/gzip", "/deflate"}) {
    auto g = get(url(path));
    ASSERT_TRUE(g.result) << path;
    EXPECT_EQ(g.result->status, 200) << path;
    EXPECT_EQ(g.body, text) << path;
    EXPECT_LE(g.biggest, 65536u);
    EXPECT_GT(g.chunks, 0u);
  }
}

TEST_F(Https, RedirectToHttpsIsFollowedToHttpIsNot) {
  auto ok = get(url("/to-https"));
  ASSERT_TRUE(ok.result);
  EXPECT_EQ(ok.result->status, 200);
  EXPECT_EQ(ok.body, "1.2.3");

  // A redirect down to plain http is not an error: the caller receives the 302 with its own body
  // and has to look at the status.
  auto refused = get(url("/to-http"));
  ASSERT_TRUE(refused.result);
  EXPECT_EQ(refused.result->status, 302);  // the redirect itself is the answer
  EXPECT_EQ(refused.body, "moved");
}

// The client gives up on a redirect loop with a Network error. Capturing stderr only keeps the
// expected log line out of the test output.
TEST_F(Https, EndlessRedirectsFail) {
  testing::internal::CaptureStderr();
  auto g = get(url("/loop"));
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(g.result);
  EXPECT_EQ(g.result.error().cls, HttpErrorClass::Network);
}

TEST_F(Https, CertificateOfAnotherCaIsRefused) {
  testing::internal::CaptureStderr();
  auto g = get(url("/ok", foreign_));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(g.result);
  EXPECT_EQ(g.result.error(),
            (HttpError{"与官网的加密连接失败（可能是代理拦截）", HttpErrorClass::Network}));
  // The certificate is checked before the sink sees any data. Code 60 in the log is curl's number
  // for a failed peer verification.
  EXPECT_TRUE(g.body.empty());
  EXPECT_NE(err.find("[Kestrolane] 连接官网失败（curl 错误码 60："), std::string::npos) << err;
}

TEST_F(Https, HostThatCouldBeReadAsUserInfoIsNoHost) {
  testing::internal::CaptureStderr();
  // The port belongs to the running server, which would answer if "user@" were dropped as login
  // data. The DNS error shows that the whole text was taken as the host name.
  auto g = get("https://user@127.0.0.1:" + std::to_string(good_.port) + "/ok");
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(g.result);
  EXPECT_EQ(g.result.error(), (HttpError{"官网域名解析不了（DNS 不通）", HttpErrorClass::Network}));
  EXPECT_TRUE(g.body.empty());
}

TEST_F(Https, ClosedPortIsRefused) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the kernel for a free one, and getsockname reads back which it chose. The
  // socket never listens, so connecting to that port is refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);  // nobody listens there now
  testing::internal::CaptureStderr();
  auto g = get("https://127.0.0.1:" + std::to_string(port) + "/");
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(g.result);
  EXPECT_EQ(g.result.error().message, "连接官网被拒绝");
}

TEST_F(Https, ReceiveLimitEndsAStalledBody) {
  testing::internal::CaptureStderr();
  // The receive limit is cut from 10 seconds to 1, so the stalled body runs into it.
  auto g = get(url("/stall?s=3"), 1s);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(g.result);
  EXPECT_EQ(g.result.error().message, "连接官网超时");
}

// An error from the sink reaches the caller unchanged, with its own message and class, and is not
// replaced by the client's wording for a broken transfer.
TEST_F(Https, SinkErrorEndsTheRequest) {
  HttpError stop{"mine", HttpErrorClass::Fatal};
  auto r = https_get({url("/size?n=200000")}, [&](auto, auto) -> std::expected<void, HttpError> {
    return std::unexpected(stop);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), stop);
}

TEST_F(Https, SiteTextReturnsBodyAnd404AtOnce) {
  Pauses p;
  auto ok = fetch_site_text(url("/ok"), {}, p.pacing());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "1.2.3");

  // A 404 counts as an answer: it comes back as a value with its status, after one request and
  // without a pause.
  auto nf = fetch_site_text(url("/status?key=nf&code=404"), {}, p.pacing());
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->status, 404);
  EXPECT_EQ(get(url("/count?key=nf")).body, "1");
  EXPECT_TRUE(p.slices.empty());
}

// Three attempts have two pauses between them, none after the last. Each pause is split into
// slices of at most 50 ms: 700 / 50 = 14 and 1400 / 50 = 28. The third failure writes no log line;
// the returned error tells the number of attempts instead.
TEST_F(Https, SiteTextRetries503ThreeTimesWithPauses) {
  Pauses p;
  testing::internal::CaptureStderr();
  auto r = fetch_site_text(url("/status?key=busy&code=503"), {}, p.pacing());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "官网暂时不可用（HTTP 503）；已尝试 3 次仍未成功");
  EXPECT_EQ(get(url("/count?key=busy")).body, "3");
  EXPECT_EQ(p.total(), 2100ms);  // 700 + 1400
  EXPECT_EQ(p.slices.size(), 14u + 28u);
  for (auto s : p.slices) EXPECT_LE(s, 50ms);
  EXPECT_EQ(
      err,
      "[Kestrolane] 读取官网信息 第 1 次失败（官网暂时不可用（HTTP 503））；700 毫秒后重试\n"
      "[Kestrolane] 读取官网信息 第 2 次失败（官网暂时不可用（HTTP 503））；1400 毫秒后重试\n");
}

// Only the first request fails, so the single pause is the 700 ms one and the earlier failure
// leaves no trace in the result.
TEST_F(Https, SiteTextRecoversOnALaterAttempt) {
  Pauses p;
  testing::internal::CaptureStderr();
  auto r = fetch_site_text(url("/status?key=rec&code=502&ok_after=1"), {}, p.pacing());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "recovered");
  EXPECT_EQ(p.total(), 700ms);
}

// The limit is inclusive: 65536 bytes pass and one more fails. Another attempt would not change
// the size, so the error comes without a pause and without the attempt count.
TEST_F(Https, SiteTextCapIsExactAndNotRetried) {
  Pauses p;
  auto exact = fetch_site_text(url("/size?n=65536"), {}, p.pacing());
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), 65536u);
  auto over = fetch_site_text(url("/size?n=65537"), {}, p.pacing());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "官网返回的内容超过大小上限");
  EXPECT_TRUE(p.slices.empty());
}

TEST_F(Https, SiteTextForeignCertificateFailsWithTheTlsText) {
  Pauses p;
  testing::internal::CaptureStderr();
  auto r = fetch_site_text(url("/ok", foreign_), {}, p.pacing());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  // A failed TLS handshake is retried like other network errors, hence the attempt count after the
  // message.
  EXPECT_EQ(r.error(), "与官网的加密连接失败（可能是代理拦截）；已尝试 3 次仍未成功");
}

// The cancel check runs between slices, so one slice is recorded out of the 14 that make up the
// first pause. The server's count of 1 proves that no second request followed.
TEST_F(Https, SiteTextCancelDuringThePauseStopsWithinASlice) {
  Pauses p;
  bool cancel = false;
  FetchPacing pacing{[&](std::chrono::milliseconds d) {
    p.slices.push_back(d);
    cancel = true;  // the user presses cancel during the first slice
  }};
  testing::internal::CaptureStderr();
  auto r = fetch_site_text(
      url("/status?key=cx&code=503"), [&] { return cancel; }, pacing);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已取消");
  EXPECT_EQ(p.slices.size(), 1u);
  EXPECT_EQ(get(url("/count?key=cx")).body, "1");
}

// The check also runs during a transfer that would succeed: /ok has a good answer, yet the caller
// gets the cancelled error.
TEST_F(Https, SiteTextCancelledBetweenChunks) {
  auto r = fetch_site_text(url("/ok"), [] { return true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已取消");
}

TEST_F(Https, SiteTextBodyIsDecodedLossily) {
  auto r = fetch_site_text(url("/latin1"), {});
  ASSERT_TRUE(r);
  // Malformed bytes become U+FFFD, which is EF BF BD in UTF-8, and the fetch still succeeds. The
  // valid "(" after them is not swallowed.
  EXPECT_EQ(r->body, "ok\xEF\xBF\xBD\xEF\xBF\xBD(");
}

// Surrounding white space, the ideographic space U+3000 included, and one lower-case "v" are
// dropped. Each part must then be digits only and fit 64 bits: 18446744073709551615 is the largest
// value, and one more gives no version.
TEST(HttpVersion, Parse) {
  using V = std::vector<std::uint64_t>;
  struct Case {
    const char* text;
    std::optional<V> out;
  } cases[] = {
      {"1.2.3", V{1, 2, 3}},
      {" \t v1.2.3\u3000\n", V{1, 2, 3}},
      {"v7", V{7}},
      {"18446744073709551615", V{18446744073709551615ULL}},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.", std::nullopt},
      {"1.2a", std::nullopt},
      {"1.-2", std::nullopt},
      {"V1.2", std::nullopt},
      {"vv1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.out) << c.text;
}

}  // namespace
}  // namespace kl
