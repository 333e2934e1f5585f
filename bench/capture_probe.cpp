// X helper for bench/capture.sh (built by it with g++ into its temp folder; Xlib only).
//
//   capture_probe now
//       prints CLOCK_MONOTONIC in ns (the clock of Node's process.hrtime)
//   capture_probe paint X Y W H RRGGBB
//       sets a screen-like desktop picture as the root window's background, with a solid
//       patch X,Y,W,H in RRGGBB (the point the watcher reads)
//   capture_probe watch (--name TITLE | --class CLASS) --x X --y Y
//                       [--expect RRGGBB] [--tol N] [--settle MS] [--unmap] [--timeout MS]
//       reads the pixel, prints "ready", waits for a top-level window matching TITLE
//       (exact _NET_WM_NAME / WM_NAME) or CLASS (WM_CLASS name or class) to be mapped,
//       then reads the pixel every ~1 ms and prints each change. Stops at the first pixel
//       within N of --expect ("match"), or, without --expect, once the pixel has changed
//       and then held still for --settle ms ("settled"). With --unmap it then waits for the
//       window to be unmapped or destroyed.
//
// Output lines: "<what> <monotonic ns> [details]"; "timeout <phase>" on failure (exit 1).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "capture_probe: %s\n", what);
  std::exit(2);
}

// Windows come and go while we look at them; a vanished one is simply not a match.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct Rgb {
  int r = 0, g = 0, b = 0;
};

Rgb parse_rgb(const char* hex) {
  unsigned v = 0;
  if (std::strlen(hex) != 6 || std::sscanf(hex, "%6x", &v) != 1) die("colour must be RRGGBB");
  return {int(v >> 16 & 0xff), int(v >> 8 & 0xff), int(v & 0xff)};
}

std::string hex(Rgb c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

int shift_of(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

struct Screen {
  Display* dpy;
  Window root;
  Visual* visual;
  int depth, width, height;

  unsigned long pixel(Rgb c) const {
    // Masks are 8 bits wide on the 24-bit visuals this runs on.
    auto put = [](int v, unsigned long mask) { return (static_cast<unsigned long>(v) << shift_of(mask)) & mask; };
    return put(c.r, visual->red_mask) | put(c.g, visual->green_mask) | put(c.b, visual->blue_mask);
  }

  Rgb read(int x, int y) const {
    XImage* img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return {-1, -1, -1};
    unsigned long p = XGetPixel(img, 0, 0);
    Rgb c{int((p & img->red_mask) >> shift_of(img->red_mask)), int((p & img->green_mask) >> shift_of(img->green_mask)),
          int((p & img->blue_mask) >> shift_of(img->blue_mask))};
    XDestroyImage(img);
    return c;
  }
};

Screen open_screen() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) die("cannot open $DISPLAY");
  XSetErrorHandler(ignore_errors);
  int s = DefaultScreen(dpy);
  Screen scr{dpy, RootWindow(dpy, s), DefaultVisual(dpy, s), DefaultDepth(dpy, s), DisplayWidth(dpy, s),
             DisplayHeight(dpy, s)};
  if (scr.visual->c_class != TrueColor) die("needs a TrueColor visual");
  return scr;
}

// ---- paint ----

struct Lcg {
  std::uint32_t s = 12345;
  int next(int n) {
    s = s * 1103515245u + 12345u;
    return int((s >> 8) % std::uint32_t(n));
  }
};

int paint(int argc, char** argv) {
  if (argc != 7) die("paint X Y W H RRGGBB");
  const int px = std::atoi(argv[2]), py = std::atoi(argv[3]), pw = std::atoi(argv[4]), ph = std::atoi(argv[5]);
  const Rgb patch = parse_rgb(argv[6]);
  Screen scr = open_screen();
  Display* dpy = scr.dpy;
  Pixmap pm = XCreatePixmap(dpy, scr.root, scr.width, scr.height, scr.depth);
  GC gc = XCreateGC(dpy, pm, 0, nullptr);
  auto fill = [&](Rgb c, int x, int y, int w, int h) {
    XSetForeground(dpy, gc, scr.pixel(c));
    XFillRectangle(dpy, pm, gc, x, y, w, h);
  };

  // Desktop: a soft vertical gradient, so the encoder has more than flat colour to do.
  for (int y = 0; y < scr.height; y += 8) {
    int t = y * 255 / scr.height;
    fill({40 + t / 6, 60 + t / 5, 90 + t / 4}, 0, y, scr.width, 8);
  }

  // Application windows with title bars, text lines and a few pictures, always the same.
  XFontStruct* font = XLoadQueryFont(dpy, "fixed");
  if (font) XSetFont(dpy, gc, font->fid);
  const char* words[] = {"the", "capture", "region", "overlay", "monitor", "frame", "window", "select",
                         "assistant", "answer", "screen", "pixels", "drag", "main", "event", "bridge"};
  Lcg rng;
  const int n_windows = 7;
  for (int i = 0; i < n_windows; ++i) {
    int w = scr.width / 5 + rng.next(scr.width / 4), h = scr.height / 4 + rng.next(scr.height / 3);
    int x = rng.next(scr.width - w), y = rng.next(scr.height - h - 60);
    fill({20, 20, 28}, x + 6, y + 6, w, h);  // shadow
    Rgb body = i % 3 == 0 ? Rgb{250, 250, 252} : i % 3 == 1 ? Rgb{34, 36, 44} : Rgb{238, 242, 236};
    Rgb ink = i % 3 == 1 ? Rgb{210, 214, 222} : Rgb{30, 32, 40};
    fill(body, x, y, w, h);
    fill({60 + 20 * i, 70, 120 - 10 * i}, x, y, w, 28);
    for (int ty = y + 48; ty < y + h - 10; ty += 16) {
      if (rng.next(9) == 0) {  // a picture or chart block
        int bw = 60 + rng.next(std::max(1, w / 3)), bh = 32 + rng.next(90);
        if (ty + bh > y + h - 10) continue;
        fill({rng.next(256), rng.next(256), rng.next(256)}, x + 16, ty, std::min(bw, w - 32), bh);
        ty += bh;
        continue;
      }
      std::string line;
      int len = 20 + rng.next(std::max(1, w / 7));
      while (int(line.size()) < len) {
        line += words[rng.next(16)];
        line += ' ';
      }
      int max_chars = std::max(0, (w - 32) / 6);
      if (int(line.size()) > max_chars) line.resize(max_chars);
      if (font) {
        XSetForeground(dpy, gc, scr.pixel(ink));
        XDrawString(dpy, pm, gc, x + 16, ty, line.c_str(), int(line.size()));
      } else {
        fill(ink, x + 16, ty - 9, int(line.size()) * 6, 9);
      }
    }
  }
  fill({24, 24, 30}, 0, scr.height - 40, scr.width, 40);  // panel
  fill(patch, px, py, pw, ph);

  XSetWindowBackgroundPixmap(dpy, scr.root, pm);
  XClearWindow(dpy, scr.root);
  // The root keeps its own reference to the pixmap.
  XFreePixmap(dpy, pm);
  if (font) XFreeFont(dpy, font);
  XFreeGC(dpy, gc);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return 0;
}

// ---- watch ----

struct WatchOptions {
  std::string name, klass;
  int x = -1, y = -1;
  std::optional<Rgb> expect;
  int tol = 12;
  int settle_ms = 150;
  bool unmap = false;
  int timeout_ms = 10000;
};

std::string window_name(Display* dpy, Window w) {
  Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    if (!out.empty()) return out;
  }
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

bool class_matches(Display* dpy, Window w, const std::string& klass) {
  XClassHint hint{};
  if (!XGetClassHint(dpy, w, &hint)) return false;
  bool ok = (hint.res_name && strcasecmp(hint.res_name, klass.c_str()) == 0) ||
            (hint.res_class && strcasecmp(hint.res_class, klass.c_str()) == 0);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return ok;
}

// The client window under a top-level (a window manager frame, or the client itself
// when it bypasses the window manager).
Window find_client(Display* dpy, Window w, const WatchOptions& o, int depth) {
  bool hit = !o.name.empty() ? window_name(dpy, w) == o.name : class_matches(dpy, w, o.klass);
  if (hit) return w;
  if (depth == 0) return None;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return None;
  Window found = None;
  for (unsigned i = 0; i < n && !found; ++i) found = find_client(dpy, children[i], o, depth - 1);
  if (children) XFree(children);
  return found;
}

bool near(Rgb a, Rgb b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

void say(const char* what, std::int64_t t, const std::string& rest = "") {
  std::printf("%s %lld%s%s\n", what, static_cast<long long>(t), rest.empty() ? "" : " ", rest.c_str());
  std::fflush(stdout);
}

// Waits up to `ms` for an X event; false on time-out.
bool next_event(Display* dpy, XEvent& ev, int ms) {
  if (XPending(dpy)) {
    XNextEvent(dpy, &ev);
    return true;
  }
  pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
  if (poll(&pfd, 1, ms) <= 0) return false;
  if (!XPending(dpy)) return false;
  XNextEvent(dpy, &ev);
  return true;
}

int watch(int argc, char** argv) {
  WatchOptions o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto val = [&]() -> const char* {
      if (i + 1 >= argc) die("missing option value");
      return argv[++i];
    };
    if (a == "--name") o.name = val();
    else if (a == "--class") o.klass = val();
    else if (a == "--x") o.x = std::atoi(val());
    else if (a == "--y") o.y = std::atoi(val());
    else if (a == "--expect") o.expect = parse_rgb(val());
    else if (a == "--tol") o.tol = std::atoi(val());
    else if (a == "--settle") o.settle_ms = std::atoi(val());
    else if (a == "--unmap") o.unmap = true;
    else if (a == "--timeout") o.timeout_ms = std::atoi(val());
    else die(("unknown option " + a).c_str());
  }
  if (o.name.empty() == o.klass.empty()) die("give exactly one of --name, --class");
  if (o.x < 0 || o.y < 0) die("--x and --y are required");

  Screen scr = open_screen();
  Display* dpy = scr.dpy;
  XSelectInput(dpy, scr.root, SubstructureNotifyMask);
  XSync(dpy, False);
  const std::int64_t deadline = now_ns() + std::int64_t{o.timeout_ms} * 1'000'000;
  auto left_ms = [&] { return int(std::max<std::int64_t>(0, (deadline - now_ns()) / 1'000'000)); };

  Rgb last = scr.read(o.x, o.y);
  say("ready", now_ns(), hex(last));

  // Map of the top-level that holds the wanted client.
  Window top = None, client = None;
  XEvent ev;
  while (!top) {
    const int ms = left_ms();
    if (ms == 0) {
      std::printf("timeout map\n");
      return 1;
    }
    if (!next_event(dpy, ev, ms) || ev.type != MapNotify || ev.xmap.event != scr.root) continue;
    const std::int64_t t = now_ns();
    if (Window c = find_client(dpy, ev.xmap.window, o, 3)) {
      top = ev.xmap.window;
      client = c;
      if (client != top) XSelectInput(dpy, client, StructureNotifyMask);
      char ids[64];
      std::snprintf(ids, sizeof ids, "0x%lx 0x%lx", top, client);
      say("map", t, ids);
    }
  }

  // Pixel polling, ~1 ms apart. "first" is what the window showed when first read;
  // "pixel" lines are changes against the picture before the map.
  const Rgb before = last;
  bool changed = false;
  std::int64_t last_change = 0;
  for (bool first = true;; first = false) {
    const std::int64_t t = now_ns();
    const Rgb c = scr.read(o.x, o.y);
    if (first) say("first", t, hex(c));
    if (!near(c, last, 0)) {
      say("pixel", t, hex(c));
      last = c;
      last_change = t;
      changed = true;
    }
    if (o.expect && near(c, *o.expect, o.tol)) {
      say("match", t, hex(c));
      break;
    }
    if (!o.expect && changed && t - last_change >= std::int64_t{o.settle_ms} * 1'000'000) {
      say("settled", t, hex(c) + " " + hex(before));
      break;
    }
    if (t > deadline) {
      std::printf("timeout pixel\n");
      std::fflush(stdout);
      return 1;
    }
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }

  if (o.unmap) {
    for (;;) {
      const int ms = left_ms();
      if (ms == 0) {
        std::printf("timeout unmap\n");
        return 1;
      }
      if (!next_event(dpy, ev, ms)) continue;
      const std::int64_t t = now_ns();
      Window w = ev.type == UnmapNotify ? ev.xunmap.window : ev.type == DestroyNotify ? ev.xdestroywindow.window : None;
      if (w != None && (w == top || w == client)) {
        say("unmap", t);
        break;
      }
    }
  }
  XCloseDisplay(dpy);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "now") {
    say("now", now_ns());
    return 0;
  }
  if (cmd == "paint") return paint(argc, argv);
  if (cmd == "watch") return watch(argc, argv);
  std::fprintf(stderr, "usage: capture_probe now | paint X Y W H RRGGBB | watch ...\n");
  return 2;
}
