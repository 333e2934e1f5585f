/*
 * Grabs one monitor by asking the desktop portal for a picture of the whole desktop and cutting
 * the monitor out. The D-Bus call only starts a request; the picture's URI arrives later in a
 * Response signal, which the calling thread waits for in a main context of its own. The picture is
 * then loaded, deleted if it was temporary, cut, scaled if needed and copied into an RGBA frame. A
 * capture measures against the monitor list that the last call of monitors() stored, so that call
 * has to come first.
 */
#include "platform/linux/portal_screen_grabber.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>

#include "lib/logging.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/portal_picture_layout.h"

namespace tolva::platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

auto log() {
  return log_target("tolva_lib::commands");
}

// Signals subscribed on this thread are delivered to a context of our own, iterated only
// while we wait for the answer: no other code runs meanwhile, and it works on any thread.
class PrivateContext {
 public:
  // GDBus delivers a signal to the context that is the thread's default when the subscription is
  // made, so this object has to exist before the subscriptions. Push and pop must happen on one
  // thread, which is why it lives on the stack.
  PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~PrivateContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

// Filled in by the signal and timer callbacks, which run inside the waiting loop on the waiting
// thread, so it needs no lock. The code counts as a failure until a Response overwrites it.
struct Answer {
  bool done = false;
  bool timed_out = false;
  guint32 code = 2;
  GVariantPtr results;
};

class ResponseSubscription {
 public:
  ResponseSubscription(GDBusConnection* bus, const std::string& path, Answer& answer) : bus_(bus) {
    // The subscription keeps a bare pointer to the answer, so the answer must outlive this object.
    // Copying is ruled out because two owners would unsubscribe the same id twice.
    id_ = g_dbus_connection_signal_subscribe(bus, kPortalName, "org.freedesktop.portal.Request", "Response",
                                             path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                             &ResponseSubscription::on_response, &answer, nullptr);
  }
  ~ResponseSubscription() { g_dbus_connection_signal_unsubscribe(bus_, id_); }
  ResponseSubscription(const ResponseSubscription&) = delete;
  ResponseSubscription& operator=(const ResponseSubscription&) = delete;

 private:
  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    // Two subscriptions may share one answer, and the first Response wins. The type is checked
    // first because g_variant_get requires a value that matches its format.
    if (answer->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* results = nullptr;
    // The @ format hands out a new reference, which the answer takes over in the next step.
    g_variant_get(parameters, "(u@a{sv})", &answer->code, &results);
    answer->results.reset(results);
    answer->done = true;
  }

  GDBusConnection* bus_;
  guint id_ = 0;
};

// The object path the portal gives a request made with `token`.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // The sender ":1.42" with the token "zenlark_900_1" gives
  // "/org/freedesktop/portal/desktop/request/1_42/zenlark_900_1".
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// No portal on the bus, or one without a Screenshot backend for this desktop.
bool is_missing_portal(const GError* error) {
  // Decides which sentence the user reads: these errors end in kMissing, while others, such as a
  // call that timed out, end in kFailed.
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED);
}

gboolean mark_timed_out(gpointer data) {
  static_cast<Answer*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

// Asks the portal for a non-interactive screenshot; the answer is the picture's URI.
Result<std::string> request_screenshot(std::chrono::milliseconds timeout) {
  GErrorPtr error;
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  error.reset(raw);
  if (!bus) {
    log()->warn("screenshot portal: no session bus: {}", error ? error->message : "unknown");
    return fail(portal_text::kMissing);
  }

  // Atomic because captures may come from different threads. A fresh number gives each request its
  // own path, so a late Response to a request given up earlier cannot complete this one.
  static std::atomic<unsigned> counter{0};
  const std::string token = "zenlark_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  const std::string expected_path = request_path(bus.get(), token);

  // The order of these locals matters: they are destroyed in reverse, so the subscriptions end
  // while the answer they point to and the context they deliver to still exist.
  PrivateContext context;
  Answer answer;
  // Subscribed before the call: the portal may answer before the call returns.
  std::optional<ResponseSubscription> expected(std::in_place, bus.get(), expected_path, answer);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  raw = nullptr;
  // Blocks without running our context, so an early Response just waits in its queue. The reply
  // holds only the request's path. These 30 seconds cover the call alone; the answer timeout
  // starts afterwards, so with its default of 60 seconds a request may take about 90.
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot", "Screenshot",
      g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &raw));
  error.reset(raw);
  if (!reply) {
    log()->warn("screenshot portal: the call failed: {}", error ? error->message : "unknown");
    if (error && is_missing_portal(error.get())) return fail(portal_text::kMissing);
    return fail(portal_text::kFailed);
  }
  // Borrowed from the reply, which has to stay alive as long as the handle is used, down to the
  // Close call.
  const gchar* handle = nullptr;
  g_variant_get(reply.get(), "(&o)", &handle);
  // Portals older than the handle_token option choose their own path.
  std::optional<ResponseSubscription> actual;
  if (handle && expected_path != handle) actual.emplace(bus.get(), handle, answer);

  // g_timeout_add would attach the timer to the global default context, which this loop does not
  // run. Without a timer in our own context the blocking iteration could wait forever for a silent
  // portal.
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(timer, mark_timed_out, &answer, nullptr);
  g_source_attach(timer, context.get());
  while (!answer.done && !answer.timed_out) g_main_context_iteration(context.get(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);

  if (!answer.done) {
    // Tell the portal we gave up, so no dialog stays behind.
    g_dbus_connection_call(bus.get(), kPortalName, handle, "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // The Close call above is sent without waiting for a reply; the flush makes sure that it has
    // left before the function returns.
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    return fail(portal_text::kNoAnswer);
  }
  if (answer.code == 1) return fail(portal_text::kDenied);
  if (answer.code != 0) return fail(portal_text::kFailed);
  const gchar* uri = nullptr;
  // The lookup lends a pointer into the results, so the URI is copied into a string before the
  // answer goes away.
  if (!answer.results || !g_variant_lookup(answer.results.get(), "uri", "&s", &uri) || !uri || !*uri)
    return fail(portal_text::kFailed);
  return std::string(uri);
}

// The portal writes its picture to a temporary file for us; one elsewhere (a portal that
// saves into the user's pictures folder) belongs to the user and stays.
bool is_temporary_file(const std::string& path) {
  // Only a file directly inside a temporary folder counts: with /tmp as that folder, /tmp/shot.png
  // does and /tmp/portal/shot.png does not. Both sides are made canonical so that a symlinked
  // folder still matches, and a path that cannot be resolved is treated as the user's own.
  std::error_code ec;
  const auto file = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  for (const char* dir : {g_get_tmp_dir(), g_get_user_runtime_dir()}) {
    if (!dir || !*dir) continue;
    const auto base = std::filesystem::weakly_canonical(dir, ec);
    if (ec) continue;
    if (file.parent_path() == base) return true;
  }
  return false;
}

Result<CapturedFrame> to_frame(GdkPixbuf* picture) {
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  if (gdk_pixbuf_get_colorspace(picture) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(picture) != 8 ||
      (channels != 3 && channels != 4) || width <= 0 || height <= 0)
    return fail(portal_text::kUnreadable);
  // A row may be longer in memory than its visible pixels: a 3840 pixel wide region of a 7680
  // pixel wide RGB picture uses 11520 bytes of a stride of at least 23040.
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  CapturedFrame frame;
  frame.width = static_cast<std::uint32_t>(width);
  frame.height = static_cast<std::uint32_t>(height);
  frame.format = PixelFormat::RGBA;
  frame.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const guchar* in = pixels + static_cast<std::size_t>(y) * stride;
    std::uint8_t* out = frame.pixels.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, in += channels, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 255;  // a screen has no transparency
    }
  }
  return frame;
}

// The stored list has no lock, which is one reason why calls must not overlap.
class PortalScreenGrabber final : public ScreenGrabber {
 public:
  PortalScreenGrabber(MonitorSource monitors, PortalGrabberOptions options)
      : source_(std::move(monitors)), options_(options) {}

  Result<std::vector<MonitorCorner>> monitors() override {
    auto listed = source_();
    // A failed listing leaves the previous one in place, so later captures still measure against
    // that.
    if (!listed) return Error{listed.error()};
    last_ = std::move(listed.value());
    std::vector<MonitorCorner> corners;
    for (const auto& m : last_) corners.push_back(MonitorCorner{m.x, m.y});
    return corners;
  }

  Result<CapturedFrame> capture(std::size_t index) override {
    // Checked before the portal is asked, so a bad index raises no permission question. Before the
    // first listing the list is empty and each index fails here.
    if (index >= last_.size()) return fail("There is no monitor number " + std::to_string(index) + ".");
    auto uri = request_screenshot(options_.answer_timeout);
    if (!uri) return Error{uri.error()};

    GCharPtr path(g_filename_from_uri(uri->c_str(), nullptr, nullptr));
    if (!path) {
      log()->warn("screenshot portal: not a local file: {}", *uri);
      return fail(portal_text::kUnreadable);
    }
    GError* raw = nullptr;
    // The whole picture is decoded into memory here, so the file can go right after. It is removed
    // before the result is checked, so that an unreadable picture is not left behind either.
    GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new_from_file(path.get(), &raw));
    GErrorPtr error(raw);
    if (is_temporary_file(path.get())) {
      std::error_code ignored;
      std::filesystem::remove(path.get(), ignored);
    }
    if (!picture) {
      log()->warn("screenshot portal: cannot load {}: {}", path.get(), error ? error->message : "unknown");
      return fail(portal_text::kUnreadable);
    }

    auto cut = monitor_cut(last_, index, static_cast<std::uint32_t>(gdk_pixbuf_get_width(picture.get())),
                           static_cast<std::uint32_t>(gdk_pixbuf_get_height(picture.get())));
    if (!cut) {
      log()->warn("screenshot portal: {}x{} picture: {}", gdk_pixbuf_get_width(picture.get()),
                  gdk_pixbuf_get_height(picture.get()), cut.error());
      return Error{cut.error()};
    }
    // Shares the big picture's pixels instead of copying them. monitor_cut has already clipped the
    // rectangle to the picture, as this call requires.
    GObjectPtr<GdkPixbuf> region(gdk_pixbuf_new_subpixbuf(picture.get(), static_cast<int>(cut->x),
                                                          static_cast<int>(cut->y), static_cast<int>(cut->width),
                                                          static_cast<int>(cut->height)));
    if (!region) return fail(portal_text::kUnreadable);
    if (cut->width == cut->out_width && cut->height == cut->out_height) return to_frame(region.get());
    // The desktop drew this monitor at another scale than the window system reports.
    GObjectPtr<GdkPixbuf> sized(gdk_pixbuf_scale_simple(region.get(), static_cast<int>(cut->out_width),
                                                        static_cast<int>(cut->out_height), GDK_INTERP_BILINEAR));
    if (!sized) return fail(portal_text::kUnreadable);
    return to_frame(sized.get());
  }

 private:
  MonitorSource source_;
  PortalGrabberOptions options_;
  std::vector<Monitor> last_;
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_portal_screen_grabber(MonitorSource monitors, PortalGrabberOptions options) {
  return std::make_unique<PortalScreenGrabber>(std::move(monitors), options);
}

}  // namespace tolva::platform
