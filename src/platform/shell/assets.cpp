/*
 * Answers page requests from a table of brotli-compressed files. serve_page_origin() tries a few
 * keys in turn, get() decompresses the entry that matches, and HTML then passes through
 * apply_serving_policy(), which puts fresh nonces into both the page text and its policy so that
 * the two agree. For that the policy is split into directives, extended and joined again. Other
 * files go out as decompressed, with a type chosen by extension.
 */
#include "platform/shell/assets.hpp"

#include <sys/random.h>

#include <algorithm>
#include <brotli/decode.h>
#include <random>

namespace kl::shell {

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t avail_in = compressed.size();
  uint8_t block[4096];
  BrotliDecoderResult res = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (true) {
    // The decoder moves next_in and avail_in itself, so each pass only hands it the whole block
    // again; the part it filled is 4096 minus avail_out.
    uint8_t* next_out = block;
    size_t avail_out = sizeof block;
    res = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(block), sizeof block - avail_out);
    if (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    break;
  }
  BrotliDecoderDestroyInstance(st);
  // NEEDS_MORE_INPUT here means the stream was cut short; trailing bytes after the end are
  // damage as well.
  if (res != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

// The table is viewed, not copied, so it must outlive the provider.
AssetProvider::AssetProvider(std::span<const EmbeddedAsset> table,
                             std::vector<std::string> script_digests)
    : table_(table), script_digests_(std::move(script_digests)) {}

std::optional<std::string> AssetProvider::get(std::string_view key) const {
  for (const auto& a : table_) {
    // With duplicate keys the first entry decides, even if its stream fails to decode.
    if (a.key == key) {
      return brotli_decompress({reinterpret_cast<const char*>(a.data), a.size});
    }
  }
  return std::nullopt;
}

std::vector<std::string> AssetProvider::digests(std::string_view) const {
  return script_digests_;
}

static bool ends_with(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

std::string content_type_for(std::string_view key) {
  struct Entry {
    std::string_view ext, type;
  };
  // Scripts, module workers included, must be text/javascript or the view refuses them.
  static constexpr Entry table[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"},
  };
  // The dot in each ending keeps them apart: .mjs does not match .js, and main.js.map matches only
  // .map. The match is case-sensitive.
  for (const auto& e : table) {
    if (ends_with(key, e.ext)) return std::string(e.type);
  }
  return "application/octet-stream";
}

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> out;
  size_t pos = 0;
  while (pos <= policy.size()) {
    size_t semi = policy.find(';', pos);
    // When no semicolon is left, semi is the end of the text, so pos becomes one past it and the
    // loop stops. Parts without a name, as in "a;;b", are dropped.
    if (semi == std::string_view::npos) semi = policy.size();
    std::string_view part = policy.substr(pos, semi - pos);
    Directive d;
    size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
      size_t j = i;
      while (j < part.size() && part[j] != ' ' && part[j] != '\t') ++j;
      if (j > i) {
        if (d.name.empty()) d.name = std::string(part.substr(i, j - i));
        else d.sources.emplace_back(part.substr(i, j - i));
      }
      i = j;
    }
    if (!d.name.empty()) out.push_back(std::move(d));
    pos = semi + 1;
  }
  return out;
}

std::string join_policy(const std::vector<Directive>& ds) {
  std::string out;
  for (const auto& d : ds) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

// Replaces every placeholder occurrence by a fresh number; returns the numbers in order.
std::vector<std::string> replace_nonces(std::string& body, std::string_view placeholder,
                                        const NonceSource& nonce) {
  std::vector<std::string> made;
  size_t pos = 0;
  while ((pos = body.find(placeholder, pos)) != std::string::npos) {
    std::string n = std::to_string(nonce());
    body.replace(pos, placeholder.size(), n);
    // The search resumes after the inserted number, so replaced text is not scanned again.
    pos += n.size();
    made.push_back(std::move(n));
  }
  return made;
}

void add_sources(std::vector<Directive>& ds, std::string_view name,
                 const std::vector<std::string>& nonces, const std::vector<std::string>& digests) {
  // With nothing to add, the policy keeps its directives: a new style-src would replace the
  // default-src fallback, and a nonce would make browsers ignore 'unsafe-inline'.
  if (nonces.empty() && digests.empty()) return;
  // Browsers honour the first of repeated directives, so the first is the one extended.
  auto it = std::find_if(ds.begin(), ds.end(), [&](const Directive& d) { return d.name == name; });
  if (it == ds.end()) {
    ds.push_back({std::string(name), {}});
    it = ds.end() - 1;
  }
  // A directive created here no longer falls back to default-src, so without 'self' the page's own
  // files that carry no nonce could be refused.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.emplace_back("'self'");
  }
  for (const auto& n : nonces) it->sources.push_back("'nonce-" + n + "'");
  for (const auto& d : digests) it->sources.push_back(d);
}

}  // namespace

ServedPage apply_serving_policy(std::string_view policy, std::string body,
                                const std::vector<std::string>& script_digests,
                                const NonceSource& nonce) {
  auto ds = split_policy(policy);
  auto script_nonces = replace_nonces(body, kScriptNoncePlaceholder, nonce);
  add_sources(ds, "script-src", script_nonces, script_digests);
  auto style_nonces = replace_nonces(body, kStyleNoncePlaceholder, nonce);
  add_sources(ds, "style-src", style_nonces, {});
  return {join_policy(ds), std::move(body)};
}

SchemeResponse serve_page_origin(const AssetProvider& assets, std::string_view path,
                                 std::string_view policy, const NonceSource& nonce) {
  std::string p(path);
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  // For "/help" the keys are /help, /help.html, /help/index.html and /index.html. The case for "/"
  // avoids a key of "//index.html".
  const std::string candidates[] = {p, p + ".html", (p == "/" ? "" : p) + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = assets.get(key);
    // A file whose stream fails to decode is passed over like a missing one, and the next key is
    // tried.
    if (!bytes) continue;
    SchemeResponse r;
    r.status = 200;
    // The type follows the key found, not the path asked for, so an unknown path that ends at
    // /index.html is sent as HTML.
    r.headers.emplace_back("Content-Type", content_type_for(key));
    if (ends_with(key, ".html")) {
      auto served = apply_serving_policy(policy, std::move(*bytes), assets.digests(key), nonce);
      r.headers.emplace_back("Content-Security-Policy", std::move(served.policy));
      // A stored copy would reuse its nonces, which are meant for one load.
      r.headers.emplace_back("Cache-Control", "no-store");
      r.body = std::move(served.body);
    } else {
      r.body = std::move(*bytes);
    }
    return r;
  }
  SchemeResponse r;
  r.status = 500;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = "asset not found: " + std::string(path);
  return r;
}

unsigned long long system_nonce() {
  unsigned long long v = 0;
  // A short or failed read falls back to random_device, whose 32-bit results fill the upper and
  // lower halves.
  if (getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  std::random_device rd;
  return (static_cast<unsigned long long>(rd()) << 32) ^ rd();
}

}  // namespace kl::shell
