// Platform test: the StatusNotifierItem on a private session bus (run under
// tests/platform/with_dbus_session.sh). The test plays the desktop: it owns
// org.kde.StatusNotifierWatcher and calls the item and its menu like a panel does. Every
// party dispatches on this thread's main loop, which the test turns while it waits.
#include "platform/linux/sni_tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "platform/fake_sni_watcher.h"
#include "platform/linux/dbus_menu.h"
#include "platform/linux/glib_ptr.h"
#include "tray/tray.h"

namespace tolva::platform {
namespace {

using namespace std::chrono_literals;
using Ops = std::vector<std::string>;

using VariantPtr = GVariantPtr;
using ErrorPtr = GErrorPtr;

constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

bool turn_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return done();
}

class BusClient {
 public:
  BusClient() : connection_(new_connection()) {}
  bool ready() const { return connection_ != nullptr; }

  // Calls and turns the main loop until the answer, so the called party (here) can answer.
  Result<VariantPtr> call(const std::string& dest, const std::string& path, const std::string& interface,
                          const std::string& method, GVariant* parameters) {
    struct Answer {
      bool done = false;
      GVariant* reply = nullptr;
      GError* error = nullptr;
    } answer;
    g_dbus_connection_call(
        connection_.get(), dest.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          a->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &a->error);
          a->done = true;
        },
        &answer);
    turn_until([&] { return answer.done; });
    if (!answer.done) return fail(method + ": no answer");
    if (!answer.reply) {
      ErrorPtr error(answer.error);
      return fail(method + ": " + error->message);
    }
    return VariantPtr(answer.reply);
  }

  bool name_has_owner(const std::string& name) {
    auto r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                  g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (r) g_variant_get(r->get(), "(b)", &owned);
    return owned;
  }

 private:
  GObjectPtr<GDBusConnection> connection_;
};

std::string tray_icon_file() {
  std::ifstream in(TOLVA_TRAY_ICON_FILE, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string string_of(GVariant* dict, const char* key) {
  VariantPtr value(g_variant_lookup_value(dict, key, G_VARIANT_TYPE_STRING));
  return value ? g_variant_get_string(value.get(), nullptr) : "<missing>";
}

// The application side: the real tray module over fakes of the window shell.
struct TrayRig {
  testing::FakeShell shell;
  testing::FakeGrabber grabber;
  commands::CaptureContext capture{
      shell, grabber, [this](const std::string& event, const nlohmann::json&) { shell.note("emit " + event); },
      [](std::chrono::milliseconds) {}};
  int captures_started = 0;

  tray::TrayActions actions() {
    auto a = tray::actions_for(capture);
    a.start_thread = [this](std::function<void()>) { ++captures_started; };
    return a;
  }
};

const Ops kBringMainToFront = {"unminimize main", "show main",       "on_top main",
                               "focus main",      "not_on_top main", "attention main"};

TEST(SniTray, WithoutATrayInitFailsOnceAndATrayThatStartsLaterGetsTheIcon) {
  BusClient panel;
  TrayRig app;
  auto tray = make_sni_tray();
  ::testing::internal::CaptureStderr();
  auto r = tray::init(*tray, app.actions(), tray_icon_file());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "The desktop offers no system tray (nothing owns org.kde.StatusNotifierWatcher on the session bus); the "
            "icon appears as soon as one starts.");

  // A panel that starts after the app.
  std::this_thread::sleep_for(100ms);
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.owned());
  ASSERT_TRUE(turn_until([&] { return !watcher.items.empty(); }));
  const std::string service = watcher.items[0];
  auto id = panel.call(service, kStatusNotifierItemPath, kProperties, "Get", g_variant_new("(ss)", kItem, "Id"));
  ASSERT_TRUE(id.ok()) << id.error();
  VariantPtr boxed(g_variant_get_child_value(id->get(), 0));
  VariantPtr value(g_variant_get_variant(boxed.get()));
  EXPECT_STREQ(g_variant_get_string(value.get(), nullptr), "tolva-tray");

  // The left click works as with a tray that was there from the start.
  ASSERT_TRUE(panel.call(service, kStatusNotifierItemPath, kItem, "Activate", g_variant_new("(ii)", 1, 1)).ok());
  EXPECT_EQ(app.shell.operations, kBringMainToFront);
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("The tray icon is registered with the desktop's tray"), std::string::npos) << log;
  EXPECT_EQ(watcher.items, std::vector<std::string>{service});
}

TEST(SniTray, TheItemRegistersAndDescribesItself) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.owned());
  BusClient panel;
  ASSERT_TRUE(panel.ready());
  TrayRig app;
  auto tray = make_sni_tray();
  auto created = tray::init(*tray, app.actions(), tray_icon_file());
  ASSERT_TRUE(created.ok()) << created.error();
  ASSERT_TRUE(turn_until([&] { return !watcher.items.empty(); }));
  const std::string service = watcher.items[0];
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

  auto all = panel.call(service, kStatusNotifierItemPath, kProperties, "GetAll", g_variant_new("(s)", kItem));
  ASSERT_TRUE(all.ok()) << all.error();
  VariantPtr props(g_variant_get_child_value(all->get(), 0));
  EXPECT_EQ(string_of(props.get(), "Id"), "tolva-tray");
  EXPECT_EQ(string_of(props.get(), "Title"), "Zenlark");
  EXPECT_EQ(string_of(props.get(), "Status"), "Active");
  EXPECT_EQ(string_of(props.get(), "Category"), "ApplicationStatus");
  VariantPtr is_menu(g_variant_lookup_value(props.get(), "ItemIsMenu", G_VARIANT_TYPE_BOOLEAN));
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get()));
  VariantPtr menu(g_variant_lookup_value(props.get(), "Menu", G_VARIANT_TYPE_OBJECT_PATH));
  ASSERT_TRUE(menu);
  EXPECT_STREQ(g_variant_get_string(menu.get(), nullptr), kStatusNotifierMenuPath);
  VariantPtr tooltip(g_variant_lookup_value(props.get(), "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)")));
  ASSERT_TRUE(tooltip);
  const gchar* tooltip_title = nullptr;
  g_variant_get_child(tooltip.get(), 2, "&s", &tooltip_title);
  EXPECT_STREQ(tooltip_title, "Zenlark");

  // The embedded picture, drawn at several sizes, ARGB in network byte order.
  VariantPtr pixmaps(g_variant_lookup_value(props.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
  ASSERT_TRUE(pixmaps);
  std::vector<int> sizes;
  bool checked_32 = false;
  for (gsize i = 0; i < g_variant_n_children(pixmaps.get()); ++i) {
    VariantPtr pixmap(g_variant_get_child_value(pixmaps.get(), i));
    gint32 width = 0;
    gint32 height = 0;
    g_variant_get_child(pixmap.get(), 0, "i", &width);
    g_variant_get_child(pixmap.get(), 1, "i", &height);
    VariantPtr data(g_variant_get_child_value(pixmap.get(), 2));
    gsize length = 0;
    const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(data.get(), &length, 1));
    EXPECT_EQ(width, height);
    EXPECT_EQ(length, static_cast<gsize>(width) * height * 4);
    sizes.push_back(width);
    if (width == 32) {
      auto at = [&](int x, int y) { return argb + (static_cast<std::size_t>(y) * 32 + x) * 4; };
      EXPECT_EQ(at(0, 0)[0], 0) << "the rounded corner is transparent";
      const guint8* purple = at(3, 16);  // inside the #5b4ee6 tile, clear of the strokes
      EXPECT_EQ((std::vector<int>{purple[0], purple[1], purple[2], purple[3]}),
                (std::vector<int>{255, 0x5b, 0x4e, 0xe6}));
      const guint8* star = at(16, 16);  // the white star in the middle
      EXPECT_EQ((std::vector<int>{star[0], star[1], star[2], star[3]}), (std::vector<int>{255, 255, 255, 255}));
      checked_32 = true;
    }
  }
  EXPECT_TRUE(checked_32);
  EXPECT_GE(sizes.size(), 3u);
}

TEST(SniTray, ClicksAndMenuEventsReachTheTrayHandlers) {
  FakeWatcher watcher;
  BusClient panel;
  TrayRig app;
  auto tray = make_sni_tray();
  ASSERT_TRUE(tray::init(*tray, app.actions(), std::nullopt).ok());
  ASSERT_TRUE(turn_until([&] { return !watcher.items.empty(); }));
  const std::string service = watcher.items[0];
  auto item = [&](const char* method) {
    return panel.call(service, kStatusNotifierItemPath, kItem, method, g_variant_new("(ii)", 100, 5));
  };
  auto menu = [&](const char* method, GVariant* parameters) {
    return panel.call(service, kStatusNotifierMenuPath, kMenu, method, parameters);
  };

  // Left click: the main window comes back. Middle and right clicks do nothing here.
  ASSERT_TRUE(item("Activate").ok());
  EXPECT_EQ(app.shell.operations, kBringMainToFront);
  app.shell.operations.clear();
  ASSERT_TRUE(item("SecondaryActivate").ok());
  ASSERT_TRUE(item("ContextMenu").ok());
  ASSERT_TRUE(panel.call(service, kStatusNotifierItemPath, kItem, "Scroll", g_variant_new("(is)", 1, "vertical")).ok());
  EXPECT_EQ(app.shell.operations, Ops{});

  // The layout: a root holding the three items, in order.
  auto layout = menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout.ok()) << layout.error();
  VariantPtr root(g_variant_get_child_value(layout->get(), 1));
  gint32 root_id = -1;
  g_variant_get_child(root.get(), 0, "i", &root_id);
  EXPECT_EQ(root_id, 0);
  VariantPtr children(g_variant_get_child_value(root.get(), 2));
  std::map<std::string, gint32> ids;
  std::vector<std::string> labels;
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    VariantPtr boxed(g_variant_get_child_value(children.get(), i));
    VariantPtr child(g_variant_get_variant(boxed.get()));
    gint32 id = 0;
    g_variant_get_child(child.get(), 0, "i", &id);
    VariantPtr props(g_variant_get_child_value(child.get(), 1));
    labels.push_back(string_of(props.get(), "label"));
    ids[labels.back()] = id;
    VariantPtr enabled(g_variant_lookup_value(props.get(), "enabled", G_VARIANT_TYPE_BOOLEAN));
    EXPECT_TRUE(enabled && g_variant_get_boolean(enabled.get())) << labels.back();
  }
  ASSERT_EQ(labels, (std::vector<std::string>{"Capture", "Settings", "Quit"}));

  auto event = [&](gint32 id, const char* kind) {
    return menu("Event", g_variant_new("(isvu)", id, kind, g_variant_new_int32(0), 0u));
  };
  ASSERT_TRUE(event(ids["Settings"], "hovered").ok());
  ASSERT_TRUE(event(ids["Quit"], "opened").ok());
  EXPECT_EQ(app.shell.operations, Ops{});
  EXPECT_EQ(app.shell.exit_code, std::nullopt);

  ASSERT_TRUE(event(ids["Settings"], "clicked").ok());
  Ops settings = kBringMainToFront;
  settings.push_back("emit open-settings");
  EXPECT_EQ(app.shell.operations, settings);

  ASSERT_TRUE(event(ids["Capture"], "clicked").ok());
  EXPECT_EQ(app.captures_started, 1);

  ASSERT_TRUE(event(ids["Quit"], "clicked").ok());
  EXPECT_EQ(app.shell.exit_code, 0);

  EXPECT_FALSE(event(42, "clicked").ok());

  // The rest of the menu protocol a panel uses before showing the menu.
  auto group =
      menu("GetGroupProperties", g_variant_new("(@ai@as)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                               g_variant_new_strv(std::array<const gchar*, 1>{"label"}.data(), 1)));
  ASSERT_TRUE(group.ok()) << group.error();
  VariantPtr entries(g_variant_get_child_value(group->get(), 0));
  std::vector<std::string> group_labels;
  for (gsize i = 0; i < g_variant_n_children(entries.get()); ++i) {
    VariantPtr entry(g_variant_get_child_value(entries.get(), i));
    VariantPtr props(g_variant_get_child_value(entry.get(), 1));
    if (g_variant_n_children(props.get()) > 0) group_labels.push_back(string_of(props.get(), "label"));
  }
  EXPECT_EQ(group_labels, labels);
  auto about = menu("AboutToShow", g_variant_new("(i)", 0));
  ASSERT_TRUE(about.ok()) << about.error();
  gboolean need_update = TRUE;
  g_variant_get(about->get(), "(b)", &need_update);
  EXPECT_FALSE(need_update);
  auto version =
      panel.call(service, kStatusNotifierMenuPath, kProperties, "Get", g_variant_new("(ss)", kMenu, "Version"));
  ASSERT_TRUE(version.ok()) << version.error();
  VariantPtr boxed(g_variant_get_child_value(version->get(), 0));
  VariantPtr number(g_variant_get_variant(boxed.get()));
  EXPECT_EQ(g_variant_get_uint32(number.get()), 3u);
}

TEST(SniTray, RegistersAgainWithARestartedTrayAndLeavesTheBusWhenDestroyed) {
  BusClient panel;
  TrayRig app;
  auto watcher = std::make_unique<FakeWatcher>();
  auto tray = make_sni_tray();
  ASSERT_TRUE(tray::init(*tray, app.actions(), std::nullopt).ok());
  ASSERT_TRUE(turn_until([&] { return !watcher->items.empty(); }));
  const std::string service = watcher->items[0];

  watcher.reset();
  ASSERT_TRUE(turn_until([&] { return !panel.name_has_owner("org.kde.StatusNotifierWatcher"); }));
  watcher = std::make_unique<FakeWatcher>();
  ASSERT_TRUE(watcher->owned());
  ASSERT_TRUE(turn_until([&] { return !watcher->items.empty(); }));
  EXPECT_EQ(watcher->items, std::vector<std::string>{service});

  tray.reset();
  EXPECT_TRUE(turn_until([&] { return !panel.name_has_owner(service); }));
}

TEST(SniTray, AnUnreadableImageFailsInit) {
  FakeWatcher watcher;
  TrayRig app;
  auto tray = make_sni_tray();
  auto r = tray::init(*tray, app.actions(), std::string("not a picture"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("The tray icon's image cannot be read: ", 0), 0u) << r.error();
}

// ---- the menu on its own, as panels other than the tray test's use it ----

constexpr const char* kMenuPath = "/Menu";

// A menu published on a connection of its own, called by a panel on another.
struct MenuRig {
  GObjectPtr<GDBusConnection> connection = new_connection();
  std::vector<std::string> clicks;
  std::unique_ptr<DbusMenu> menu;
  BusClient panel;

  explicit MenuRig(bool with_handler = true) {
    std::function<void(const std::string&)> on_click;
    if (with_handler) on_click = [this](const std::string& id) { clicks.push_back(id); };
    menu = std::make_unique<DbusMenu>(
        std::vector<TrayMenuItem>{
            {"capture", "Capture", true}, {"settings", "Settings", false}, {"quit", "Quit", true}},
        on_click);
  }
  Result<VariantPtr> call(const char* method, GVariant* parameters) {
    return panel.call(g_dbus_connection_get_unique_name(connection.get()), kMenuPath, kMenu, method, parameters);
  }
};

GVariant* strv(std::vector<const gchar*> names) {
  return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
}

GVariant* int_array(const std::vector<gint32>& ids) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(gint32));
}

std::vector<gint32> ints_of(GVariant* array) {
  gsize count = 0;
  const auto* values = static_cast<const gint32*>(g_variant_get_fixed_array(array, &count, sizeof(gint32)));
  return std::vector<gint32>(values, values + count);
}

std::set<std::string> keys_of(GVariant* dict) {
  std::set<std::string> keys;
  for (gsize i = 0; i < g_variant_n_children(dict); ++i) {
    const gchar* key = nullptr;
    g_variant_get_child(dict, i, "{&sv}", &key, nullptr);
    keys.insert(key);
  }
  return keys;
}

// A layout node (ia{sv}av) as "id{keys}[children]", e.g. "0{children-display}[1{label}[],2{label}[]]".
std::string describe_layout(GVariant* node) {
  gint32 id = 0;
  g_variant_get_child(node, 0, "i", &id);
  VariantPtr props(g_variant_get_child_value(node, 1));
  std::string out = std::to_string(id) + "{";
  bool first = true;
  for (const auto& key : keys_of(props.get())) {
    out += (first ? "" : ",") + key;
    first = false;
  }
  out += "}[";
  VariantPtr children(g_variant_get_child_value(node, 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    VariantPtr boxed(g_variant_get_child_value(children.get(), i));
    VariantPtr child(g_variant_get_variant(boxed.get()));
    out += (i ? "," : "") + describe_layout(child.get());
  }
  return out + "]";
}

TEST(DbusMenu, TheLayoutFollowsTheParentTheDepthAndTheWantedProperties) {
  MenuRig rig;
  ASSERT_TRUE(rig.connection && rig.panel.ready());
  auto published = rig.menu->publish(rig.connection.get(), kMenuPath);
  ASSERT_TRUE(published.ok()) << published.error();

  const std::string item = "{enabled,label,type,visible}[]";
  struct Case {
    gint32 parent;
    gint32 depth;
    std::vector<const gchar*> names;
    std::string layout;  // empty: the call fails
  };
  const std::vector<Case> cases = {
      {0, -1, {}, "0{children-display}[1" + item + ",2" + item + ",3" + item + "]"},
      {0, 0, {}, "0{children-display}[]"},
      {0, 1, {"label"}, "0{}[1{label}[],2{label}[],3{label}[]]"},
      {0, -1, {"enabled", "no-such-property"}, "0{}[1{enabled}[],2{enabled}[],3{enabled}[]]"},
      {2, -1, {}, "2" + item},
      {3, 5, {"type"}, "3{type}[]"},
      {4, -1, {}, ""},
      {-1, -1, {}, ""},
  };
  for (const auto& c : cases) {
    auto reply = rig.call("GetLayout", g_variant_new("(ii@as)", c.parent, c.depth, strv(c.names)));
    const std::string what = "parent " + std::to_string(c.parent) + ", depth " + std::to_string(c.depth);
    if (c.layout.empty()) {
      ASSERT_FALSE(reply.ok()) << what;
      EXPECT_NE(reply.error().find("There is no menu item with the id " + std::to_string(c.parent)), std::string::npos)
          << reply.error();
      continue;
    }
    ASSERT_TRUE(reply.ok()) << what << ": " << reply.error();
    guint32 revision = 0;
    g_variant_get_child(reply->get(), 0, "u", &revision);
    EXPECT_EQ(revision, 1u) << what;
    VariantPtr root(g_variant_get_child_value(reply->get(), 1));
    EXPECT_EQ(describe_layout(root.get()), c.layout) << what;
  }
}

TEST(DbusMenu, PropertiesAreReadOneAtATimeOrByGroup) {
  MenuRig rig;
  ASSERT_TRUE(rig.connection && rig.panel.ready());
  ASSERT_TRUE(rig.menu->publish(rig.connection.get(), kMenuPath).ok());

  struct Case {
    gint32 id;
    const char* property;
    std::string value;  // printed as GVariant text; empty: the call fails with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {1, "label", "'Capture'", ""},
      {2, "enabled", "false", ""},  // the disabled item says so
      {3, "enabled", "true", ""},
      {3, "visible", "true", ""},
      {0, "children-display", "'submenu'", ""},
      {0, "label", "", "The menu item 0 has no property label"},
      {1, "icon-name", "", "The menu item 1 has no property icon-name"},
      {9, "label", "", "There is no menu item with the id 9"},
  };
  for (const auto& c : cases) {
    auto reply = rig.call("GetProperty", g_variant_new("(is)", c.id, c.property));
    const std::string what = std::to_string(c.id) + " " + c.property;
    if (c.value.empty()) {
      ASSERT_FALSE(reply.ok()) << what;
      EXPECT_NE(reply.error().find(c.error), std::string::npos) << reply.error();
      continue;
    }
    ASSERT_TRUE(reply.ok()) << what << ": " << reply.error();
    VariantPtr boxed(g_variant_get_child_value(reply->get(), 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    GCharPtr text(g_variant_print(value.get(), FALSE));
    EXPECT_EQ(text.get(), c.value) << what;
  }

  // A group in the order asked, unknown ids left out; no ids asks for every item.
  auto group = rig.call("GetGroupProperties", g_variant_new("(@ai@as)", int_array({3, 7, 1}), strv({"enabled"})));
  ASSERT_TRUE(group.ok()) << group.error();
  GCharPtr text(g_variant_print(group->get(), FALSE));
  EXPECT_STREQ(text.get(), "([(3, {'enabled': <true>}), (1, {'enabled': <true>})],)");
  auto every = rig.call("GetGroupProperties", g_variant_new("(@ai@as)", int_array({}), strv({"label"})));
  ASSERT_TRUE(every.ok()) << every.error();
  GCharPtr every_text(g_variant_print(every->get(), FALSE));
  EXPECT_STREQ(every_text.get(),
               "([(0, {}), (1, {'label': <'Capture'>}), (2, {'label': <'Settings'>}), (3, {'label': <'Quit'>})],)");
}

TEST(DbusMenu, EventGroupsRunTheClicksInOrderAndNameTheUnknownIds) {
  MenuRig rig;
  ASSERT_TRUE(rig.connection && rig.panel.ready());
  ASSERT_TRUE(rig.menu->publish(rig.connection.get(), kMenuPath).ok());

  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  for (auto [id, kind] : std::vector<std::pair<gint32, const char*>>{
           {3, "clicked"}, {9, "clicked"}, {1, "hovered"}, {0, "clicked"}, {1, "clicked"}, {-2, "opened"}})
    g_variant_builder_add(&events, "(isvu)", id, kind, g_variant_new_int32(0), 0u);
  auto reply = rig.call("EventGroup", g_variant_new("(@a(isvu))", g_variant_builder_end(&events)));
  ASSERT_TRUE(reply.ok()) << reply.error();
  VariantPtr errors(g_variant_get_child_value(reply->get(), 0));
  EXPECT_EQ(ints_of(errors.get()), (std::vector<gint32>{9, -2}));
  EXPECT_EQ(rig.clicks, (std::vector<std::string>{"quit", "capture"}));

  // Before showing: nothing to update, unknown ids named.
  auto about = rig.call("AboutToShowGroup", g_variant_new("(@ai)", int_array({0, 5, 2, -1})));
  ASSERT_TRUE(about.ok()) << about.error();
  VariantPtr updates(g_variant_get_child_value(about->get(), 0));
  VariantPtr unknown(g_variant_get_child_value(about->get(), 1));
  EXPECT_EQ(ints_of(updates.get()), std::vector<gint32>{});
  EXPECT_EQ(ints_of(unknown.get()), (std::vector<gint32>{5, -1}));
  EXPECT_FALSE(rig.call("AboutToShow", g_variant_new("(i)", 4)).ok());
}

TEST(DbusMenu, WithoutAHandlerClicksAreAcceptedAndTheMenuLeavesTheBusWhenDestroyed) {
  MenuRig rig(/*with_handler=*/false);
  ASSERT_TRUE(rig.connection && rig.panel.ready());
  ASSERT_TRUE(rig.menu->publish(rig.connection.get(), kMenuPath).ok());
  auto clicked = rig.call("Event", g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_TRUE(clicked.ok()) << clicked.error();
  EXPECT_TRUE(rig.clicks.empty());

  rig.menu.reset();
  auto gone = rig.call("GetLayout", g_variant_new("(ii@as)", 0, -1, strv({})));
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().find("UnknownMethod"), std::string::npos) << gone.error();
}

}  // namespace
}  // namespace tolva::platform
