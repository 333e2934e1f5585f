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
#include "platform/linux/glib_ptr.h"
#include "platform/linux/scaled_image.h"

namespace tolva::platform {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr int kCallTimeoutMs = 3000;
// Panels pick the nearest size; several spare them a blurry rescale.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128};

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
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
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

VariantPtr sunk(GVariant* value) {
  return VariantPtr(g_variant_ref_sink(value));
}

// One size of the icon as the item protocol wants it: ARGB32 in network byte order.
Result<GVariant*> render_pixmap(const std::string& image, int size) {
  auto loaded = load_scaled_image(image, size);
  if (!loaded) return fail("The tray icon's image cannot be read: " + loaded.error() + ".");
  GdkPixbuf* pixbuf = loaded->get();
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return fail("The tray icon's image cannot be read: unsupported pixel format.");

  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> argb(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
      std::uint8_t* out = &argb[(static_cast<std::size_t>(y) * width + x) * 4];
      out[0] = alpha ? p[3] : 255;
      out[1] = p[0];
      out[2] = p[1];
      out[3] = p[2];
    }
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", width, height, bytes);
}

Result<VariantPtr> render_icon(const std::optional<std::string>& image) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (image) {
    for (int size : kIconSizes) {
      auto pixmap = render_pixmap(*image, size);
      if (!pixmap) {
        g_variant_builder_clear(&builder);
        return Error{pixmap.error()};
      }
      g_variant_builder_add_value(&builder, *pixmap);
    }
  }
  return sunk(g_variant_builder_end(&builder));
}

GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

class SniTray final : public TrayHost {
 public:
  ~SniTray() override {
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (own_id_) g_bus_unown_name(own_id_);
    if (menu_object_) g_dbus_connection_unregister_object(connection_.get(), menu_object_);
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
    if (!present) return Error{present.error()};

    auto icon = render_icon(spec.image);
    if (!icon) return Error{icon.error()};

    node_.reset(g_dbus_node_info_new_for_xml(kIntrospection, &raw));
    if (!node_) {
      ErrorPtr error(raw);
      return fail(std::string("The tray icon's bus description is broken: ") + error->message + ".");
    }

    spec_ = std::move(spec);
    icon_ = std::move(icon.value());
    connection_ = std::move(connection);
    cancellable_.reset(g_cancellable_new());

    static const GDBusInterfaceVTable item_vtable = {&SniTray::item_call, &SniTray::item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {&SniTray::menu_call, &SniTray::menu_property, nullptr, {}};
    item_object_ = g_dbus_connection_register_object(connection_.get(), kStatusNotifierItemPath,
                                                     g_dbus_node_info_lookup_interface(node_.get(), kItemInterface),
                                                     &item_vtable, this, nullptr, &raw);
    if (item_object_ == 0) return registration_failed(raw);
    menu_object_ = g_dbus_connection_register_object(connection_.get(), kStatusNotifierMenuPath,
                                                     g_dbus_node_info_lookup_interface(node_.get(), kMenuInterface),
                                                     &menu_vtable, this, nullptr, &raw);
    if (menu_object_ == 0) return registration_failed(raw);

    // The name the watcher is told; one per process and tray.
    static std::atomic<int> serial{0};
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    own_id_ = g_bus_own_name_on_connection(connection_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                           &SniTray::name_acquired, &SniTray::name_lost, this, nullptr);
    // Also re-registers when the desktop's tray restarts.
    watch_id_ = g_bus_watch_name_on_connection(connection_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &SniTray::watcher_appeared, &SniTray::watcher_vanished, this, nullptr);
    if (!*present)
      return fail("The desktop offers no system tray (nothing owns " + std::string(kWatcherName) +
                  " on the session bus); the icon appears as soon as one starts.");
    return {};
  }

 private:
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
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<SniTray*>(self)->watcher_owner_.clear();
  }

  void register_with_watcher() {
    if (!name_owned_ || watcher_owner_.empty() || registered_with_ == watcher_owner_) return;
    registered_with_ = watcher_owner_;
    g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           cancellable_.get(), &SniTray::registered, nullptr);
  }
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
    const std::string name = method;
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

  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray->spec_.id.c_str());
    if (name == "Title") return g_variant_new_string(tray->spec_.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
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

  // ---- com.canonical.dbusmenu: the root (id 0) holds the items as ids 1..n ----

  bool known(int id) const { return id >= 0 && static_cast<std::size_t>(id) <= spec_.menu.size(); }

  static bool wanted(GVariant* names, const char* property) {
    if (g_variant_n_children(names) == 0) return true;
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name))
      if (std::string(name) == property) return true;
    return false;
  }

  // The item's properties as a{sv}; `names` (as) filters them when not empty.
  GVariant* properties_of(int id, GVariant* names) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* key, GVariant* value) {
      if (wanted(names, key))
        g_variant_builder_add(&props, "{sv}", key, value);
      else
        g_variant_unref(g_variant_ref_sink(value));
    };
    if (id == 0) {
      add("children-display", g_variant_new_string("submenu"));
    } else {
      const auto& item = spec_.menu[static_cast<std::size_t>(id) - 1];
      add("type", g_variant_new_string("standard"));
      add("label", g_variant_new_string(item.label.c_str()));
      add("enabled", g_variant_new_boolean(item.enabled));
      add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  GVariant* layout_of(int id, int depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0)
      for (std::size_t i = 1; i <= spec_.menu.size(); ++i)
        g_variant_builder_add(&children, "v", layout_of(static_cast<int>(i), depth - 1, names));
    return g_variant_new("(i@a{sv}@av)", id, properties_of(id, names), g_variant_builder_end(&children));
  }

  // Runs the item's handler for a "clicked" event; false for an unknown id.
  bool event(int id, const std::string& event_id) {
    if (!known(id)) return false;
    if (id != 0 && event_id == "clicked" && spec_.on_menu) {
      const std::string item = spec_.menu[static_cast<std::size_t>(id) - 1].id;
      pending_clicks_.push_back(item);
    }
    return true;
  }

  void run_pending_clicks() {
    auto clicks = std::exchange(pending_clicks_, {});
    for (const auto& item : clicks) spec_.on_menu(item);
  }

  static void invalid_id(GDBusMethodInvocation* invocation, int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "There is no menu item with the id %d", id);
  }

  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    const std::string name = method;
    if (name == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = 0;
      VariantPtr names(g_variant_get_child_value(parameters, 2));
      g_variant_get_child(parameters, 0, "i", &parent);
      g_variant_get_child(parameters, 1, "i", &depth);
      if (!tray->known(parent)) return invalid_id(invocation, parent);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, tray->layout_of(parent, depth, names.get())));
    } else if (name == "GetGroupProperties") {
      VariantPtr ids(g_variant_get_child_value(parameters, 0));
      VariantPtr names(g_variant_get_child_value(parameters, 1));
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      std::vector<gint32> wanted_ids;
      GVariantIter iter;
      g_variant_iter_init(&iter, ids.get());
      gint32 id = 0;
      while (g_variant_iter_next(&iter, "i", &id)) wanted_ids.push_back(id);
      if (wanted_ids.empty())
        for (std::size_t i = 0; i <= tray->spec_.menu.size(); ++i) wanted_ids.push_back(static_cast<gint32>(i));
      for (gint32 each : wanted_ids)
        if (tray->known(each)) g_variant_builder_add(&out, "(i@a{sv})", each, tray->properties_of(each, names.get()));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      if (!tray->known(id)) return invalid_id(invocation, id);
      VariantPtr names(sunk(g_variant_new_strv(&property, 1)));
      VariantPtr props(sunk(tray->properties_of(id, names.get())));
      VariantPtr value(g_variant_lookup_value(props.get(), property, nullptr));
      if (!value)
        return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                     "The menu item %d has no property %s", id, property);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    } else if (name == "Event") {
      gint32 id = 0;
      const gchar* event_id = nullptr;
      g_variant_get_child(parameters, 0, "i", &id);
      g_variant_get_child(parameters, 1, "&s", &event_id);
      if (!tray->event(id, event_id)) return invalid_id(invocation, id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      tray->run_pending_clicks();  // after the answer: "quit" may end the process
    } else if (name == "EventGroup") {
      VariantPtr events(g_variant_get_child_value(parameters, 0));
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      GVariantIter iter;
      g_variant_iter_init(&iter, events.get());
      gint32 id = 0;
      const gchar* event_id = nullptr;
      while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr))
        if (!tray->event(id, event_id)) g_variant_builder_add(&errors, "i", id);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      tray->run_pending_clicks();
    } else if (name == "AboutToShow") {
      gint32 id = 0;
      g_variant_get(parameters, "(i)", &id);
      if (!tray->known(id)) return invalid_id(invocation, id);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      VariantPtr ids(g_variant_get_child_value(parameters, 0));
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      GVariantIter iter;
      g_variant_iter_init(&iter, ids.get());
      gint32 id = 0;
      while (g_variant_iter_next(&iter, "i", &id))
        if (!tray->known(id)) g_variant_builder_add(&errors, "i", id);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_builder_end(&errors)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                            method);
    }
  }

  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer) {
    const std::string name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
  }

  static constexpr guint32 kLayoutRevision = 1;  // the menu never changes

  TraySpec spec_;
  VariantPtr icon_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_;
  GObjectPtr<GDBusConnection> connection_;
  GObjectPtr<GCancellable> cancellable_;
  guint item_object_ = 0;
  guint menu_object_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  std::string bus_name_;
  bool name_owned_ = false;
  std::string watcher_owner_;    // unique name of the tray's current watcher, if any
  std::string registered_with_;  // the watcher we last registered with
  std::vector<std::string> pending_clicks_;
};

}  // namespace

std::unique_ptr<TrayHost> make_sni_tray() {
  return std::make_unique<SniTray>();
}

}  // namespace tolva::platform
