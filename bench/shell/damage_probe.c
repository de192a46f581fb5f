/* What reaches the screen, seen from outside the programs: the X Damage extension's reports of
 * drawing to the root window and everything on it. Nothing in the measured programs changes.
 *
 *   damage_probe OUT_FILE
 *
 * Connects to $DISPLAY, asks for every damaged rectangle of the root window (its children's
 * drawing included: no compositing manager redirects them on the benchmark's display) and
 * writes one line per rectangle to OUT_FILE (flushed whenever no more events wait):
 *
 *   SECONDS X Y WIDTH HEIGHT
 *
 * SECONDS is CLOCK_MONOTONIC, the clock of the benchmark's other times. It runs until it is
 * killed or the display closes. */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <time.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT_FILE\n", argv[0]);
    return 2;
  }
  FILE *out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "damage_probe: cannot open the display\n");
    return 1;
  }
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) {
    fprintf(stderr, "damage_probe: the display has no Damage extension\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XDamageCreate(display, root, XDamageReportRawRectangles);
  XSync(display, False);
  fprintf(out, "ready %.6f\n", now());
  fflush(out);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != event_base + XDamageNotify) continue;
    const XDamageNotifyEvent *damage = (const XDamageNotifyEvent *)&event;
    fprintf(out, "%.6f %d %d %d %d\n", now(), damage->area.x, damage->area.y,
            damage->area.width, damage->area.height);
    if (!XPending(display)) fflush(out);
  }
}
