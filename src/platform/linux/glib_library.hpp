#pragma once
// GLib, GObject and GIO are loaded with dlopen the first time the media server starts or a file
// is handed to the desktop, not with the program: a first answer needs none of them, and
// mapping and relocating their nine libraries was a large share of every start. The callers
// reach them through this table.
#include <gio/gio.h>

#include <expected>
#include <string>

#include "base/shared_library.hpp"

namespace kl {

#define KL_GLIB_FUNCTIONS(X) \
  X(g_app_info_launch_default_for_uri) \
  X(g_bus_get_sync) \
  X(g_bytes_get_size) \
  X(g_bytes_new) \
  X(g_bytes_new_from_bytes) \
  X(g_bytes_new_with_free_func) \
  X(g_bytes_unref) \
  X(g_dbus_connection_call_sync) \
  X(g_error_free) \
  X(g_file_get_uri) \
  X(g_file_new_for_path) \
  X(g_free) \
  X(g_idle_source_new) \
  X(g_inet_address_new_loopback) \
  X(g_inet_socket_address_new) \
  X(g_main_context_invoke_full) \
  X(g_main_context_new) \
  X(g_main_context_pop_thread_default) \
  X(g_main_context_push_thread_default) \
  X(g_main_context_ref) \
  X(g_main_context_unref) \
  X(g_main_loop_new) \
  X(g_main_loop_quit) \
  X(g_main_loop_run) \
  X(g_main_loop_unref) \
  X(g_malloc) \
  X(g_mapped_file_get_bytes) \
  X(g_mapped_file_new) \
  X(g_mapped_file_unref) \
  X(g_object_ref) \
  X(g_object_unref) \
  X(g_signal_connect_data) \
  X(g_slist_free_full) \
  X(g_source_attach) \
  X(g_source_set_callback) \
  X(g_source_unref) \
  X(g_uri_get_port) \
  X(g_uri_unref) \
  X(g_variant_new) \
  X(g_variant_unref)

struct GlibApi {
  KL_GLIB_FUNCTIONS(KL_FUNCTION_FIELD)
};

// Loaded once on first call (thread-safe), never unloaded; the error says what was missing.
const std::expected<GlibApi, std::string>& glib_api();

// The table once glib_api() has loaded it (callers check that first).
inline const GlibApi& glib() { return *glib_api(); }

}  // namespace kl
