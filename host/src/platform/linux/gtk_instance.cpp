#include "platform/linux/gtk_instance.h"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "lib/app_identity.h"
#include "lib/logging.h"
#include "platform/linux/glib_ptr.h"

namespace tolva::platform::gtk {

namespace {

auto log() {
  return log_target("tolva_lib");
}

}  // namespace

struct GtkInstance::State {
  GObjectPtr<GApplication> app;
  Claim claim = Claim::Alone;
  Requests requests;
  bool serving = false;
  // Requests that came before serve(): the loop may turn during the start.
  bool activate_pending = false;
  bool capture_pending = false;

  void activate() {
    if (!serving) {
      activate_pending = true;
      return;
    }
    if (requests.activate) requests.activate();
  }
  void capture() {
    if (!serving) {
      capture_pending = true;
      return;
    }
    if (requests.capture) requests.capture();
  }
};

namespace {

void on_activate(GApplication*, gpointer data) {
  static_cast<GtkInstance::State*>(data)->activate();
}

void on_capture(GSimpleAction*, GVariant*, gpointer data) {
  static_cast<GtkInstance::State*>(data)->capture();
}

// Sends the activation and waits until it has left this process, which ends next.
void ask_owner_to_come_forward(GApplication* app) {
  g_application_activate(app);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace

GtkInstance::GtkInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

GtkInstance::~GtkInstance() {
  // The handlers point into the state, which goes first.
  if (!state_->app) return;
  g_signal_handlers_disconnect_by_data(state_->app.get(), state_.get());
  g_action_map_remove_action(G_ACTION_MAP(state_->app.get()), "capture");
}

std::unique_ptr<GtkInstance> GtkInstance::claim(bool automation) {
  auto state = std::make_unique<State>();
  // A plain GApplication: GtkApplication's start-up would wait for the desktop portal to
  // be activated on the bus (1.5 s here where nothing had started it), for session
  // features the app does not use.
  state->app.reset(g_application_new(kAppIdentifier, G_APPLICATION_DEFAULT_FLAGS));
  GApplication* app = state->app.get();
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), state.get());
  GObjectPtr<GSimpleAction> capture(g_simple_action_new("capture", nullptr));
  g_signal_connect(capture.get(), "activate", G_CALLBACK(on_capture), state.get());
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(capture.get()));

  GError* raw = nullptr;
  if (!g_application_register(app, nullptr, &raw)) {
    GErrorPtr error(raw);
    log()->warn("Another start cannot reach this one: registering {} failed: {}", kAppIdentifier,
                error ? error->message : "unknown reason");
    state->app.reset();
    state->claim = Claim::Alone;
  } else if (!g_application_get_is_remote(app)) {
    // Without a session bus the application registers all the same, unreachable.
    state->claim = g_application_get_dbus_connection(app) ? Claim::Owner : Claim::Alone;
    if (state->claim == Claim::Alone) log()->warn("No session bus: another start cannot reach this one");
  } else if (automation) {
    log()->warn("{} is running already; this automated run goes on beside it", kProductName);
    g_signal_handlers_disconnect_by_data(app, state.get());
    state->app.reset();
    state->claim = Claim::Alone;
  } else {
    log()->info("{} is running already: its window comes to the front", kProductName);
    ask_owner_to_come_forward(app);
    state->claim = Claim::HandedOver;
  }
  return std::unique_ptr<GtkInstance>(new GtkInstance(std::move(state)));
}

GtkInstance::Claim GtkInstance::result() const {
  return state_->claim;
}

void GtkInstance::serve(Requests requests) {
  state_->requests = std::move(requests);
  state_->serving = true;
  if (std::exchange(state_->activate_pending, false)) state_->activate();
  if (std::exchange(state_->capture_pending, false)) state_->capture();
}

}  // namespace tolva::platform::gtk
