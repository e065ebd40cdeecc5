// The drop target of the windows' web views: files dragged from other programs reach the page
// as the shell's drag events (through the drag handler) instead of WebKit's own drop handling.
// A view takes over file drags only, so text still drops into the page's editors; a view whose
// window installed the drop target (the snap bar) takes over every drag.
//
// GTK tells a target that the pointer left right before it tells it of a drop; the leave is
// therefore held until the main loop is idle again and dropped when a drop came first.
//
// GTK finds the widget under a drag from the root position less the origin GDK last recorded
// for the toplevel, which comes only from configure notices. After the window manager moves a
// freshly shown window that record can keep the old place (the snap bar has been seen recorded
// at 0,0 while it stood at 0,376), and every drag on it then misses: the drag events are put in
// the window's real frame before GTK sees them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/path_text.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_window.hpp"

namespace kl::shell {

struct Shell::DropState {
  bool take_all = false;        // every drag, not only files
  bool active = false;          // following a drag now
  bool awaiting_enter = false;  // the enter's file list is on its way
  bool dropping = false;        // the drop's file list is on its way
  bool leave_pending = false;
  int x = 0, y = 0;  // last pointer position (logical)
};

namespace {

constexpr const char* kLabelKey = "kl-label";

std::string label_of(GtkWidget* w) {
  auto* s = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kLabelKey));
  return s ? s : "";
}

GdkAtom file_target(GtkWidget* widget, GdkDragContext* ctx) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(list, 0);
  GdkAtom atom = gtk_drag_dest_find_target(widget, ctx, list);
  gtk_target_list_unref(list);
  return atom;
}

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> out;
  gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
  if (!uris) return out;
  for (gchar** u = uris; *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      if (*path) out.push_back(path_to_text(path));  // escaped when not UTF-8, byte for byte
      g_free(path);
    }
  }
  g_strfreev(uris);
  return out;
}

struct Ctx {
  Shell* shell;
  Shell::DropState* state;
};

constexpr const char* kDropKey = "kl-drop";

void free_ctx(gpointer p) { delete static_cast<Ctx*>(p); }

// A new drag, keeping whether the window takes every drag.
void reset(Shell::DropState& st) {
  const bool take_all = st.take_all;
  st = Shell::DropState{};
  st.take_all = take_all;
}

gboolean on_motion(GtkWidget* wd, GdkDragContext* dc, gint x, gint y, guint time, gpointer p) {
  auto* c = static_cast<Ctx*>(p);
  Shell::DropState& st = *c->state;
  const GdkAtom files = file_target(wd, dc);
  if (!st.active) {
    if (files == GDK_NONE && !st.take_all) return FALSE;  // WebKit's own
    reset(st);
    st.active = true;
    st.awaiting_enter = files != GDK_NONE;
    st.x = x;
    st.y = y;
    if (files != GDK_NONE) gtk_drag_get_data(wd, dc, files, time);
  }
  st.leave_pending = false;
  st.x = x;
  st.y = y;
  gdk_drag_status(dc, GDK_ACTION_COPY, time);
  if (!st.awaiting_enter) c->shell->report_drag(label_of(wd), DragPhase::Over, {}, x, y);
  return TRUE;
}

gboolean leave_when_idle(gpointer v) {
  auto* widget = static_cast<GtkWidget*>(v);
  auto* c = static_cast<Ctx*>(g_object_get_data(G_OBJECT(widget), kDropKey));
  if (c && c->state->active && c->state->leave_pending) {
    reset(*c->state);
    c->shell->report_drag(label_of(widget), DragPhase::Leave, {}, 0, 0);
  }
  g_object_unref(widget);
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* wd, GdkDragContext*, guint, gpointer p) {
  auto* c = static_cast<Ctx*>(p);
  if (!c->state->active) return;
  g_signal_stop_emission_by_name(wd, "drag-leave");
  c->state->leave_pending = true;
  g_object_ref(wd);
  g_idle_add(leave_when_idle, wd);
}

gboolean on_drop(GtkWidget* wd, GdkDragContext* dc, gint x, gint y, guint time, gpointer p) {
  auto* c = static_cast<Ctx*>(p);
  Shell::DropState& st = *c->state;
  const GdkAtom files = file_target(wd, dc);
  if (!st.active && files == GDK_NONE && !st.take_all) return FALSE;
  st.active = true;
  st.leave_pending = false;  // the leave GTK sent just before is no leave
  st.dropping = true;
  st.x = x;
  st.y = y;
  if (files == GDK_NONE) {
    reset(st);
    gtk_drag_finish(dc, FALSE, FALSE, time);
    c->shell->report_drag(label_of(wd), DragPhase::Drop, {}, x, y);
    return TRUE;
  }
  gtk_drag_get_data(wd, dc, files, time);
  return TRUE;
}

void on_data(GtkWidget* wd, GdkDragContext* dc, gint, gint, GtkSelectionData* data, guint,
             guint time, gpointer p) {
  auto* c = static_cast<Ctx*>(p);
  Shell::DropState& st = *c->state;
  if (!st.active) return;
  g_signal_stop_emission_by_name(wd, "drag-data-received");
  std::vector<std::string> paths = dropped_paths(data);
  const std::string label = label_of(wd);
  if (st.dropping) {
    const int x = st.x, y = st.y;
    reset(st);
    gtk_drag_finish(dc, !paths.empty(), FALSE, time);
    c->shell->report_drag(label, DragPhase::Drop, std::move(paths), x, y);
    return;
  }
  if (!st.awaiting_enter) return;
  st.awaiting_enter = false;
  c->shell->report_drag(label, DragPhase::Enter, std::move(paths), st.x, st.y);
}

// Moves a drag event's root position by the gap between the origin GDK recorded for the
// toplevel and its real one, so GTK's own sum (root less recorded origin) gives the real place.
void drag_in_real_frame(GdkEvent* e, gpointer) {
  if (e->type == GDK_DRAG_MOTION || e->type == GDK_DROP_START) {
    if (GdkWindow* top = e->dnd.window ? gdk_window_get_toplevel(e->dnd.window) : nullptr) {
      int kx = 0, ky = 0, rx = 0, ry = 0;
      gdk_window_get_position(top, &kx, &ky);
      gdk_window_get_origin(top, &rx, &ry);
      e->dnd.x_root = static_cast<gshort>(e->dnd.x_root + kx - rx);
      e->dnd.y_root = static_cast<gshort>(e->dnd.y_root + ky - ry);
    }
  }
  gtk_main_do_event(e);
}

}  // namespace

void Shell::report_drag(const std::string& label, DragPhase phase, std::vector<std::string> paths,
                        int x, int y) {
  if (!drag_handler_) return;
  const int scale = scale_of(label);
  drag_handler_(DragReport{label, phase, std::move(paths), x * scale, y * scale});
}

void Shell::connect_drop_target(Window& w) {
  static const bool framed = (gdk_event_handler_set(drag_in_real_frame, nullptr, nullptr), true);
  (void)framed;
  w.drop = std::make_shared<DropState>();
  GtkWidget* view = GTK_WIDGET(w.view);
  // The closures hold the shell and the state; both outlive the view (the window record owns
  // the state and is erased only after the view is gone).
  auto* ctx = new Ctx{this, w.drop.get()};
  g_object_set_data_full(G_OBJECT(view), kDropKey, ctx, free_ctx);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), ctx);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), ctx);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), ctx);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), ctx);
}

int Shell::install_drop_target(const std::string& label) {
  Window* w = find(label);
  if (!w || !w->drop) return 0;
  w->drop->take_all = true;
  return 1;
}

}  // namespace kl::shell
