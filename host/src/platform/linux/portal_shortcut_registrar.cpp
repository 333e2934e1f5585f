/*
 * Offers global shortcuts through the desktop portal, where a session holds a set of shortcuts and
 * the desktop decides on their keys. The registrar keeps the wanted set and passes it on whole
 * after each change. PortalShortcuts then closes the old session, creates a new one and binds the
 * set, each step started by the answer to the one before. One such round runs at a time, and
 * changes made meanwhile wait for its end. Key signals come back by shortcut id and reach the
 * installed handler, while the outcome of a round goes to the observer.
 */
#include "platform/linux/portal_shortcut_registrar.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/logging.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/portal_shortcut_trigger.h"

namespace tolva::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
// One name for every session we open: a desktop that files shortcuts under it keeps the
// user's own keys for them from one start to the next.
constexpr const char* kSessionToken = "tolva_capture";
// The first call may start the portal and its backends.
constexpr int kPortalTimeoutMs = 25000;

auto log() {
  return log_target("tolva_lib::hotkey");
}

// The portal names a caller's request and session objects after its unique bus name,
// ":1.42" becoming "1_42".
std::string sender_part(GDBusConnection* connection) {
  std::string name = g_dbus_connection_get_unique_name(connection);
  if (!name.empty() && name.front() == ':') name.erase(0, 1);
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

// Returns a floating reference, which the builder or call it is passed to takes over. The id
// written here is what results and signals carry, so it is the way back from them to the shortcut.
GVariant* shortcut_list(const std::vector<Shortcut>& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& shortcut : shortcuts) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string("Capture a screen region"));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(shortcut).c_str()));
    g_variant_builder_add(&list, "(sa{sv})", portal_shortcut_id(shortcut).c_str(), &properties);
  }
  return g_variant_builder_end(&list);
}

// What a portal's results say of each shortcut id: the keys the desktop gave it
// ("" when it has none), if it gives that at all.
std::map<std::string, std::optional<std::string>> listed_triggers(GVariant* results) {
  std::map<std::string, std::optional<std::string>> listed;
  // Missing results or a missing list give an empty map, which callers read as the desktop having
  // said nothing about keys.
  GVariantPtr list(results ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr);
  if (!list) return listed;
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const char* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    // g_variant_iter_next hands out a new reference to the properties in each round, which this
    // releases. The id is only borrowed from the list, so the map stores its own copy.
    GVariantPtr owned(properties);
    const char* trigger = nullptr;
    // Callers need three cases kept apart: a text names the keys, an empty text means that there
    // are none, and nullopt means that the desktop did not say.
    if (g_variant_lookup(properties, "trigger_description", "&s", &trigger))
      listed[id] = std::string(trigger);
    else
      listed[id] = std::nullopt;
  }
  return listed;
}

std::string response_reason(guint32 code) {
  if (code == 1) return "the request to bind the shortcut was dismissed.";
  return "the desktop portal could not bind the shortcut.";
}

// The part of the registrar that D-Bus replies and signals reach. They hold it weakly,
// so a reply that arrives after the registrar is gone finds nothing.
class PortalShortcuts : public std::enable_shared_from_this<PortalShortcuts> {
 public:
  using Handler = ShortcutRegistrar::Handler;

  PortalShortcuts(GObjectPtr<GDBusConnection> connection, PortalBindingObserver on_bound)
      : connection_(std::move(connection)),
        sender_(sender_part(connection_.get())),
        cancellable_(g_cancellable_new()),
        on_bound_(std::move(on_bound)) {}

  ~PortalShortcuts() {
    // Calls still under way end as cancelled, and their callbacks then find the weak pointer
    // expired. The unsubscribing below also lets GLib free the data held by each subscription.
    g_cancellable_cancel(cancellable_.get());
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_.get(), id);
    for (guint id : pending_responses_) g_dbus_connection_signal_unsubscribe(connection_.get(), id);
    if (!session_path_.empty())
      g_dbus_connection_call(connection_.get(), kPortalName, session_path_.c_str(), "org.freedesktop.portal.Session",
                             "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // Nobody waits for the Close above, so the flush sends it out before the connection is let go,
    // which matters when the program is about to end.
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  }

  void listen(Handler handler) {
    handler_ = std::move(handler);
    // A later call only swaps the handler; subscribing again would report each key press twice.
    if (!subscriptions_.empty()) return;
    for (const char* signal : {"Activated", "Deactivated"})
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          connection_.get(), kPortalName, kShortcutsInterface, signal, kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          &PortalShortcuts::on_signal, new std::weak_ptr<PortalShortcuts>(weak_from_this()),
          [](gpointer data) { delete static_cast<std::weak_ptr<PortalShortcuts>*>(data); }));
  }

  // The set the desktop should hold. A change while the desktop still answers an earlier
  // one is applied when that answer is in.
  void bind(std::vector<Shortcut> wanted) {
    // Sets that arrive during a round replace each other: if B and then C come while A is being
    // bound, only C is bound afterwards.
    wanted_ = std::move(wanted);
    if (busy_) {
      again_ = true;
      return;
    }
    rebind();
  }

  bool refused() const { return refused_; }

 private:
  using Reply = std::function<void(GVariantPtr reply, GErrorPtr error)>;
  using Response = std::function<void(guint32 code, GVariant* results)>;

  // A desktop that files shortcuts per session takes a changed set only in a new session.
  void rebind() {
    busy_ = true;
    again_ = false;
    // The round works on its own copy of the set, as bind() may replace wanted_ before the answers
    // are in. An emptied set ends after the close, with no session left open.
    close_session([this, shortcuts = wanted_] {
      if (shortcuts.empty()) return finish({});
      create_session(shortcuts);
    });
  }

  void close_session(std::function<void()> then) {
    if (session_path_.empty()) return then();
    // The path is cleared before the call, so key signals from the old session are dropped from
    // this moment, not only once the portal has answered.
    const std::string path = std::exchange(session_path_, std::string());
    session_ids_.clear();
    // The portal must have let go of the old session before one of the same name comes.
    call(path.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
         [then = std::move(then)](GVariantPtr, GErrorPtr) { then(); });
  }

  void create_session(const std::vector<Shortcut>& shortcuts) {
    // The same token goes into the options and into request(), which derives from it the path to
    // listen on. If the two differed, the Response would be missed.
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
    // Some desktops (KDE Plasma 5) take the shortcuts here and bind them at once.
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list(shortcuts));
    request(token, "CreateSession", g_variant_new("(a{sv})", &options),
            [this, shortcuts](guint32 code, GVariant* results) {
              if (code != 0) return finish(fail(response_reason(code)));
              const char* handle = nullptr;
              // When the results name no session, the path is built by the portal's rule: for
              // sender "1_42" it is "/org/freedesktop/portal/desktop/session/1_42/tolva_capture".
              session_path_ = results && g_variant_lookup(results, "session_handle", "&s", &handle)
                                  ? std::string(handle)
                                  : std::string(kPortalPath) + "/session/" + sender_ + "/" + kSessionToken;
              // Filled in before the binding is confirmed, so a key signal that comes right after
              // the desktop binds already finds its shortcut.
              for (const auto& s : shortcuts) session_ids_[portal_shortcut_id(s)] = s;
              // Some desktops (KDE Plasma 5) bind on creation, and there BindShortcuts
              // would only open their settings.
              if (!all_have_keys(shortcuts, results)) return bind_shortcuts(shortcuts);
              finish({});
            });
  }

  void bind_shortcuts(const std::vector<Shortcut>& shortcuts) {
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    request(token, "BindShortcuts",
            g_variant_new("(o@a(sa{sv})sa{sv})", session_path_.c_str(), shortcut_list(shortcuts), "", &options),
            [this, shortcuts](guint32 code, GVariant* results) {
              if (code != 0) return finish(fail(response_reason(code)));
              const auto listed = listed_triggers(results);
              for (const auto& s : shortcuts) {
                auto it = listed.find(portal_shortcut_id(s));
                // Only an explicitly empty key text is a failure. A shortcut that is not listed,
                // or is listed without a key text, passes, because the desktop may simply not
                // report keys.
                if (it != listed.end() && it->second && it->second->empty())
                  return finish(fail("the desktop gave the shortcut no key."));
              }
              finish({});
            });
  }

  // Stricter than the check after BindShortcuts: a shortcut whose keys are unknown counts as
  // having none, so that the binding step is left out only when the results prove it done.
  static bool all_have_keys(const std::vector<Shortcut>& shortcuts, GVariant* results) {
    const auto listed = listed_triggers(results);
    return std::all_of(shortcuts.begin(), shortcuts.end(), [&](const Shortcut& s) {
      auto it = listed.find(portal_shortcut_id(s));
      return it != listed.end() && it->second && !it->second->empty();
    });
  }

  void finish(const Result<void>& result) {
    // Cleared before the observer runs, so that a bind() made from inside it starts a round at
    // once instead of being put off.
    busy_ = false;
    // Set from the latest finished round alone, so a later success takes back an earlier refusal.
    refused_ = !result;
    if (result)
      log()->info("The desktop bound the global shortcut");
    else
      log()->warn("The desktop did not bind the global shortcut: {}", result.error());
    // The observer also hears the outcome of a round whose set has been replaced meanwhile; the
    // newer set gets its own report when its round ends.
    if (on_bound_) on_bound_(result);
    if (again_) rebind();
  }

  // Counts "tolva_1", "tolva_2" and so on, so that no two requests of this object share a path.
  std::string next_token() { return "tolva_" + std::to_string(++tokens_); }

  void call(const char* path, const char* interface, const char* method, GVariant* args, Reply then) {
    struct Pending {
      std::weak_ptr<PortalShortcuts> self;
      Reply then;
    };
    g_dbus_connection_call(
        connection_.get(), kPortalName, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
        kPortalTimeoutMs, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes ownership of the data first, so it is freed on each way out, including the early
          // return for a registrar that is gone.
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* raw = nullptr;
          GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
          // The stored steps use a bare this pointer, so they must not run once the object has
          // been destroyed.
          if (pending->self.expired()) {
            if (raw) g_error_free(raw);
            return;
          }
          pending->then(std::move(reply), GErrorPtr(raw));
        },
        new Pending{weak_from_this(), std::move(then)});
  }

  // Calls a method that answers with a request object, and hands that request's
  // Response to `done`. Listens before calling: the answer may come at once.
  void request(const std::string& token, const char* method, GVariant* args, Response done) {
    struct Waiting {
      std::weak_ptr<PortalShortcuts> self;
      Response done;
      guint subscription = 0;
    };
    const std::string path = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
    auto* waiting = new Waiting{weak_from_this(), done, 0};
    const guint subscription = g_dbus_connection_signal_subscribe(
        connection_.get(), kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          auto* w = static_cast<Waiting*>(data);
          // The strong reference keeps the object alive while `done` runs, even if the observer
          // called from there drops the registrar.
          auto self = w->self.lock();
          if (!self) return;
          guint32 code = 2;
          GVariant* results = nullptr;
          g_variant_get(parameters, "(u@a{sv})", &code, &results);
          GVariantPtr owned(results);
          // Moved out first, because the next call may free the structure it lives in.
          Response done = std::move(w->done);
          self->forget_response(w->subscription);  // frees `w`
          done(code, results);
        },
        waiting, [](gpointer data) { delete static_cast<Waiting*>(data); });
    // The id is known only after subscribing. Filling it in late is fine, since the callback is
    // run by the main loop and not from within the subscribe call.
    waiting->subscription = subscription;
    pending_responses_.push_back(subscription);
    // A good reply only means that the request was accepted; its outcome comes as the Response. On
    // an error the listener is dropped and the round ends as failed, which clears busy_ and gives
    // a waiting change its turn.
    call(kPortalPath, kShortcutsInterface, method, args, [this, subscription](GVariantPtr, GErrorPtr error) {
      if (!error) return;
      forget_response(subscription);
      finish(fail(std::string("the desktop portal refused the request: ") + error->message + "."));
    });
  }

  void forget_response(guint subscription) {
    auto it = std::find(pending_responses_.begin(), pending_responses_.end(), subscription);
    // An id that is no longer listed was already unsubscribed, so a second attempt does nothing.
    // Erasing it also keeps the destructor from unsubscribing it again.
    if (it == pending_responses_.end()) return;
    pending_responses_.erase(it);
    g_dbus_connection_signal_unsubscribe(connection_.get(), subscription);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer data) {
    auto self = static_cast<std::weak_ptr<PortalShortcuts>*>(data)->lock();
    if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // Only two signals are subscribed with this callback, so one that is not Activated is
    // Deactivated.
    self->on_shortcut(session, id, g_strcmp0(signal, "Activated") == 0 ? KeyState::Pressed : KeyState::Released);
  }

  void on_shortcut(const std::string& session, const std::string& id, KeyState state) {
    // Signals of a session already closed, or of other programs' sessions, are not ours.
    if (session != session_path_) return;
    auto it = session_ids_.find(id);
    if (it != session_ids_.end() && handler_) handler_(it->second, state);
  }

  GObjectPtr<GDBusConnection> connection_;
  std::string sender_;
  GObjectPtr<GCancellable> cancellable_;
  PortalBindingObserver on_bound_;
  Handler handler_;
  std::vector<guint> subscriptions_;
  std::vector<guint> pending_responses_;
  std::vector<Shortcut> wanted_;
  std::string session_path_;                     // "" while no session is open
  std::map<std::string, Shortcut> session_ids_;  // the open session's shortcuts by id
  bool busy_ = false;                            // the desktop has not answered yet
  bool again_ = false;                           // the wanted set changed meanwhile
  bool refused_ = false;
  unsigned tokens_ = 0;
};

// Keeps the list of wanted shortcuts and connects to the portal on first use, so creating it costs
// no D-Bus traffic.
class PortalShortcutRegistrar final : public ShortcutRegistrar {
 public:
  explicit PortalShortcutRegistrar(PortalBindingObserver on_bound) : on_bound_(std::move(on_bound)) {}

  Result<void> install(Handler handler) override {
    // Without a portal this still succeeds: register_shortcut tells why, naming the shortcut.
    if (auto r = connect(); !r) return {};
    portal_->listen(std::move(handler));
    return {};
  }

  // Success means only that the shortcut was handed on. Whether the desktop gave it a key is known
  // later, through the observer and needs_desktop_binding(). Registering a shortcut twice succeeds
  // without starting another round.
  Result<void> register_shortcut(const Shortcut& shortcut) override {
    if (auto r = connect(); !r) return r;
    if (std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end()) return {};
    registered_.push_back(shortcut);
    portal_->bind(registered_);
    return {};
  }

  Result<void> unregister_shortcut(const Shortcut& shortcut) override {
    auto it = std::find(registered_.begin(), registered_.end(), shortcut);
    if (it == registered_.end()) return {};
    registered_.erase(it);
    if (portal_) portal_->bind(registered_);
    return {};
  }

  // False until the portal has been tried. During a new round it still gives the result of the
  // last finished one.
  bool needs_desktop_binding() const override { return unavailable_ || (portal_ && portal_->refused()); }

 private:
  // Once: the answer does not change while we run.
  Result<void> connect() {
    if (portal_) return {};
    if (unavailable_) return Error{*unavailable_};
    // May block the calling thread for as long as the portal takes to start, up to the 25 seconds
    // of kPortalTimeoutMs. Either outcome is kept, so this wait happens once.
    auto connection = portal_connection();
    if (!connection) {
      unavailable_ = connection.error();
      return Error{*unavailable_};
    }
    // Has to be owned by a shared_ptr, as the callbacks get their weak pointers through
    // weak_from_this().
    portal_ = std::make_shared<PortalShortcuts>(std::move(*connection), on_bound_);
    return {};
  }

  static Result<GObjectPtr<GDBusConnection>> portal_connection() {
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!connection) return fail("there is no D-Bus session bus to reach the desktop portal.");
    // Reading the interface's version is a probe: the value is not used, but getting one shows
    // that the portal runs and offers global shortcuts.
    GVariantPtr version(
        g_dbus_connection_call_sync(connection.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                    "Get", g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, &raw));
    error.reset(raw);
    if (version) return connection;
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
      return fail("no desktop portal (xdg-desktop-portal) runs in this session.");
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS))
      return fail("this desktop's portal offers no global shortcuts (org.freedesktop.portal.GlobalShortcuts).");
    // Removes GDBus's prefix, so "GDBus.Error:org.freedesktop.DBus.Error.Failed: no backend" ends
    // up as "the desktop portal did not answer: no backend."
    g_dbus_error_strip_remote_error(error.get());
    std::string reason = std::string("the desktop portal did not answer: ") + error->message;
    if (reason.back() != '.') reason += '.';
    return fail(reason);
  }

  PortalBindingObserver on_bound_;
  std::optional<std::string> unavailable_;  // why no portal offers shortcuts, once asked
  std::shared_ptr<PortalShortcuts> portal_;
  // Holds no duplicates. A shortcut stays in it when the desktop refuses it, so the next change of
  // the set offers it again.
  std::vector<Shortcut> registered_;
};

}  // namespace

std::unique_ptr<ShortcutRegistrar> make_portal_shortcut_registrar(PortalBindingObserver on_bound) {
  return std::make_unique<PortalShortcutRegistrar>(std::move(on_bound));
}

}  // namespace tolva::platform
