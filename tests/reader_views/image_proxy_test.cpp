// The image proxy against a loopback HTTPS server with a CA made at test time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "../http/tls_harness.hpp"
#include "services/image_proxy.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests hand percent-encoded remote addresses to serve_image_proxy and check the status, body
// and headers it answers. The fixture prepares certificates, then the CA setting, then one HTTPS
// server, in that order, and its tests share that server. Permission, peer check and sleeping are
// hooks set anew before each test, so a test can change the policy or add up retry delays without
// waiting. The tests at the end call the address check and the URL-to-type lookup directly and
// need no server.
std::string encode(std::string_view url) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would index before the start of hex and is not a
  // valid argument for isalnum.
  for (unsigned char c : url) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += char(c);
    } else {
      out += '%';
      // High half first, then low: ':' is 0x3A and becomes "%3A".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class ImageProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kl-proxy-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_TRUE(testing_tls::make_ca_and_server(dir_, "pics"));
    http_testing_set_ca_file((dir_ / "pics-ca.pem").string());
    server_ = testing_tls::start_server(
        KL_PICTURE_SERVER_SCRIPT,
        {(dir_ / "pics-srv.pem").string(), (dir_ / "pics-srv.key").string()});
    // url() builds its addresses from this port, so a zero port ends the setup here.
    ASSERT_NE(server_.port, 0);
  }
  static void TearDownTestSuite() {
    testing_tls::stop_server(server_);
    fs::remove_all(dir_);
  }
  void SetUp() override {
    allowed_ = true;
    // The hook reads allowed_ at the time of the call, so a test may flip it between two requests.
    options_.remote_images_allowed = [this]() -> std::optional<bool> { return allowed_; };
    options_.allow_peer = [](std::string_view) { return true; };  // the test server is local
    options_.sleep = [this](std::chrono::milliseconds d) { slept_ += d; };
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_.port) + path;
  }
  ImageProxyResponse proxy(const std::string& remote) {
    return serve_image_proxy("/img/" + encode(remote), options_);
  }
  static inline fs::path dir_;
  static inline testing_tls::Server server_;
  std::optional<bool> allowed_;
  ImageProxyOptions options_;
  std::chrono::milliseconds slept_{0};
};

// Names are compared exactly, case included; an absent header gives an empty string, the same as
// an empty value.
std::string header(const ImageProxyResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

TEST_F(ImageProxy, ServesAPictureOnlyWhileAllowed) {
  auto ok = proxy(url("/a.png"));
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, "\x89PNG-picture");
  EXPECT_EQ(header(ok, "content-type"), "image/png");
  EXPECT_EQ(header(ok, "cache-control"), "public, max-age=300");
  allowed_ = false;
  // The same address succeeded a moment ago, so the 403 shows that an earlier success does not
  // carry over once permission is withdrawn.
  auto off = proxy(url("/a.png"));
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.body, "远程图片已按「默认不联网」屏蔽（可在设置里开启）");
  EXPECT_EQ(proxy("http://x/a.png").status, 403);  // off: even a non-https address
  allowed_ = std::nullopt;                         // settings unreadable
  EXPECT_EQ(proxy(url("/a.png")).status, 403);
}

TEST_F(ImageProxy, RefusesMalformedAndNonHttpsAddresses) {
  // In turn: nothing after the prefix, a cut-off escape, an escape that is not hex, another
  // prefix, and an escape whose byte is not valid UTF-8.
  for (std::string path : {"/img/", "/img/%4", "/img/%zz", "/other/x", "/img/%FF"})
    EXPECT_EQ(serve_image_proxy(path, options_).body, "不是图片代理地址") << path;
  EXPECT_EQ(proxy("http://127.0.0.1/a.png").body, "只允许 https 图片地址");
  // The scheme is matched by case, so capitals are refused as well.
  EXPECT_EQ(proxy("HTTPS://127.0.0.1/a.png").status, 400);
}

TEST_F(ImageProxy, ServerErrorsAreTriedThreeTimes) {
  ::testing::internal::CaptureStderr();
  auto r = proxy(url("/busy.png"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "远程服务器暂时不可用（HTTP 503）；已尝试 3 次仍未成功");
  // Two waits lie between three attempts, 700 + 1400 ms; none follows the last one.
  EXPECT_EQ(slept_, 2100ms);
  EXPECT_NE(log.find("[Kestrolane] 读取远程图片 第 1 次失败（远程服务器暂时不可用（HTTP "
                     "503））；700 毫秒后重试\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("第 2 次失败（远程服务器暂时不可用（HTTP 503））；1400 毫秒后重试"),
            std::string::npos);
  // One line for each wait; the final failure is told only in the response.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST_F(ImageProxy, SizeCapAndOtherStatuses) {
  auto over = proxy(url("/over.png"));
  EXPECT_EQ(over.status, 502);
  EXPECT_EQ(over.body, "远程图片超过大小上限");
  EXPECT_EQ(slept_, 0ms);  // one attempt
  auto max = proxy(url("/max.png"));
  EXPECT_EQ(max.status, 200);
  EXPECT_EQ(max.body.size(), 20u * 1024 * 1024);
  auto missing = proxy(url("/missing.png"));
  EXPECT_EQ(missing.body, "远程服务器返回 HTTP 404");
  auto empty = proxy(url("/empty"));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(header(empty, "content-type"), "application/octet-stream");
}

TEST_F(ImageProxy, RedirectToHttpIsRefused) {
  auto r = proxy(url("/to-http.png"));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "远程服务器返回 HTTP 302");
}

TEST_F(ImageProxy, LocalAddressesAreRefusedByTheAddressConnectedTo) {
  // This replaces the hook from SetUp that lets every peer through.
  options_.allow_peer = is_public_address;
  auto r = proxy(url("/a.png"));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, std::string(kRefusedPeerText) + "127.0.0.1");
  // A name that resolves to this machine is judged by its address too.
  auto named = proxy("https://localhost:" + std::to_string(server_.port) + "/a.png");
  EXPECT_EQ(named.status, 502);
  EXPECT_TRUE(named.body.starts_with(std::string(kRefusedPeerText))) << named.body;
}

TEST(PublicAddress, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", true},           {"127.0.0.1", false},     {"10.1.2.3", false},
      {"172.16.0.1", false},       {"172.32.0.1", true},     {"192.168.1.1", false},
      {"169.254.1.1", false},      {"100.64.0.1", false},    {"0.0.0.0", false},
      {"224.0.0.1", false},        {"::1", false},           {"::", false},
      {"fe80::1", false},          {"fd00::1", false},       {"2001:4860::8888", true},
      {"::ffff:127.0.0.1", false}, {"::ffff:8.8.8.8", true}, {"nonsense", false},
  };
  for (const auto& [ip, pub] : cases) EXPECT_EQ(is_public_address(ip), pub) << ip;
}

TEST(ImageMime, FromTheUrlAlone) {
  // The query is cut off and the extension matched without regard to case: "x.JPG?size=large" is
  // looked up as jpg.
  EXPECT_EQ(image_mime_for_url("https://e/x.JPG?size=large"), "image/jpeg");
  EXPECT_EQ(image_mime_for_url("https://e/x.png#x"), "image/png");
  EXPECT_EQ(image_mime_for_url("https://e/x"), "application/octet-stream");
  EXPECT_EQ(image_mime_for_url("https://e/x.svg"), "image/svg+xml");
}

}  // namespace
}  // namespace kl
