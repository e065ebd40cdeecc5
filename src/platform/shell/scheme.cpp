/*
 * Looks up response headers, builds the plain 404 answer, and turns a page's scheme URL into the
 * request a route expects.
 */
#include "platform/shell/scheme.hpp"

#include <strings.h>

namespace kl::shell {

std::string SchemeResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Sizes are compared first, or a stored name that is only a prefix of the wanted one would
    // match.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

SchemeResponse not_found_response(const SchemeRequest& req) {
  SchemeResponse r;
  r.status = 404;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"Access-Control-Allow-Origin", "*"},
               {"Cache-Control", "no-store"}};
  r.body = "not found: " + req.path;
  return r;
}

std::optional<SchemeRequest> scheme_request_of_url(std::string_view url, std::string window_label) {
  constexpr std::string_view kHost = "://localhost/";
  const auto sep = url.find(kHost);
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, sep);
  for (char c : scheme) {
    if (!(c >= 'a' && c <= 'z')) return std::nullopt;
  }
  std::string_view path = url.substr(sep + kHost.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  SchemeRequest r;
  r.scheme = std::string(scheme);
  r.uri = std::string(url);
  r.path = std::string(path);
  r.method = "GET";
  r.window_label = std::move(window_label);
  return r;
}

}  // namespace kl::shell
