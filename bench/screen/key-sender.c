// Sends real key presses through the X server's XTEST extension, one per line read on stdin
// (the line is a keysym name, such as "x"), and prints for each "<wall clock ms>" taken just
// before the press is sent, so a bench can time a key from the X server to its pixels.
// Build: cc -O2 -o key-sender key-sender.c -lX11 -lXtst
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "key-sender: no display\n");
    return 1;
  }
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    fprintf(stderr, "key-sender: the server has no XTEST extension\n");
    return 1;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  puts("ready");
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = 0;
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym(line));
    if (!code) {
      puts("unknown");
      continue;
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
    printf("%.3f\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
  }
  return 0;
}
