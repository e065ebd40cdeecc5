/* A drag source for the end-to-end drop cases: a small window at a given place whose whole
 * area starts an XDND drag of files (text/uri-list) or of plain text when the pointer is
 * pressed on it and moved (the test moves the pointer with xdotool).
 *
 *   kl-xdnd-source X Y files PATH...
 *   kl-xdnd-source X Y text TEXT
 *
 * Prints "ready" once the window is shown and "done" when the drag has ended, then exits; on
 * the way "begin at X,Y", "dest=WINDOW proto=N" whenever the window under the drag changes, and
 * "failed result=N" when the drag ends without a drop (for the test's error message). */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static gchar** uris;
static const char* text;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint t,
                   gpointer p) {
  (void)w, (void)c, (void)info, (void)t, (void)p;
  if (uris)
    gtk_selection_data_set_uris(data, uris);
  else
    gtk_selection_data_set_text(data, text, -1);
}

static gboolean quit_later(gpointer p) {
  (void)p;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static GdkDragContext* live;
static guint poll_id;

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w, (void)c, (void)p;
  if (poll_id) g_source_remove(poll_id);
  poll_id = 0;
  g_clear_object(&live);
  printf("done\n");
  fflush(stdout);
  g_timeout_add(300, quit_later, NULL);
}

/* Why a drag ended without a drop, for the test's error message. */
static gboolean on_failed(GtkWidget* w, GdkDragContext* c, GtkDragResult result, gpointer p) {
  (void)w, (void)p;
  GdkWindow* dest = gdk_drag_context_get_dest_window(c);
  printf("failed result=%d dest=0x%lx\n", (int)result,
         dest ? (unsigned long)gdk_x11_window_get_xid(dest) : 0UL);
  fflush(stdout);
  return FALSE;
}

/* The window the drag would drop on, printed whenever it changes. */
static gboolean poll_dest(gpointer p) {
  (void)p;
  static unsigned long last = 1;
  GdkWindow* dest = gdk_drag_context_get_dest_window(live);
  const unsigned long id = dest ? (unsigned long)gdk_x11_window_get_xid(dest) : 0UL;
  if (id != last) {
    printf("dest=0x%lx proto=%d\n", id, (int)gdk_drag_context_get_protocol(live));
    fflush(stdout);
    last = id;
  }
  return G_SOURCE_CONTINUE;
}

static void on_begin(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w, (void)p;
  int x = 0, y = 0;
  gdk_device_get_position(gdk_drag_context_get_device(c), NULL, &x, &y);
  printf("begin at %d,%d\n", x, y);
  fflush(stdout);
  live = g_object_ref(c);
  poll_id = g_timeout_add(10, poll_dest, NULL);
}

static void on_map(GtkWidget* w, gpointer p) {
  (void)w, (void)p;
  printf("ready\n");
  fflush(stdout);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 5) {
    fprintf(stderr, "usage: %s X Y files PATH... | X Y text TEXT\n", argv[0]);
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  GtkTargetList* targets = gtk_target_list_new(NULL, 0);
  if (strcmp(argv[3], "files") == 0) {
    uris = g_new0(gchar*, argc - 3);
    for (int i = 4; i < argc; ++i) uris[i - 4] = g_filename_to_uri(argv[i], NULL, NULL);
    gtk_target_list_add_uri_targets(targets, 0);
  } else {
    text = argv[4];
    gtk_target_list_add_text_targets(targets, 0);
  }
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "kl-xdnd-source");
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
  gtk_window_move(GTK_WINDOW(win), x, y);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
  g_signal_connect(win, "map", G_CALLBACK(on_map), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_timeout_add_seconds(60, quit_later, NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
