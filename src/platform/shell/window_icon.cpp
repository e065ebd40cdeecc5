/*
 * Decodes each embedded PNG through its own loader, collects the pictures in a list and hands that
 * list to GTK once. Sizes that fail are left out, and with none decoded the current default stays.
 */
#include "platform/shell/window_icon.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

namespace kl::shell {

int set_default_window_icon(std::span<const EmbeddedAsset> assets) {
  const AssetProvider provider(assets);
  GList* icons = nullptr;
  int count = 0;
  for (int size : kWindowIconSizes) {
    auto png = provider.get(fmt::format("/icons/kestrolane-{}.png", size));
    if (!png) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool fed = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
    // A loader must be closed before its last reference goes, even after a failed write.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = fed && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
      // The loader owns the picture, so the list takes its own reference to outlive the unref
      // below.
      icons = g_list_append(icons, g_object_ref(pixbuf));
      ++count;
    }
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
  return count;
}

}  // namespace kl::shell
