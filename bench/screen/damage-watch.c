// Prints one line per change the X server makes to the screen: "<wall clock ms> x y w h".
// The benches start it under their Xvfb to time a change from the input that caused it to the
// moment its pixels are on the screen, whatever path (software or composited) drew them.
// Build: cc -O2 -o damage-watch damage-watch.c -lX11 -lXdamage -lXfixes
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <time.h>

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "damage-watch: no display\n");
    return 1;
  }
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(d, &event_base, &error_base)) {
    fprintf(stderr, "damage-watch: the server has no DAMAGE extension\n");
    return 1;
  }
  XDamageCreate(d, DefaultRootWindow(d), XDamageReportRawRectangles);
  setvbuf(stdout, NULL, _IOLBF, 0);
  puts("ready");
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != event_base + XDamageNotify) continue;
    const XDamageNotifyEvent* n = (const XDamageNotifyEvent*)&e;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    printf("%.3f %d %d %d %d\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6, n->area.x, n->area.y, n->area.width,
           n->area.height);
  }
}
