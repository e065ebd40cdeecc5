/*
 * Checks how pages packed with Brotli are unpacked and served under a Content Security Policy.
 * Tests of whole replies fill a Table with compressed blobs, hand its entries to an AssetProvider
 * and ask serve_page_origin for a path, then look at status, body and policy header. The entries
 * hold bare pointers into the Table, so it has to outlive the provider. The nonce source is passed
 * in as a function, which lets a test use a counter, a fixed number or system_nonce.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/shell/assets.hpp"
#include "platform/shell/context.hpp"

using namespace kl::shell;

namespace {

std::string compress(const std::string& plain) {
  size_t cap = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(cap, '\0');
  size_t n = cap;
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  // n went in as the room available and came back as the bytes written. Without this cut the
  // stream would be followed by zero bytes, and the decoder refuses anything after the end of a
  // stream.
  out.resize(n);
  return out;
}

// A small table in the shape the build generates.
struct Table {
  // A deque, because push_back leaves existing elements where they are. In a vector, growth would
  // move the strings, and short ones keep their bytes inside the string object, so earlier entries
  // would point at freed memory. For the same reason a copied Table would still point into the
  // original's blobs.
  std::deque<std::string> blobs;
  std::vector<EmbeddedAsset> entries;
  void add(std::string_view key, const std::string& plain, bool corrupt = false) {
    blobs.push_back(compress(plain));
    // Cut before the entry is made, so that its pointer and size describe the shortened stream.
    if (corrupt) blobs.back().resize(blobs.back().size() / 2);
    entries.push_back({key, reinterpret_cast<const unsigned char*>(blobs.back().data()),
                       blobs.back().size()});
  }
};

const std::string kIndex = "<!doctype html><title>Kestrolane</title><div id=\"app\"></div>";
// Carries the style nonce placeholder, which kIndex lacks; the nonce test relies on that
// difference.
const std::string kSnap =
    "<style nonce=\"__KL_STYLE_NONCE__\">html,body{margin:0}</style><div id=\"snapbar-root\">";

Table sample() {
  Table t;
  t.add("/index.html", kIndex);
  t.add("/snapbar.html", kSnap);
  t.add("/assets/index-AbCd1234.js", "console.log(1)");
  t.add("/assets/index-AbCd1234.css", "body{}");
  // Present in the table but impossible to unpack, unlike a path that has no entry at all.
  t.add("/assets/broken-00000000.js", std::string(5000, 'x'), /*corrupt=*/true);
  return t;
}

// The first call gives 1001 and the count runs on through the whole process, so no test should
// expect an exact value from it.
unsigned long long counter_nonce() {
  static unsigned long long n = 1000;
  return ++n;
}

}  // namespace

TEST(Brotli, RoundTripAndDamage) {
  std::string plain(200000, 'a');
  // Breaks up the single run of 'a': position 7 becomes 'h', 14 becomes 'o', 28 becomes 'c'.
  for (size_t i = 0; i < plain.size(); i += 7) plain[i] = char('a' + i % 26);
  auto packed = compress(plain);
  EXPECT_EQ(brotli_decompress(packed), plain);
  EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() - 3)));
  EXPECT_FALSE(brotli_decompress(packed + "junk"));
  EXPECT_FALSE(brotli_decompress("not brotli at all"));
}

TEST(Policy, StoredPolicyIsTheProductsSixDirectives) {
  EXPECT_EQ(stored_content_security_policy().size(), 370u);
  const std::string p = content_security_policy();
  EXPECT_NE(p.find("connect-src 'self' ipc: http://ipc.localhost http://tl.localhost tl:"),
            std::string::npos);
  EXPECT_NE(p.find("img-src 'self' data: asset: http://asset.localhost http://smpreview.localhost "
                   "http://tl.localhost tl: smpreview:"),
            std::string::npos);
  EXPECT_NE(p.find("media-src 'self' http://tl.localhost blob: tl:"), std::string::npos);
  EXPECT_EQ(p.find("script-src"), std::string::npos);
  // The optional origin is added right after `blob: tl:`, which is how the media-src sources end
  // in the check above.
  EXPECT_NE(content_security_policy("http://127.0.0.1:4242").find("blob: tl: http://127.0.0.1:4242"),
            std::string::npos);
}

TEST(Serving, PathCandidatesInOrder) {
  auto t = sample();
  AssetProvider a(t.entries);
  struct Case {
    const char* path;
    int status;
    std::string body;
    bool has_policy;
  };
  const Case cases[] = {
      {"/", 200, kIndex, true},
      {"/index.html", 200, kIndex, true},
      {"/assets/index-AbCd1234.js", 200, "console.log(1)", false},
      {"/assets/gone-12345678.js", 200, kIndex, true},  // old chunk names get the main page
      {"/assets/broken-00000000.js", 200, kIndex, true},  // damaged stream = missing
  };
  for (const auto& c : cases) {
    auto r = serve_page_origin(a, c.path, content_security_policy(), counter_nonce);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(!r.header("Content-Security-Policy").empty(), c.has_policy) << c.path;
  }
  // No entry has this exact name, so snapbar.html must be tried before the main page. Both would
  // answer 200; only the body tells them apart.
  auto snap = serve_page_origin(a, "/snapbar", content_security_policy(), counter_nonce);
  EXPECT_EQ(snap.status, 200);
  EXPECT_NE(snap.body.find("snapbar-root"), std::string::npos);
}

TEST(Serving, ContentTypes) {
  EXPECT_EQ(content_type_for("/assets/x-1.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/x-1.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/a.bin"), "application/octet-stream");
}

TEST(Serving, MissingMainPageIs500) {
  Table t;
  t.add("/assets/a-1.js", "x");
  AssetProvider a(t.entries);
  // With no /index.html to fall back on, the reply is an error that names the requested path.
  auto r = serve_page_origin(a, "/nothing", "default-src 'self'", counter_nonce);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: /nothing");
}

TEST(Serving, SnapbarNonceIsFreshPerLoadAndAllowedByStyleSrc) {
  auto t = sample();
  AssetProvider a(t.entries);
  const auto policy = content_security_policy();
  auto r1 = serve_page_origin(a, "/snapbar.html", policy, system_nonce);
  auto r2 = serve_page_origin(a, "/snapbar.html", policy, system_nonce);
  auto nonce_of = [](const std::string& body) {
    // 7 is the length of `nonce="`, so s is the first character of the value.
    auto s = body.find("nonce=\"") + 7;
    return body.substr(s, body.find('"', s) - s);
  };
  const auto n1 = nonce_of(r1.body), n2 = nonce_of(r2.body);
  EXPECT_NE(n1, n2);
  EXPECT_EQ(r1.body.find("__KL_STYLE_NONCE__"), std::string::npos);
  const auto csp = r1.header("Content-Security-Policy");
  EXPECT_NE(csp.find("'nonce-" + n1 + "'"), std::string::npos);
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  // No script nonce and no digest: script-src stays absent, scripts fall back to default-src.
  EXPECT_EQ(csp.find("script-src"), std::string::npos);
  // No placeholder in the page means no nonce, and the policy goes out unchanged.
  auto idx = serve_page_origin(a, "/index.html", policy, system_nonce);
  EXPECT_EQ(idx.header("Content-Security-Policy"), policy);
}

TEST(Serving, DigestsCreateScriptSrcWithSelfFirst) {
  // The policy has no script-src, so one is appended: 'self', then the nonce, then the digests in
  // the order given. The style-src stays as it was because the body holds no style placeholder.
  auto served = apply_serving_policy("default-src 'self'; style-src 'unsafe-inline'",
                                     "<script nonce=\"__KL_SCRIPT_NONCE__\"></script>",
                                     {"'sha256-AAAA'", "'sha256-BBBB'"}, [] { return 42ull; });
  EXPECT_EQ(served.policy,
            "default-src 'self'; style-src 'unsafe-inline'; "
            "script-src 'self' 'nonce-42' 'sha256-AAAA' 'sha256-BBBB'");
  EXPECT_EQ(served.body, "<script nonce=\"42\"></script>");
}
