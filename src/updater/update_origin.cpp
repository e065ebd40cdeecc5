/*
 * Builds the update addresses from one origin and decides whether a package URL may be used. The
 * check reduces both the candidate and the origin to a lower-case host with the same parser, then
 * tries a comma-separated list compiled into the program. In testing builds a non-empty origin set
 * under the mutex replaces the built one.
 */
#include "updater/update_origin.hpp"

#include <mutex>

#include "base/app_version.hpp"

#ifndef KL_UPDATE_PACKAGE_HOSTS
#define KL_UPDATE_PACKAGE_HOSTS ""
#endif

namespace kl {

namespace {

#ifdef KL_UPDATER_TESTING
std::mutex g_origin_mutex;
std::string g_test_origin;
#endif

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

#ifdef KL_UPDATER_TESTING
void updater_testing_set_origin(std::string origin) {
  std::lock_guard lock(g_origin_mutex);
  g_test_origin = std::move(origin);
}
#endif

std::string update_origin() {
#ifdef KL_UPDATER_TESTING
  std::lock_guard lock(g_origin_mutex);
  if (!g_test_origin.empty()) return g_test_origin;
#endif
  return std::string(build_update_origin());
}

std::string update_version_url() {
  return update_origin() + "/p/kestrolane/version";
}
std::string update_manifest_url() {
  return update_origin() + "/p/kestrolane/update.json";
}

std::string url_host(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return {};
  std::string_view rest = url.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (authority.find('@') != std::string_view::npos) return {};
  std::string_view host;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(1, close - 1);
  } else {
    // Without a port rfind returns npos and substr keeps the whole authority; "a.example:8443" is
    // cut to "a.example".
    host = authority.substr(0, authority.rfind(':'));
  }
  std::string out;
  for (char c : host) out.push_back(lower(c));
  return out;
}

bool is_allowed_package_url(std::string_view url) {
  std::string host = url_host(url);
  // An empty result means the URL was refused. It must stop here, or it would equal an origin that
  // also parses to nothing.
  if (host.empty()) return false;
  if (host == url_host(update_origin())) return true;
  std::string_view list = KL_UPDATE_PACKAGE_HOSTS;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    std::string allowed;
    for (char c : item) allowed.push_back(lower(c));
    // Items are compared whole and untrimmed; the empty one in "a,,b" is passed over.
    if (!allowed.empty() && allowed == host) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace kl
