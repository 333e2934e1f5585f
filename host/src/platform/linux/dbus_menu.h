// A fixed menu served as com.canonical.dbusmenu on a bus connection (GDBus), the menu of
// the StatusNotifierItem tray icon. The root (id 0) holds the items as ids 1..n; the
// menu never changes, so its layout has one revision.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/result.h"
#include "platform/linux/glib_ptr.h"
#include "platform/tray_host.h"

namespace tolva::platform {

class DbusMenu {
 public:
  // `on_click` gets the item's id for each "clicked" event, once the call is answered
  // (the handler may end the process). None: clicks are accepted and do nothing.
  DbusMenu(std::vector<TrayMenuItem> items, std::function<void(const std::string& item_id)> on_click);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Serves the menu at `path` until destroyed. Calls are dispatched by the main loop of
  // the calling thread. Once only.
  Result<void> publish(GDBusConnection* connection, const char* path);

 private:
  struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
  };

  bool known(int id) const;
  GVariant* properties_of(int id, GVariant* names) const;
  GVariant* layout_of(int id, int depth, GVariant* names) const;
  bool event(int id, const std::string& event_id);
  void run_pending_clicks();

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError** error, gpointer);

  std::vector<TrayMenuItem> items_;
  std::function<void(const std::string&)> on_click_;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_;
  GObjectPtr<GDBusConnection> connection_;
  guint object_ = 0;
  std::vector<std::string> pending_clicks_;
};

}  // namespace tolva::platform
