// Requests of the custom URI schemes and the answers built for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kl::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string scheme;        // "app", "tl", "smpreview", "asset"
  std::string uri;           // the whole URI as the view requested it
  std::string path;          // the path part, beginning with "/"
  std::string method;        // "GET", ...
  HeaderList headers;        // request headers (Range among them)
  std::string window_label;  // label of the requesting view ("" when unknown)
};

// A body produced while the view reads it (a part too large to hold): `length` bytes pulled
// in pieces on a GIO worker thread, never on the main loop.
class BodyPull {
 public:
  virtual ~BodyPull() = default;
  virtual std::uint64_t length() const = 0;
  // Up to out.size() bytes; 0 at the end; an error text ends the body early.
  virtual std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) = 0;
};

struct SchemeResponse {
  int status = 200;
  // Content-Type travels in this list like every other header.
  HeaderList headers;
  std::string body;
  std::shared_ptr<BodyPull> pull;  // when set, the body instead of `body`

  std::string header(std::string_view name) const;
};

// Builds the answer of one request. Runs on a worker thread of the scheme pool, never on the
// main loop, so it may read files and decode; it must not touch GTK.
using SchemeRoute = std::function<SchemeResponse(const SchemeRequest&)>;

// The request a page's "{scheme}://localhost{path}" URL makes, for answers handed over whole
// through the bridge instead of the view's loader; nullopt for any other form of URL.
std::optional<SchemeRequest> scheme_request_of_url(std::string_view url, std::string window_label);

// The answer of a scheme whose routes are not there yet: 404 with a plain text.
SchemeResponse not_found_response(const SchemeRequest& req);

}  // namespace kl::shell
