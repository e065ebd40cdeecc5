/*
 * Answers a request path of the form /img/{encoded URL} with the remote picture or a short error
 * text. The checks run in a fixed order: path shape and decoding (404), the user's permission
 * (403), the https prefix (400), and only then the network. The fetch collects the body in memory
 * under a cap, retries network errors and 5xx answers after growing pauses, and returns either
 * status and body or a failure text, which becomes a 502.
 */
#include "services/image_proxy.hpp"

#include <thread>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;

constexpr auto kProxyPauseSlice = 50ms;

ImageProxyResponse text_response(int status, std::string_view text) {
  return {status, {{"content-type", "text/plain; charset=utf-8"}}, std::string(text)};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" must be followed by two hexadecimal digits; other bytes are kept ("+" too).
std::optional<std::string> decode_strict(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two more bytes must follow the "%": in "a%4" i is 1 and 1 + 2 >= 3 refuses it, while "a%41"
    // has size 4 and passes.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    // Skipping both digits keeps decoding to a single pass: "%2541" becomes "%41", not "A".
    i += 2;
  }
  return out;
}

}  // namespace

std::string_view image_mime_for_url(std::string_view url) {
  // Without "?" or "#" the search gives npos and substr keeps the whole URL. Lower-casing lets
  // ".PNG" match.
  const std::string lower = ascii_lower(url.substr(0, url.find_first_of("?#")));
  struct Row {
    std::string_view ending, mime;
  };
  static constexpr Row kRows[] = {
      {".png", "image/png"},    {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},    {".webp", "image/webp"}, {".bmp", "image/bmp"},
      {".ico", "image/x-icon"}, {".avif", "image/avif"}, {".svg", "image/svg+xml"},
  };
  for (const auto& r : kRows)
    if (lower.ends_with(r.ending)) return r.mime;
  return "application/octet-stream";
}

std::expected<std::pair<std::uint16_t, std::string>, std::string> fetch_remote_image(
    const std::string& url, const ImageProxyOptions& options) {
  HttpRequest req{url, 10s, 10s, options.allow_peer};
  for (int attempt = 1;; ++attempt) {
    // Fresh for each attempt, so bytes from a broken transfer never end up in front of the next
    // one's.
    std::string body;
    HttpBodySink sink = [&](std::span<const std::uint8_t> chunk,
                            std::optional<std::uint64_t>) -> std::expected<void, HttpError> {
      // Tested before appending, so the body never grows past the cap; exactly 20971520 bytes
      // still pass. Being fatal, the error is not retried.
      if (body.size() + chunk.size() > kImageProxyMaxBytes)
        return std::unexpected(HttpError{"远程图片超过大小上限", HttpErrorClass::Fatal});
      body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return {};
    };
    auto r = https_get(req, sink);
    HttpError err;
    if (r) {
      if (r->status < 500 || r->status > 599) return std::make_pair(r->status, std::move(body));
      err = {fmt::format("远程服务器暂时不可用（HTTP {}）", r->status), HttpErrorClass::Server};
    } else {
      err = std::move(r.error());
      if (err.cls == HttpErrorClass::Fatal || err.cls == HttpErrorClass::Cancelled)
        return std::unexpected(err.message);
    }
    // The last attempt returns before the pause, so the waits are only 700 and 1400 ms.
    if (attempt >= kImageProxyAttempts)
      return std::unexpected(
          fmt::format("{}；已尝试 {} 次仍未成功", err.message, kImageProxyAttempts));
    const auto pause = std::chrono::milliseconds(700 * attempt);
    log_diag("{} 第 {} 次失败（{}）；{} 毫秒后重试", "读取远程图片", attempt, err.message,
             pause.count());
    for (auto left = pause; left > 0ms; left -= kProxyPauseSlice) {
      const auto slice = std::min(left, std::chrono::milliseconds(kProxyPauseSlice));
      if (options.sleep)
        options.sleep(slice);
      else
        std::this_thread::sleep_for(slice);
    }
  }
}

ImageProxyResponse serve_image_proxy(std::string_view path, const ImageProxyOptions& options) {
  constexpr std::string_view kNotProxy = "不是图片代理地址";
  if (!path.starts_with("/img/")) return text_response(404, kNotProxy);
  auto url = decode_strict(path.substr(5));
  if (!url || url->empty() || !is_valid_utf8(*url)) return text_response(404, kNotProxy);

  // A missing callback and unreadable settings both give none, which refuses just as false does.
  const std::optional<bool> allowed =
      options.remote_images_allowed ? options.remote_images_allowed() : std::nullopt;
  if (!allowed || !*allowed)
    return text_response(403, "远程图片已按「默认不联网」屏蔽（可在设置里开启）");
  if (!url->starts_with("https://")) return text_response(400, "只允许 https 图片地址");

  auto fetched = fetch_remote_image(*url, options);
  if (!fetched) return text_response(502, fetched.error());
  if (fetched->first < 200 || fetched->first > 299)
    return text_response(502, fmt::format("远程服务器返回 HTTP {}", fetched->first));
  // Any 2xx from the remote server, such as 206, is passed on as 200.
  return {200,
          {{"content-type", std::string(image_mime_for_url(*url))},
           {"cache-control", "public, max-age=300"}},
          std::move(fetched->second)};
}

}  // namespace kl
