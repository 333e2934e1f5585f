/*
 * Serves a fixed list of tray menu items on the session bus as a com.canonical.dbusmenu object.
 * publish registers the object, after which GDBus hands method calls to call and property reads to
 * property. The layout is one level deep: a root with id 0, and the items numbered from 1 in list
 * order, a numbering that known, properties_of, layout_of and event share. Clicks take two steps:
 * event only queues the item's own id, and run_pending_clicks calls the handler once the caller
 * has been answered.
 */
#include "platform/linux/dbus_menu.h"

#include <string>
#include <utility>
#include <vector>

namespace tolva::platform {
namespace {

// Has to equal the interface name in the XML below, since publish looks the description up by it.
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr guint32 kLayoutRevision = 1;  // the menu never changes

// GDBus checks incoming calls against this description, so call can read parameters by position
// without testing their types. A signature changed here needs the same change in call.
constexpr const char* kIntrospection = R"XML(
<node>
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

// Takes over the floating reference of a newly made value, so that the returned pointer owns it
// and releases it at the end.
GVariantPtr sunk(GVariant* value) {
  return GVariantPtr(g_variant_ref_sink(value));
}

// Whether `property` is among `names` (as); an empty list wants every property.
bool wanted(GVariant* names, const char* property) {
  if (g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name))
    if (std::string(name) == property) return true;
  return false;
}

// This answers the invocation, which may be done only once, so the branches of call return right
// after it.
void invalid_id(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "There is no menu item with the id %d", id);
}

}  // namespace

DbusMenu::DbusMenu(std::vector<TrayMenuItem> items, std::function<void(const std::string& item_id)> on_click)
    : items_(std::move(items)), on_click_(std::move(on_click)) {}

DbusMenu::~DbusMenu() {
  if (object_) g_dbus_connection_unregister_object(connection_.get(), object_);
}

// Call at most once for each menu: object_ holds a single registration, the one the destructor
// undoes. After a failure object_ is 0 and there is nothing to undo.
Result<void> DbusMenu::publish(GDBusConnection* connection, const char* path) {
  GError* raw = nullptr;
  node_.reset(g_dbus_node_info_new_for_xml(kIntrospection, &raw));
  if (!node_) {
    GErrorPtr error(raw);
    return fail(std::string("The tray icon's bus description is broken: ") + error->message + ".");
  }
  connection_.reset(G_DBUS_CONNECTION(g_object_ref(connection)));
  // `this` is registered as the user data below, so the menu must stay at the same address until
  // the destructor unregisters it. The setter slot is null because the description has only
  // read-only properties.
  static const GDBusInterfaceVTable vtable = {&DbusMenu::call, &DbusMenu::property, nullptr, {}};
  object_ = g_dbus_connection_register_object(
      connection, path, g_dbus_node_info_lookup_interface(node_.get(), kMenuInterface), &vtable, this, nullptr, &raw);
  if (object_ == 0) {
    GErrorPtr error(raw);
    return fail(std::string("The tray icon could not be published on the session bus: ") + error->message + ".");
  }
  return {};
}

// With three items the ids 0 to 3 are known, while -1 and 4 are not. The methods that index items_
// by id rely on this check having been made.
bool DbusMenu::known(int id) const {
  return id >= 0 && static_cast<std::size_t>(id) <= items_.size();
}

// The item's properties as a{sv}; `names` (as) filters them when not empty.
GVariant* DbusMenu::properties_of(int id, GVariant* names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // The value arrives with a floating reference. The builder takes it over; a value that is
  // filtered out has to be sunk and released here, or it would leak.
  auto add = [&](const char* key, GVariant* value) {
    if (wanted(names, key))
      g_variant_builder_add(&props, "{sv}", key, value);
    else
      g_variant_unref(g_variant_ref_sink(value));
  };
  if (id == 0) {
    add("children-display", g_variant_new_string("submenu"));
  } else {
    const auto& item = items_[static_cast<std::size_t>(id) - 1];
    add("type", g_variant_new_string("standard"));
    add("label", g_variant_new_string(item.label.c_str()));
    add("enabled", g_variant_new_boolean(item.enabled));
    add("visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// Builds the (id, properties, children) triple of one node. A depth of 0 leaves the children out
// and a negative one never reaches 0, so -1 gives the whole menu. Only the root has children, so
// the recursion ends after one level whatever the depth.
GVariant* DbusMenu::layout_of(int id, int depth, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0)
    for (std::size_t i = 1; i <= items_.size(); ++i)
      g_variant_builder_add(&children, "v", layout_of(static_cast<int>(i), depth - 1, names));
  return g_variant_new("(i@a{sv}@av)", id, properties_of(id, names), g_variant_builder_end(&children));
}

// Queues the item's handler for a "clicked" event; false for an unknown id.
bool DbusMenu::event(int id, const std::string& event_id) {
  // The result tells only whether the id exists: an event other than "clicked", or a click on the
  // root, is accepted and queues nothing. Without a handler nothing is queued either, so
  // run_pending_clicks does not call an empty function.
  if (!known(id)) return false;
  if (id != 0 && event_id == "clicked" && on_click_)
    pending_clicks_.push_back(items_[static_cast<std::size_t>(id) - 1].id);
  return true;
}

void DbusMenu::run_pending_clicks() {
  // The queue is emptied before the first handler runs, so a handler that leads back here does not
  // run the same clicks again.
  auto clicks = std::exchange(pending_clicks_, {});
  for (const auto& item : clicks) on_click_(item);
}

// Each branch must answer the invocation exactly once, with a value or an error, or the caller is
// left waiting. `self` is the menu that publish registered.
void DbusMenu::call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* menu = static_cast<DbusMenu*>(self);
  const std::string name = method;
  if (name == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = 0;
    GVariantPtr names(g_variant_get_child_value(parameters, 2));
    g_variant_get_child(parameters, 0, "i", &parent);
    g_variant_get_child(parameters, 1, "i", &depth);
    if (!menu->known(parent)) return invalid_id(invocation, parent);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, menu->layout_of(parent, depth, names.get())));
  } else if (name == "GetGroupProperties") {
    GVariantPtr ids(g_variant_get_child_value(parameters, 0));
    GVariantPtr names(g_variant_get_child_value(parameters, 1));
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    std::vector<gint32> wanted_ids;
    GVariantIter iter;
    g_variant_iter_init(&iter, ids.get());
    gint32 id = 0;
    while (g_variant_iter_next(&iter, "i", &id)) wanted_ids.push_back(id);
    // An empty list asks for the root and all items: with two items the ids become 0, 1 and 2.
    // Unknown ids in a given list are skipped below, not answered with an error.
    if (wanted_ids.empty())
      for (std::size_t i = 0; i <= menu->items_.size(); ++i) wanted_ids.push_back(static_cast<gint32>(i));
    for (gint32 each : wanted_ids)
      if (menu->known(each)) g_variant_builder_add(&out, "(i@a{sv})", each, menu->properties_of(each, names.get()));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    if (!menu->known(id)) return invalid_id(invocation, id);
    // Reuses properties_of with a filter of one name, so a property the item lacks shows up as a
    // failed lookup: "label" exists for item 1 but not for the root.
    GVariantPtr names(sunk(g_variant_new_strv(&property, 1)));
    GVariantPtr props(sunk(menu->properties_of(id, names.get())));
    GVariantPtr value(g_variant_lookup_value(props.get(), property, nullptr));
    if (!value)
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "The menu item %d has no property %s", id, property);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    g_variant_get_child(parameters, 0, "i", &id);
    g_variant_get_child(parameters, 1, "&s", &event_id);
    if (!menu->event(id, event_id)) return invalid_id(invocation, id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    menu->run_pending_clicks();  // after the answer: "quit" may end the process
  } else if (name == "EventGroup") {
    GVariantPtr events(g_variant_get_child_value(parameters, 0));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    GVariantIter iter;
    g_variant_iter_init(&iter, events.get());
    gint32 id = 0;
    const gchar* event_id = nullptr;
    // The null pointers skip the event's data and timestamp. An unknown id goes into the error
    // list and does not stop the valid events after it from being handled.
    while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr))
      if (!menu->event(id, event_id)) g_variant_builder_add(&errors, "i", id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    // Clicks of the whole group run in the order they came, after the one answer, for the same
    // reason as in Event.
    menu->run_pending_clicks();
  } else if (name == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!menu->known(id)) return invalid_id(invocation, id);
    // FALSE tells the caller that the layout it already has is still current, which holds as the
    // items do not change.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariantPtr ids(g_variant_get_child_value(parameters, 0));
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    GVariantIter iter;
    g_variant_iter_init(&iter, ids.get());
    gint32 id = 0;
    while (g_variant_iter_next(&iter, "i", &id))
      if (!menu->known(id)) g_variant_builder_add(&errors, "i", id);
    // No item needs an update, so the first array is empty; its element type has to be named
    // because there is no element to take it from.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                          method);
  }
}

GVariant* DbusMenu::property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                             GError** error, gpointer) {
  const std::string property = name;
  if (property == "Version") return g_variant_new_uint32(3);
  if (property == "TextDirection") return g_variant_new_string("ltr");
  if (property == "Status") return g_variant_new_string("normal");
  if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  // GDBus expects a null result to come with the error set, so the two belong together.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return nullptr;
}

}  // namespace tolva::platform
