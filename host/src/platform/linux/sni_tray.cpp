/*
 * Publishes a tray icon and its menu on the session bus and turns the host's clicks into calls of
 * the spec's callbacks. create() renders the icon in several sizes, exports the item and the menu,
 * then claims a bus name and watches for the desktop's tray watcher. The results of those last two
 * steps arrive later from the main loop, in either order, and register_with_watcher() announces
 * the item once both are in. After that item_property() answers reads from what create() stored,
 * and item_call() maps method calls to mouse buttons. The destructor withdraws it all.
 */
#include "platform/linux/sni_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/logging.h"
#include "platform/linux/dbus_menu.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/scaled_image.h"

namespace tolva::platform {
namespace {

// Serves as the bus name and the interface name of the registration call, and as the name whose
// owner decides whether a tray exists.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Also bounds the blocking question in watcher_present(), so create() can wait there for up to
// three seconds when the bus does not reply.
constexpr int kCallTimeoutMs = 3000;
// Panels pick the nearest size; several spare them a blurry rescale.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128};

// GDBus dispatches by this description: a method it does not declare never reaches item_call(). A
// value returned by item_property() must have the type declared here, because hosts read it by
// that type.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>
)XML";

auto log() {
  return log_target("tolva_lib::tray");
}

using VariantPtr = GVariantPtr;
using ErrorPtr = GErrorPtr;

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};

// GVariant constructors return a floating reference; sinking it makes a full one that VariantPtr
// can own and release.
VariantPtr sunk(GVariant* value) {
  return VariantPtr(g_variant_ref_sink(value));
}

// One size of the icon as the item protocol wants it: ARGB32 in network byte order.
Result<GVariant*> render_pixmap(const std::string& image, int size) {
  auto loaded = load_scaled_image(image, size);
  if (!loaded) return fail("The tray icon's image cannot be read: " + loaded.error() + ".");
  GdkPixbuf* pixbuf = loaded->get();
  // The copy loop below reads one byte per channel, so deeper samples are refused.
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return fail("The tray icon's image cannot be read: unsupported pixel format.");

  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Packed, four bytes a pixel: a 22 x 22 picture needs 22 * 22 * 4 = 1936 bytes.
  std::vector<std::uint8_t> argb(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Source rows may be padded, so they are located by stride. A picture 22 wide with 3
      // channels has 66 bytes of pixels in a row but may have a stride of 68: pixel x = 1, y = 2
      // is then read at 2 * 68 + 3 = 139 and written at (2 * 22 + 1) * 4 = 180.
      const guchar* p = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
      std::uint8_t* out = &argb[(static_cast<std::size_t>(y) * width + x) * 4];
      // RGBA bytes 10 20 30 80 leave as 80 10 20 30. Without an alpha channel p[3] would lie
      // outside this pixel, so the pixel counts as opaque.
      out[0] = alpha ? p[3] : 255;
      out[1] = p[0];
      out[2] = p[1];
      out[3] = p[2];
    }
  }
  // Copies the bytes, so `argb` may end with this function. The tuple below takes over this
  // floating array and is itself returned floating, for the builder in render_icon() to take.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", width, height, bytes);
}

// Gives all the sizes or an error, never a partial set. A missing image is no error: the result is
// then an empty array of the same type.
Result<VariantPtr> render_icon(const std::optional<std::string>& image) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (image) {
    for (int size : kIconSizes) {
      auto pixmap = render_pixmap(*image, size);
      if (!pixmap) {
        // Releases the pixmaps added so far; returning without it would leak them.
        g_variant_builder_clear(&builder);
        return Error{pixmap.error()};
      }
      g_variant_builder_add_value(&builder, *pixmap);
    }
  }
  return sunk(g_variant_builder_end(&builder));
}

// With no children to infer it from, the element type has to be given.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// GDBus keeps `this` as a bare pointer for its callbacks, so the destructor has to end each
// registration. One object carries one icon: once connection_ is set, create() refuses to run
// again.
class SniTray final : public TrayHost {
 public:
  // The bus name goes before the objects, so hosts see the item leave before its paths stop
  // answering. The checks allow for a create() that never ran or failed halfway. The flush writes
  // out messages still queued, which a process ending right afterwards could otherwise lose.
  ~SniTray() override {
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (own_id_) g_bus_unown_name(own_id_);
    menu_.reset();
    if (item_object_) g_dbus_connection_unregister_object(connection_.get(), item_object_);
    if (connection_) g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  }

  Result<void> create(TraySpec spec) override {
    if (connection_) return fail("The tray icon exists already.");
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!connection) {
      ErrorPtr error(raw);
      return fail(std::string("The desktop session bus is not available for the tray icon: ") + error->message + ".");
    }
    // Without a tray now the item is still published and waits for one (a panel that
    // starts after us); the caller hears of the absence once.
    auto present = watcher_present(connection.get());
    // Only a failed question stops here; a plain "no" is held back until the item is published.
    if (!present) return Error{present.error()};

    auto icon = render_icon(spec.image);
    if (!icon) return Error{icon.error()};

    node_.reset(g_dbus_node_info_new_for_xml(kIntrospection, &raw));
    if (!node_) {
      ErrorPtr error(raw);
      return fail(std::string("The tray icon's bus description is broken: ") + error->message + ".");
    }

    // A failure above this point leaves connection_ null, so create() can be tried again.
    spec_ = std::move(spec);
    icon_ = std::move(icon.value());
    connection_ = std::move(connection);
    cancellable_.reset(g_cancellable_new());

    // The null entry is the property setter: the description declares its properties read-only.
    static const GDBusInterfaceVTable item_vtable = {&SniTray::item_call, &SniTray::item_property, nullptr, {}};
    item_object_ = g_dbus_connection_register_object(connection_.get(), kStatusNotifierItemPath,
                                                     g_dbus_node_info_lookup_interface(node_.get(), kItemInterface),
                                                     &item_vtable, this, nullptr, &raw);
    if (item_object_ == 0) return registration_failed(raw);
    // Needs spec_ filled already. Item and menu are both exported before the name is claimed, so a
    // host that finds the name finds them too.
    menu_ = std::make_unique<DbusMenu>(spec_.menu, spec_.on_menu);
    if (auto published = menu_->publish(connection_.get(), kStatusNotifierMenuPath); !published) return published;

    // The name the watcher is told; one per process and tray.
    static std::atomic<int> serial{0};
    // In process 4242 the first tray becomes org.kde.StatusNotifierItem-4242-1 and the second ends
    // in -2. The counter does not go back when a tray is destroyed.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    // If the name is taken, DO_NOT_QUEUE leads to name_lost() instead of a place in the queue.
    own_id_ = g_bus_own_name_on_connection(connection_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                           &SniTray::name_acquired, &SniTray::name_lost, this, nullptr);
    // Also re-registers when the desktop's tray restarts.
    watch_id_ = g_bus_watch_name_on_connection(connection_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &SniTray::watcher_appeared, &SniTray::watcher_vanished, this, nullptr);
    // This failure leaves everything above running. The caller has to keep the object for the icon
    // to appear later, since destroying it withdraws the item.
    if (!*present)
      return fail("The desktop offers no system tray (nothing owns " + std::string(kWatcherName) +
                  " on the session bus); the icon appears as soon as one starts.");
    return {};
  }

 private:
  // Asks the bus daemon, not the watcher, so it works when no tray runs. False is a valid answer;
  // an error means the call itself failed, and then `raw` is set.
  static Result<bool> watcher_present(GDBusConnection* connection) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner",
                                                 g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                 G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
    if (!reply) {
      ErrorPtr error(raw);
      return fail(std::string("The session bus did not say whether a system tray exists: ") + error->message + ".");
    }
    gboolean has_owner = FALSE;
    g_variant_get(reply.get(), "(b)", &has_owner);
    return has_owner == TRUE;
  }

  // Takes ownership of `raw`, which must not be null because its message is read unchecked.
  Result<void> registration_failed(GError* raw) {
    ErrorPtr error(raw);
    return fail(std::string("The tray icon could not be published on the session bus: ") + error->message + ".");
  }

  // ---- registration with the watcher ----

  static void name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    tray->name_owned_ = true;
    tray->register_with_watcher();
  }
  static void name_lost(GDBusConnection*, const gchar* name, gpointer self) {
    log()->warn("The tray icon lost its bus name {}", name);
    static_cast<SniTray*>(self)->name_owned_ = false;
  }
  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    tray->watcher_owner_ = owner;
    tray->register_with_watcher();
  }
  // Also runs at the start when nothing owns the watcher's name, so an empty watcher_owner_ means
  // no tray.
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<SniTray*>(self)->watcher_owner_.clear();
  }

  // Both name_acquired() and watcher_appeared() call this, and the later one gets through. The
  // comparison stops a second announcement to the same watcher: after registering with :1.20
  // another call returns, while a restarted watcher has a new unique name, say :1.57, and is told
  // again.
  void register_with_watcher() {
    if (!name_owned_ || watcher_owner_.empty() || registered_with_ == watcher_owner_) return;
    registered_with_ = watcher_owner_;
    g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           cancellable_.get(), &SniTray::registered, nullptr);
  }
  // Gets no tray pointer on purpose: a call cancelled by the destructor still completes here, when
  // the tray may be gone. That cancellation is not logged.
  static void registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    ErrorPtr error(raw);
    if (!error)
      log()->info("The tray icon is registered with the desktop's tray");
    else if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
      log()->warn("The tray icon could not register with the desktop's tray: {}", error->message);
  }

  // ---- org.kde.StatusNotifierItem ----

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    // Copied because the reply below gives up the invocation, and `method` may go with it.
    const std::string name = method;
    // Replies before the callbacks run, so the host does not wait for them. Scroll gets this reply
    // too and is then dropped, as it maps to no button.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Hosts only report clicks; a click is reported as the button going down, then up.
    MouseButton button = MouseButton::NoButton;
    if (name == "Activate")
      button = MouseButton::Left;
    else if (name == "SecondaryActivate")
      button = MouseButton::Middle;
    else if (name == "ContextMenu")  // a host that cannot show the menu itself; nothing else to do
      button = MouseButton::Right;
    if (button == MouseButton::NoButton || !tray->spec_.on_icon) return;
    tray->spec_.on_icon({TrayEventKind::Click, button, ButtonState::Down});
    tray->spec_.on_icon({TrayEventKind::Click, button, ButtonState::Up});
  }

  // GDBus takes over the returned value: a floating one is consumed, any other loses one
  // reference.
  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray->spec_.id.c_str());
    if (name == "Title") return g_variant_new_string(tray->spec_.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // icon_ is not floating, so it needs an extra reference here; without it the first read would
    // use up the tray's own.
    if (name == "IconPixmap") return g_variant_ref(tray->icon_.get());
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
      return g_variant_new_string("");
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tray->spec_.tooltip.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(tray->spec_.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(kStatusNotifierMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
  }

  TraySpec spec_;
  // Rendered once in create() and served unchanged for each read.
  VariantPtr icon_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_;
  GObjectPtr<GDBusConnection> connection_;
  GObjectPtr<GCancellable> cancellable_;
  // Zero means not registered, as for the two ids below.
  guint item_object_ = 0;
  std::unique_ptr<DbusMenu> menu_;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  std::string bus_name_;
  // Written by the name callbacks and read in register_with_watcher().
  bool name_owned_ = false;
  std::string watcher_owner_;    // unique name of the tray's current watcher, if any
  std::string registered_with_;  // the watcher we last registered with
};

}  // namespace

std::unique_ptr<TrayHost> make_sni_tray() {
  return std::make_unique<SniTray>();
}

}  // namespace tolva::platform
