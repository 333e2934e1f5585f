// A desktop's notification area as the StatusNotifierItem protocol sees it: owns
// org.kde.StatusNotifierWatcher on the session bus and records every item that registers.
// Shared by the tray's platform test and the end-to-end suite's watcher program.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/glib_ptr.h"

namespace tolva::platform {

// A connection of its own, so that the test's calls really cross the bus.
inline GObjectPtr<GDBusConnection> new_connection() {
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Failure comes back as null with no error text; the constructor then stops early and owned()
  // stays false.
  if (!address) return nullptr;
  // The message bus flag makes GDBus say Hello to the daemon and get a unique name; without that
  // the bus would not accept RequestName.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr));
}

// The desktop's tray: owns the watcher name and records every item that registers.
class FakeWatcher {
 public:
  std::vector<std::string> items;
  // Runs inside the registration call, before its reply is sent, so a slow callback keeps the
  // registering item waiting.
  std::function<void(const std::string& service)> on_register;  // after `items` has it

  FakeWatcher() : connection_(new_connection()) {
    static constexpr const char* kXml = R"(
      <node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
        <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
      </interface></node>)";
    if (!connection_) return;
    node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // The null slot is the property setter, not needed since each property in the XML is
    // read-only.
    static const GDBusInterfaceVTable vtable = {&FakeWatcher::method, &FakeWatcher::property, nullptr, {}};
    // Exported before the name is requested, so a client that sees the name appear already finds
    // the object behind it.
    object_ = g_dbus_connection_register_object(connection_.get(), "/StatusNotifierWatcher", node_->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    // Stays 0 when the call fails. With flag 4 a name held by someone else gives 3 instead of a
    // place in the queue (2), so owned_ is false in both cases.
    guint32 result = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &result);
    owned_ = result == 1;  // primary owner
  }
  ~FakeWatcher() {
    // Unregistered first, as the registration holds a raw pointer to this object. Closing the
    // connection then also gives up the name.
    if (object_) g_dbus_connection_unregister_object(connection_.get(), object_);
    if (connection_) {
      g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);  // answers already given go out
      g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    }
    if (node_) g_dbus_node_info_unref(node_);
  }
  // GDBus keeps the address of this object as the callbacks' user data, so a copy would not
  // receive the calls.
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;
  bool owned() const { return owned_; }

 private:
  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    if (std::string(name) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      // "&s" borrows the string from parameters, so there is nothing to free; items keeps its own
      // copy. An item that registers twice is listed twice.
      g_variant_get(parameters, "(&s)", &service);
      auto* watcher = static_cast<FakeWatcher*>(self);
      watcher->items.emplace_back(service);
      if (watcher->on_register) watcher->on_register(service);
    }
    // Reached for RegisterStatusNotifierHost too, which is accepted but not recorded. Null stands
    // for the empty reply, and the call uses up the invocation.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer self) {
    const std::string p = name;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    // The explicit type lets an empty list still end as a valid "as" value.
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : static_cast<FakeWatcher*>(self)->items) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }

  GObjectPtr<GDBusConnection> connection_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  bool owned_ = false;
};

}  // namespace tolva::platform
