/*
 * Splits the stored policy into directives at "; ", appends the scheme sources and the media
 * origin that each one needs, and joins them again in the same order.
 */
#include "platform/shell/context.hpp"

#include <vector>

namespace kl::shell {

std::string_view stored_content_security_policy() {
  return "default-src 'self'; "
         "connect-src 'self' ipc: http://ipc.localhost http://tl.localhost; "
         "style-src 'self' 'unsafe-inline' http://asset.localhost http://tl.localhost; "
         "img-src 'self' data: asset: http://asset.localhost http://smpreview.localhost "
         "http://tl.localhost; "
         "font-src 'self' data: http://asset.localhost http://tl.localhost; "
         "media-src 'self' http://tl.localhost blob:";
}

std::string content_security_policy(std::string_view media_origin) {
  // Our schemes are real URL schemes (tl://localhost/...), not the http://<scheme>.localhost
  // hosts of the stored policy, so each directive that names such a host also gets the
  // scheme source.
  struct Extra {
    std::string_view host, scheme;
  };
  static constexpr Extra extras[] = {{"http://tl.localhost", "tl:"},
                                     {"http://asset.localhost", "asset:"},
                                     {"http://smpreview.localhost", "smpreview:"}};
  std::string out;
  std::string_view p = stored_content_security_policy();
  size_t pos = 0;
  while (pos < p.size()) {
    size_t semi = p.find("; ", pos);
    // The last directive has no "; " after it, so it runs to the end of the policy; pos then lands
    // past the end and the loop stops.
    if (semi == std::string_view::npos) semi = p.size();
    std::string d(p.substr(pos, semi - pos));
    std::string added;
    for (const auto& e : extras) {
      // The added spaces make a source at either end of the directive match, while one that is
      // only part of a longer source does not.
      bool has_host = (" " + d + " ").find(" " + std::string(e.host) + " ") != std::string::npos;
      bool has_scheme =
          (" " + d + " ").find(" " + std::string(e.scheme) + " ") != std::string::npos;
      // For example, img-src already lists asset:, so it gains only " tl: smpreview:", while
      // style-src gains " tl: asset:".
      if (has_host && !has_scheme) added += " " + std::string(e.scheme);
    }
    d += added;
    if (d.starts_with("media-src") && !media_origin.empty()) d += " " + std::string(media_origin);
    if (!out.empty()) out += "; ";
    out += d;
    pos = semi + 2;
  }
  return out;
}

}  // namespace kl::shell
