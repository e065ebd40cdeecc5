// The shell's record of one window, shared by the shell's own files (GTK types inside).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/shell.hpp"

namespace kl::shell {

struct Shell::Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  GtkCssProvider* css = nullptr;
  bool minimized = false, maximized = false;
  // Position and size (logical) while last neither minimised, maximised nor fullscreen, kept
  // from the configure events: what a minimised window is restored to.
  std::optional<GdkRectangle> normal;
  // A move the window manager has not yet answered with a configure event (logical): the
  // position the next steps of a placement must see, not the one before it.
  std::optional<GdkPoint> pending_move;
  std::optional<GdkPoint> last_position;  // the position the page was last told of
  std::optional<GdkPoint> pending_size;  // likewise a resize (inner size, logical)
  // The page's listeners by handler id: event name. A new document starts with none.
  std::map<double, std::string> listeners;
  bool transparent = false;
  bool fixed_size = false;  // the user cannot resize it (equal minimum and maximum hints)
  // The drag the drop target is following (drop_target.cpp); owned here.
  std::shared_ptr<DropState> drop;
};

}  // namespace kl::shell
