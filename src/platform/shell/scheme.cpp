#include "platform/shell/scheme.hpp"

#include <strings.h>

namespace kl::shell {

std::string SchemeResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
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

}  // namespace kl::shell
