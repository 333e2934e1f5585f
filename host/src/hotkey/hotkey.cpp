#include "hotkey/hotkey.h"

#include <mutex>
#include <utility>

#include "hotkey/shortcut_text.h"
#include "lib/logging.h"

namespace tolva::hotkey {

using platform::KeyState;
using platform::Shortcut;

commands::Guarded<std::optional<Shortcut>> CURRENT;
std::atomic<bool> ENABLED{true};

namespace {

auto log() {
  return log_target("tolva_lib::hotkey");
}

}  // namespace

Result<void> set_hotkey(HotkeyContext& ctx, const std::string& text) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return Error{parsed.error()};
  const Shortcut wanted = *parsed;

  if (CURRENT.get() == wanted) {
    log()->info("Hotkey unchanged ({}); skipping re-registration", text);
    return {};
  }

  if (!ENABLED.load()) {
    CURRENT.set(wanted);
    log()->info("Hotkey re-bound while suspended ({}); will register on resume", text);
    return {};
  }

  // The new one first: if the desktop refuses it, the old one keeps working.
  if (auto r = ctx.registrar.register_shortcut(wanted); !r)
    return fail("Couldn't register the shortcut \u201c" + text + "\u201d: " + r.error());
  std::optional<Shortcut> previous;
  {
    std::lock_guard lock(CURRENT.mutex);
    previous = std::exchange(CURRENT.value, wanted);
  }
  if (previous && *previous != wanted) (void)ctx.registrar.unregister_shortcut(*previous);
  log()->info("Registered global shortcut: {}", text);
  return {};
}

void set_enabled(HotkeyContext& ctx, bool enabled) {
  if (ENABLED.exchange(enabled) == enabled) return;
  const auto current = CURRENT.get();
  if (!current) return;
  if (!enabled) {
    (void)ctx.registrar.unregister_shortcut(*current);
    log()->info("Global hotkey suspended");
    return;
  }
  if (auto r = ctx.registrar.register_shortcut(*current); !r)
    log()->warn("Resume: register returned (ignored): {}", r.error());
  else
    log()->info("Global hotkey resumed");
}

void on_shortcut(HotkeyContext& ctx, const Shortcut& shortcut, KeyState state) {
  {
    std::lock_guard lock(CURRENT.mutex);
    if (CURRENT.value != shortcut) return;
  }
  if (state != KeyState::Pressed) return;
  log()->info("Capture hotkey triggered");
  ctx.start_thread([capture = ctx.capture] {
    if (auto r = capture(); !r) log()->error("Failed to open overlay: {}", r.error());
  });
}

Result<void> install(HotkeyContext& ctx) {
  auto installed =
      ctx.registrar.install([&ctx](const Shortcut& shortcut, KeyState state) { on_shortcut(ctx, shortcut, state); });
  if (!installed) return installed;
  return set_hotkey(ctx, kDefaultShortcut);
}

void add_commands(bridge::CommandTable& table, HotkeyContext& ctx) {
  using bridge::Args;
  using bridge::ArgType;
  using bridge::CallContext;
  using bridge::Json;
  table.add(bridge::Command{"update_hotkey",
                            {{"hotkey", ArgType::String}},
                            bridge::Runs::OnMainThread,
                            [&ctx](const CallContext&, const Args& a) -> Result<Json> {
                              if (auto r = set_hotkey(ctx, a.str("hotkey")); !r) return Error{r.error()};
                              return Json(nullptr);
                            }});
  table.add(bridge::Command{"set_hotkey_enabled",
                            {{"enabled", ArgType::Boolean}},
                            bridge::Runs::OnMainThread,
                            [&ctx](const CallContext&, const Args& a) -> Result<Json> {
                              set_enabled(ctx, a.boolean("enabled"));
                              return Json(nullptr);
                            }});
}

}  // namespace tolva::hotkey
