#include "lib/command_registry.h"

#include "audio_capture/audio_capture.h"
#include "bridge/reply.h"
#include "commands/app_commands.h"
#include "lib/app_identity.h"
#include "lib/on_main_thread.h"
#include "login/google_login.h"
#include "secrets/secrets.h"

namespace tolva {

using bridge::Args;
using bridge::ArgType;
using bridge::CallContext;
using bridge::Command;
using bridge::Json;
using bridge::Param;
using bridge::reply_with;
using bridge::Runs;

void register_product_commands(bridge::CommandTable& table, HostServices& s, commands::CaptureContext& capture,
                               audio_capture::Recorder* recorder) {
  const std::vector<Param> rect = {{"x", ArgType::U32}, {"y", ArgType::U32}, {"w", ArgType::U32}, {"h", ArgType::U32}};

  // The capture sequence pauses between window requests; it runs on a worker so the
  // event loop keeps serving the windows (and delivers the new frame) meanwhile.
  table.add(Command{"show_overlay", {}, Runs::OnTaskPool, [&capture](const CallContext&, const Args&) -> Result<Json> {
                      return reply_with(commands::open_overlay_from_rust(capture));
                    }});
  // The overlay page's note that it has drawn the numbered frame it was sent.
  table.add(Command{"overlay_frame_ready",
                    {{"frame", ArgType::U32}},
                    Runs::OnMainThread,
                    [&capture](const CallContext&, const Args& a) -> Result<Json> {
                      commands::overlay_frame_ready(capture, a.u32("frame"));
                      return reply_with();
                    }});
  table.add(
      Command{"hide_overlay", {}, Runs::OnMainThread, [&capture](const CallContext&, const Args&) -> Result<Json> {
                commands::hide_overlay(capture);
                return reply_with();
              }});
  table.add(Command{
      "finish_capture", rect, Runs::OnMainThread, [&capture](const CallContext&, const Args& a) -> Result<Json> {
        return reply_with(commands::finish_capture(capture, a.u32("x"), a.u32("y"), a.u32("w"), a.u32("h")));
      }});
  table.add(
      Command{"get_overlay_image", {}, Runs::OnMainThread, [&capture](const CallContext&, const Args&) -> Result<Json> {
                return Json(commands::get_overlay_image(capture));
              }});
  table.add(
      Command{"get_overlay_scale", {}, Runs::OnMainThread, [&capture](const CallContext&, const Args&) -> Result<Json> {
                return Json(commands::get_overlay_scale(capture));
              }});
  table.add(Command{"copy_to_clipboard",
                    {{"text", ArgType::String}},
                    Runs::OnMainThread,
                    [&s](const CallContext&, const Args& a) -> Result<Json> {
                      return reply_with(commands::copy_to_clipboard(s.clipboard, a.str("text")));
                    }});
  table.add(Command{
      "start_audio_capture", {}, Runs::OnMainThread, [recorder](const CallContext&, const Args&) -> Result<Json> {
        return reply_with(audio_capture::start_audio_capture(recorder));
      }});
  table.add(Command{
      "stop_audio_capture", {}, Runs::OnMainThread, [recorder](const CallContext&, const Args&) -> Result<Json> {
        return reply_with(audio_capture::stop_audio_capture(recorder));
      }});
  // The keyring may wait for the user at an unlock prompt: off the event loop, so both
  // windows keep drawing, yet one at a time in call order, as the store sees them.
  table.add(Command{"get_secret",
                    {{"name", ArgType::String}},
                    Runs::InCallOrder,
                    [&s](const CallContext&, const Args& a) -> Result<Json> {
                      return reply_with(secrets::get_secret(s.vault, a.str("name")));
                    }});
  table.add(Command{"set_secret",
                    {{"name", ArgType::String}, {"value", ArgType::String}},
                    Runs::InCallOrder,
                    [&s](const CallContext&, const Args& a) -> Result<Json> {
                      return reply_with(secrets::set_secret(s.vault, a.str("name"), a.str("value")));
                    }});
  table.add(Command{"delete_secret",
                    {{"name", ArgType::String}},
                    Runs::InCallOrder,
                    [&s](const CallContext&, const Args& a) -> Result<Json> {
                      return reply_with(secrets::delete_secret(s.vault, a.str("name")));
                    }});
  // Waits for the browser for minutes: a thread of its own, so pending sign-ins never
  // hold the workers that captures and page requests need.
  table.add(Command{"start_google_login",
                    {},
                    Runs::OnOwnThread,
                    [&s](const CallContext& context, const Args&) -> Result<Json> {
                      login::LoginSetup setup;
                      setup.backend_base_url = s.account_server.effective();
                      setup.open_url = [&opener = s.url_opener, &main = s.main_thread,
                                        stop = context.stop](const std::string& url) -> Result<void> {
                        auto opened =
                            on_main_thread_until_stopped(main, stop, [&opener, url] { return opener.open(url); });
                        if (!opened) return fail(login::kSignInCancelled);
                        return *opened;
                      };
                      setup.make_listener = s.listeners;
                      setup.stop = context.stop;
                      return reply_with(login::start_google_login(setup), login::login_result_json);
                    },
                    {},
                    "Couldn't start sign-in: "});
  // A new account server applies to whole pages: the old server's session is removed
  // before the switch, so it never reaches the new server, and both windows load again
  // with the new address. Ordered with the credential commands it may touch.
  table.add(Command{"set_account_server",
                    {{"address", ArgType::String}},
                    Runs::InCallOrder,
                    [&s](const CallContext&, const Args& a) -> Result<Json> {
                      const auto before = s.account_server.saved();
                      auto saved = s.account_server.save(a.str("address"), [&s]() -> Result<void> {
                        if (auto removed = secrets::delete_secret(s.vault, "tolvaSession"); !removed)
                          return fail("Couldn't sign out of the current account server: " + removed.error());
                        return {};
                      });
                      if (!saved) return fail(saved.error());
                      if (*saved != before)
                        for (const char* window : {kMainWindow, kOverlayWindow})
                          if (s.shell.has_window(window)) s.shell.reload_page(window);
                      return Json(*saved);
                    }});
  // The page finds its history database unreadable; only the host can move the file. The
  // file is the host's to name: the page gives no path.
  table.add(Command{"set_aside_history", {}, Runs::OnTaskPool, [&s](const CallContext& c, const Args&) -> Result<Json> {
                      if (c.window != kMainWindow) return fail("Only the main window keeps the history.");
                      auto kept = commands::set_aside_history_database(
                          s.history_database, commands::local_date(std::chrono::system_clock::now()));
                      if (!kept) return fail(kept.error());
                      const auto utf8 = kept->u8string();
                      return Json(std::string(utf8.begin(), utf8.end()));
                    }});
  table.add(Command{"quit_app", {}, Runs::OnMainThread, [&s](const CallContext&, const Args&) -> Result<Json> {
                      commands::quit_app(s.shell);
                      return reply_with();
                    }});
}

}  // namespace tolva
