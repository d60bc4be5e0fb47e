/* Starts a program and measures it from exec to its first contentful paint on the X display, then
 * reads the peak resident memory of the program and of every process it started.
 *
 *   paint-probe [--settle-ms N] [--timeout-ms N] [--watch X,Y,W,H --watch-ms N]
 *               -- PROGRAM [ARGS...]
 *
 * "First contentful paint" is observed from outside, the same way for every program: the first
 * moment the program's top-level window shows more than one colour. GTK first fills the window
 * with one background colour and the web view with one blank colour; only the page's own
 * rendering (text, a button's border) adds a second one. XDamage reports every change to the
 * window, so the probe looks at the pixels only when something was drawn.
 *
 * With --watch, the probe goes on looking at one rectangle of the window (window coordinates)
 * until --watch-ms after the paint: watch_ms is the moment from which that rectangle showed what
 * it shows at the end, without a change, in other words when its last content was painted (the
 * paint itself when it never changed).
 *
 * Prints one JSON object: paint_ms, cpu_ms (CPU time of the program and its descendants up to
 * the paint), rss_kb (the program's VmHWM), libraries (the shared libraries mapped into the
 * program's own process at the settle time), children (name and VmHWM of each descendant alive
 * after the settle time) and, with --watch, watch_ms. Ends the program and its descendants. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int ignore_x_errors(Display* dpy, XErrorEvent* e) {
  (void)dpy;
  (void)e;
  return 0; /* a window may vanish between the event and our request */
}

/* More than one colour anywhere in the window. */
static int has_content(Display* dpy, Window win) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, win, &attrs) || attrs.map_state != IsViewable) return 0;
  XImage* img = XGetImage(dpy, win, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long first = XGetPixel(img, 0, 0) & 0xffffff;
  int found = 0;
  for (int y = 0; y < attrs.height && !found; y += 1)
    for (int x = 0; x < attrs.width; x += 1)
      if ((XGetPixel(img, x, y) & 0xffffff) != first) {
        found = 1;
        break;
      }
  XDestroyImage(img);
  return found;
}

/* A digest of the pixels in one rectangle of the window, or 0 when it cannot be read. */
static unsigned long long rect_digest(Display* dpy, Window win, const int rect[4]) {
  XImage* img = XGetImage(dpy, win, rect[0], rect[1], rect[2], rect[3], AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long long hash = 1469598103934665603ULL; /* FNV-1a */
  for (int y = 0; y < rect[3]; y += 1)
    for (int x = 0; x < rect[2]; x += 1) {
      hash ^= XGetPixel(img, x, y) & 0xffffff;
      hash *= 1099511628211ULL;
    }
  XDestroyImage(img);
  return hash ? hash : 1;
}

/* The shared libraries mapped into `pid`, written as a JSON array of their file names. */
static void write_libraries(FILE* out, pid_t pid) {
  char path[64], line[1024], seen[512][128];
  int count = 0;
  snprintf(path, sizeof path, "/proc/%d/maps", pid);
  FILE* f = fopen(path, "r");
  fprintf(out, "[");
  while (f && fgets(line, sizeof line, f)) {
    char* file = strchr(line, '/');
    if (!file || !strstr(file, ".so")) continue;
    file[strcspn(file, "\n")] = 0;
    const char* name = strrchr(file, '/') + 1;
    int known = 0;
    for (int k = 0; k < count && !known; k += 1) known = strcmp(seen[k], name) == 0;
    if (known || count == 512) continue;
    snprintf(seen[count], sizeof seen[count], "%s", name);
    fprintf(out, "%s\"%s\"", count ? ", " : "", seen[count]);
    count += 1;
  }
  if (f) fclose(f);
  fprintf(out, "]");
}

static long vm_hwm_kb(pid_t pid, char* name, size_t name_size) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  long kb = -1;
  while (fgets(line, sizeof line, f)) {
    if (name && strncmp(line, "Name:", 5) == 0) {
      sscanf(line + 5, " %255[^\n]", name);
      name[name_size - 1] = 0;
    }
    if (strncmp(line, "VmHWM:", 6) == 0) kb = strtol(line + 6, NULL, 10);
  }
  fclose(f);
  return kb;
}

static pid_t parent_of(pid_t pid, char* state) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char* close = strrchr(buf, ')');
  int ppid = -1;
  if (!close || sscanf(close + 2, "%c %d", state, &ppid) != 2) return -1;
  return ppid;
}

/* CPU time (user + system, ms) the process has used so far. */
static double cpu_ms(pid_t pid) {
  char path[64], buf[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char* p = strrchr(buf, ')');
  unsigned long utime = 0, stime = 0;
  /* Fields after the name: state (3) ... utime (14), stime (15). */
  for (int field = 3; p && field < 14; field += 1) p = strchr(p + 1, ' ');
  if (!p || sscanf(p + 1, "%lu %lu", &utime, &stime) != 2) return 0;
  return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

static double sum_of(const double* values, int count) {
  double sum = 0;
  for (int k = 0; k < count; k += 1) sum += values[k];
  return sum;
}

/* Descendants of `root` (breadth first) into `out`; returns how many. */
static int descendants(pid_t root, pid_t* out, int max) {
  int count = 0;
  pid_t queue[512];
  int head = 0, tail = 0;
  queue[tail++] = root;
  while (head < tail && count < max) {
    pid_t parent = queue[head++];
    DIR* proc = opendir("/proc");
    struct dirent* entry;
    while (proc && (entry = readdir(proc))) {
      pid_t pid = (pid_t)atoi(entry->d_name);
      char state = 0;
      if (pid <= 0 || parent_of(pid, &state) != parent || state == 'Z') continue;
      if (count < max) out[count++] = pid;
      if (tail < 512) queue[tail++] = pid;
    }
    if (proc) closedir(proc);
  }
  return count;
}

int main(int argc, char** argv) {
  int settle_ms = 2000, timeout_ms = 30000, watch_ms = 0, i = 1;
  int watch[4] = {0, 0, 0, 0};
  for (; i < argc && strcmp(argv[i], "--") != 0; i += 1) {
    if (strcmp(argv[i], "--settle-ms") == 0 && i + 1 < argc)
      settle_ms = atoi(argv[++i]);
    else if (strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc)
      timeout_ms = atoi(argv[++i]);
    else if (strcmp(argv[i], "--watch-ms") == 0 && i + 1 < argc)
      watch_ms = atoi(argv[++i]);
    else if (strcmp(argv[i], "--watch") == 0 && i + 1 < argc)
      sscanf(argv[++i], "%d,%d,%d,%d", &watch[0], &watch[1], &watch[2], &watch[3]);
  }
  int watching = watch_ms > 0 && watch[2] > 0 && watch[3] > 0;
  if (i + 1 >= argc) {
    fprintf(stderr,
            "usage: paint-probe [--settle-ms N] [--timeout-ms N] [--watch X,Y,W,H --watch-ms N] "
            "-- PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "paint-probe: cannot open the display\n");
    return 2;
  }
  int damage_event, damage_error;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    fprintf(stderr, "paint-probe: the X server has no DAMAGE extension\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);

  double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[i + 1], argv + i + 1);
    perror("paint-probe: exec");
    _exit(127);
  }

  Window target = None;
  double painted = -1;
  struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
  while (painted < 0 && now_ms() - start < timeout_ms) {
    if (!XPending(dpy)) {
      poll(&pfd, 1, 50);
      int status;
      if (waitpid(child, &status, WNOHANG) == child) {
        fprintf(stderr, "paint-probe: the program ended before painting\n");
        return 1;
      }
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && target == None && ev.xmap.event == root) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(dpy, ev.xmap.window, &attrs) && attrs.width >= 200 &&
          attrs.height >= 200) {
        target = ev.xmap.window;
        XDamageCreate(dpy, target, XDamageReportNonEmpty);
        if (has_content(dpy, target)) painted = now_ms();
      }
    } else if (ev.type == damage_event + XDamageNotify) {
      XDamageSubtract(dpy, ((XDamageNotifyEvent*)&ev)->damage, None, None);
      if (has_content(dpy, target)) painted = now_ms();
    }
  }
  if (painted < 0) {
    fprintf(stderr, "paint-probe: no contentful paint within %d ms\n", timeout_ms);
    kill(-child, SIGKILL);
    return 1;
  }

  /* CPU used up to the paint by the program and the processes it started: unlike wall time, it
   * hardly depends on what else the machine is doing. */
  pid_t early[64];
  int early_count = descendants(child, early, 64);
  double early_cpu[64];
  double cpu = cpu_ms(child);
  for (int k = 0; k < early_count; k += 1) cpu += early_cpu[k] = cpu_ms(early[k]);

  /* Let start-up finish (late web-process work, the network process) before reading peaks; the
   * watched rectangle is followed meanwhile, and after that until its own end. */
  unsigned long long shown = watching ? rect_digest(dpy, target, watch) : 0;
  double shown_since = painted;
  double settle_end = painted + settle_ms, watch_end = painted + (watching ? watch_ms : 0);
  int settled = 0;
  pid_t kids[64];
  int n = 0;
  long own_rss_kb = -1;
  char* libraries = NULL;
  size_t libraries_size = 0;
  for (;;) {
    double t = now_ms();
    if (!settled && t >= settle_end) {
      settled = 1;
      n = descendants(child, kids, 64);
      own_rss_kb = vm_hwm_kb(child, NULL, 0);
      FILE* list = open_memstream(&libraries, &libraries_size);
      if (list) {
        write_libraries(list, child);
        fclose(list);
      }
    }
    if (settled && t >= watch_end) break;
    if (!XPending(dpy)) {
      double next = (settled ? watch_end : settle_end) - t;
      poll(&pfd, 1, next < 1 ? 1 : next > 50 ? 50 : (int)next);
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type != damage_event + XDamageNotify) continue;
    XDamageSubtract(dpy, ((XDamageNotifyEvent*)&ev)->damage, None, None);
    if (!watching) continue;
    unsigned long long now_shown = rect_digest(dpy, target, watch);
    if (now_shown != shown) {
      shown = now_shown;
      shown_since = now_ms();
    }
  }

  printf("{\"paint_ms\": %.1f, \"cpu_ms\": %.0f, \"own_cpu_ms\": %.0f, \"rss_kb\": %ld, ",
         painted - start, cpu, cpu_ms(child) > 0 ? cpu - sum_of(early_cpu, early_count) : 0,
         own_rss_kb);
  if (watching) printf("\"watch_ms\": %.1f, ", shown_since - start);
  printf("\"libraries\": %s, \"children\": [", libraries ? libraries : "[]");
  free(libraries);
  for (int k = 0; k < n; k += 1) {
    char name[256] = "?";
    long kb = vm_hwm_kb(kids[k], name, sizeof name);
    double at_paint = 0;
    for (int e = 0; e < early_count; e += 1)
      if (early[e] == kids[k]) at_paint = early_cpu[e];
    printf("%s{\"name\": \"%s\", \"rss_kb\": %ld, \"cpu_ms\": %.0f}", k ? ", " : "", name, kb,
           at_paint);
  }
  printf("]}\n");
  fflush(stdout);

  for (int k = 0; k < n; k += 1) kill(kids[k], SIGKILL);
  kill(-child, SIGKILL);
  waitpid(child, NULL, 0);
  return 0;
}
