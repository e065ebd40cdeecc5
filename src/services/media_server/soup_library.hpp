#pragma once
// libsoup (with the network libraries under it) is loaded with dlopen when the first media
// server starts, not with the program: most runs play no media, and mapping and relocating
// those libraries was a large share of every start. The server calls it through this table.
#include <libsoup/soup.h>

#include <expected>
#include <string>

#include "base/shared_library.hpp"

namespace kl {

#define KL_SOUP_FUNCTIONS(X) \
  X(soup_message_body_append_bytes) \
  X(soup_message_body_append_take) \
  X(soup_message_body_complete) \
  X(soup_message_body_set_accumulate) \
  X(soup_message_headers_clear) \
  X(soup_message_headers_free_ranges) \
  X(soup_message_headers_get_one) \
  X(soup_message_headers_get_ranges) \
  X(soup_message_headers_remove) \
  X(soup_message_headers_replace) \
  X(soup_message_headers_set_content_length) \
  X(soup_message_headers_set_content_range) \
  X(soup_message_headers_set_content_type) \
  X(soup_server_add_handler) \
  X(soup_server_disconnect) \
  X(soup_server_get_uris) \
  X(soup_server_listen) \
  X(soup_server_message_get_method) \
  X(soup_server_message_get_request_headers) \
  X(soup_server_message_get_response_body) \
  X(soup_server_message_get_response_headers) \
  X(soup_server_message_pause) \
  X(soup_server_message_set_response) \
  X(soup_server_message_set_status) \
  X(soup_server_message_unpause) \
  X(soup_server_new)

struct SoupApi {
  KL_SOUP_FUNCTIONS(KL_FUNCTION_FIELD)
};

// Loaded once on first call (thread-safe), never unloaded; the error says what was missing.
const std::expected<SoupApi, std::string>& soup_api();

// The table once soup_api() has loaded it (the server checks that before it starts).
inline const SoupApi& soup() { return *soup_api(); }

}  // namespace kl
