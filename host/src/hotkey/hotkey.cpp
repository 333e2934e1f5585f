/*
 * Keeps one global shortcut registered and turns a press of it into a capture on a new thread.
 * Text goes through parse_shortcut and the registrar and lands in CURRENT once the desktop has
 * accepted it, or at once while ENABLED is false. Events come back through on_shortcut, which
 * matches them against CURRENT and uses held to tell a new press from key repeat. install has to
 * run before a press can arrive, since it hands the registrar its handler.
 */
#include "hotkey/hotkey.h"

#include <mutex>
#include <utility>

#include "bridge/reply.h"
#include "hotkey/shortcut_text.h"
#include "lib/logging.h"
#include "lib/quoted_input.h"

namespace tolva::hotkey {

using platform::KeyState;
using platform::Shortcut;

namespace {

auto log() {
  return log_target("tolva_lib::hotkey");
}

// Runs the capture sequence on a thread of its own; the handler returns at once.
void start_capture(HotkeyContext& ctx) {
  // The thread gets its own copy of the callable, so the lambda itself doesn't touch ctx. A
  // failure is logged because the handler has no caller left to tell.
  ctx.start_thread([capture = ctx.capture] {
    if (auto r = capture(); !r) log()->error("Failed to open overlay: {}", r.error());
  });
}

}  // namespace

Result<void> set_hotkey(HotkeyContext& ctx, const std::string& text) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return Error{parsed.error()};
  const Shortcut wanted = *parsed;

  // CURRENT is left alone when the desktop refuses a shortcut below, so asking for the refused one
  // again gets past this test and is a real retry.
  if (ctx.CURRENT.get() == wanted) {
    log()->info("Hotkey unchanged ({}); skipping re-registration", text);
    return {};
  }

  // While suspended nothing is grabbed, so there is nothing to release; set_enabled(true) later
  // registers whatever CURRENT holds by then.
  if (!ctx.ENABLED.load()) {
    ctx.CURRENT.set(wanted);
    log()->info("Hotkey re-bound while suspended ({}); will register on resume", quoted_input(text));
    return {};
  }

  // The new one first: if the desktop refuses it, the old one keeps working.
  if (auto r = ctx.registrar.register_shortcut(wanted); !r)
    return fail("Couldn't register the shortcut \u201c" + quoted_input(text) + "\u201d: " + r.error());
  std::optional<Shortcut> previous;
  {
    std::lock_guard lock(ctx.CURRENT.mutex);
    previous = std::exchange(ctx.CURRENT.value, wanted);
  }
  if (previous && *previous != wanted) (void)ctx.registrar.unregister_shortcut(*previous);
  ctx.held.reset();  // the old grab is gone, and with it the release we waited for
  log()->info("Registered global shortcut: {}", text);
  return {};
}

void set_enabled(HotkeyContext& ctx, bool enabled) {
  // exchange hands back the old flag, so a repeated call with the same value neither registers nor
  // unregisters twice.
  if (ctx.ENABLED.exchange(enabled) == enabled) return;
  const auto current = ctx.CURRENT.get();
  if (!current) return;
  if (!enabled) {
    (void)ctx.registrar.unregister_shortcut(*current);
    ctx.held.reset();  // no release comes for a shortcut that is no longer grabbed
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
    std::lock_guard lock(ctx.CURRENT.mutex);
    // An empty CURRENT equals no shortcut, and an event for a shortcut just replaced no longer
    // matches; both end here.
    if (ctx.CURRENT.value != shortcut) return;
  }
  if (state == KeyState::Released) {
    ctx.held.reset();
    return;
  }
  if (ctx.held == shortcut) return;  // key repeat
  ctx.held = shortcut;
  log()->info("Capture hotkey triggered");
  start_capture(ctx);
}

bool capture_on_request(HotkeyContext& ctx) {
  // Neither CURRENT nor held is consulted, so this works without a registered shortcut, and two
  // requests start two captures.
  if (!ctx.ENABLED.load()) {
    log()->info("Capture action ignored: the shortcut is suspended");
    return false;
  }
  log()->info("Capture action triggered");
  start_capture(ctx);
  return true;
}

Result<void> install(HotkeyContext& ctx) {
  auto installed =
      ctx.registrar.install([&ctx](const Shortcut& shortcut, KeyState state) { on_shortcut(ctx, shortcut, state); });
  // If set_hotkey then fails, the handler stays in place and a later update_hotkey can still
  // succeed.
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
                              return bridge::reply_with(set_hotkey(ctx, a.str("hotkey")));
                            }});
  table.add(bridge::Command{"set_hotkey_enabled",
                            {{"enabled", ArgType::Boolean}},
                            bridge::Runs::OnMainThread,
                            [&ctx](const CallContext&, const Args& a) -> Result<Json> {
                              set_enabled(ctx, a.boolean("enabled"));
                              return bridge::reply_with();
                            }});
  table.add(bridge::Command{
      "hotkey_needs_desktop_binding",
      {},
      bridge::Runs::OnMainThread,
      [&ctx](const CallContext&, const Args&) -> Result<Json> { return Json(ctx.registrar.needs_desktop_binding()); }});
}

}  // namespace tolva::hotkey
