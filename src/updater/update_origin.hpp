// The update endpoint: one HTTPS origin fixed when the program is built, and the hosts a
// manifest may send the package download to (the origin's host and a build-time list).
// Nothing read at run time (settings, environment) can change either; test builds of the
// updater can point them at a loopback server.
#pragma once

#include <string>
#include <string_view>

namespace kl {

// "https://host[:port]", without a trailing slash.
std::string update_origin();
std::string update_version_url();   // origin + "/p/kestrolane/version"
std::string update_manifest_url();  // origin + "/p/kestrolane/update.json"

// The host of an https URL, lower-cased ASCII, without port, brackets or user info; none
// when the URL has user info or no host.
std::string url_host(std::string_view url);

// Whether a package URL names the origin's host or one of the build-time package hosts.
bool is_allowed_package_url(std::string_view url);

#ifdef KL_UPDATER_TESTING
// Test builds only: the origin (and so the only allowed package host) of the checks.
void updater_testing_set_origin(std::string origin);
#endif

}  // namespace kl
