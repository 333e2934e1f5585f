/*
 * Registers the bridge commands through which a page works its window, events, links, log-on start
 * and HTTP requests. Most handlers run on the main thread and pass straight to a member of
 * HostServices, turning its Result into a reply. http_fetch is the exception: it runs on the task
 * pool and shares HttpRequests with http_cancel. For one request the order is begin at dispatch,
 * token when the pool starts it, then end; a cancel may fall anywhere in between. The mutex in
 * HttpRequests covers that traffic between threads.
 */
#include "lib/shell_commands.h"

#include "bridge/reply.h"
#include "lib/quoted_input.h"
#include "lib/url_policy.h"

namespace tolva {

using bridge::Args;
using bridge::ArgType;
using bridge::CallContext;
using bridge::Command;
using bridge::Json;
using bridge::reply_with;
using bridge::Runs;

void HttpRequests::begin(const std::string& window, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // The window is part of the key, so two pages can both use request id 1 without cancelling each
  // other's request.
  pending_[{window, id}] = std::stop_source();  // an id reused by the page starts uncancelled
}

std::stop_token HttpRequests::token(const std::string& window, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // The token shares the stop state with its source, so it stays usable after end() has erased the
  // entry. Indexing the map creates the entry if there is none.
  return pending_[{window, id}].get_token();
}

void HttpRequests::cancel(const std::string& window, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // Uses find, not indexing, so a cancel that comes after the request has ended does nothing and
  // leaves no entry behind. request_stop runs registered stop callbacks on this thread while
  // mutex_ is held, so such a callback must not call back into HttpRequests.
  if (auto it = pending_.find({window, id}); it != pending_.end()) it->second.request_stop();
}

void HttpRequests::end(const std::string& window, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  pending_.erase({window, id});
}

namespace {

std::optional<platform::ResizeEdge> parse_edge(const std::string& name) {
  using platform::ResizeEdge;
  // Names are matched exactly, including case: "NorthEast" is found, "northeast" gives nullopt.
  // The map is built once, on first use.
  static const std::map<std::string, ResizeEdge> kEdges = {
      {"North", ResizeEdge::North},         {"South", ResizeEdge::South},         {"East", ResizeEdge::East},
      {"West", ResizeEdge::West},           {"NorthEast", ResizeEdge::NorthEast}, {"NorthWest", ResizeEdge::NorthWest},
      {"SouthEast", ResizeEdge::SouthEast}, {"SouthWest", ResizeEdge::SouthWest},
  };
  auto it = kEdges.find(name);
  if (it == kEdges.end()) return std::nullopt;
  return it->second;
}

Json headers_json(const platform::HeaderList& headers) {
  Json out = Json::array();
  // Pairs in an array, not members of an object: a header such as Set-Cookie can occur more than
  // once, and an object would keep one value per name.
  for (const auto& [name, value] : headers) out.push_back(Json::array({name, value}));
  return out;
}

}  // namespace

// The handlers keep references to the services and to the requests, so both must outlive the table
// and any call still running.
void register_shell_commands(bridge::CommandTable& table, HostServices& s, HttpRequests& requests) {
  // Builds a command for any WindowShell method that takes just a label and returns Result<void>.
  // The label is the calling window's own, so a page cannot act on another window through it.
  auto window_op = [&](const char* name, Result<void> (platform::WindowShell::*op)(const std::string&)) {
    // op is captured by value because it is a parameter of window_op and is gone once the command
    // has been added.
    table.add(Command{name, {}, Runs::OnMainThread, [&s, op](const CallContext& c, const Args&) {
                        return reply_with((s.shell.*op)(c.window));
                      }});
  };
  window_op("window_minimize", &platform::WindowShell::minimize);
  window_op("window_toggle_maximize", &platform::WindowShell::toggle_maximize);
  window_op("window_start_drag", &platform::WindowShell::start_drag);
  // The main window only hides on close; the shell's close handling decides that.
  window_op("window_close", &platform::WindowShell::request_close);

  // Registered by hand since its method returns Result<bool>, which does not fit the member
  // pointer type window_op takes.
  table.add(Command{"window_is_maximized", {}, Runs::OnMainThread, [&s](const CallContext& c, const Args&) {
                      return reply_with(s.shell.is_maximized(c.window));
                    }});
  table.add(Command{"window_start_resize_drag",
                    {{"direction", ArgType::String}},
                    Runs::OnMainThread,
                    [&s](const CallContext& c, const Args& a) -> Result<Json> {
                      auto edge = parse_edge(a.str("direction"));
                      // The text comes from the page, so it is shortened and its control
                      // characters are escaped before it goes into the message.
                      if (!edge) return fail("Unknown resize direction \"" + quoted_input(a.str("direction")) + "\".");
                      return reply_with(s.shell.start_resize_drag(c.window, *edge));
                    }});

  table.add(Command{"event_listen",
                    {{"event", ArgType::String}},
                    Runs::OnMainThread,
                    [&s](const CallContext& c, const Args& a) -> Result<Json> {
                      return Json(s.events.listen(c.window, a.str("event")));
                    }});
  table.add(Command{"event_unlisten",
                    {{"event", ArgType::String}, {"id", ArgType::U32}},
                    Runs::OnMainThread,
                    [&s](const CallContext& c, const Args& a) -> Result<Json> {
                      s.events.unlisten(c.window, a.str("event"), a.u32("id"));
                      return reply_with();
                    }});

  table.add(Command{"open_url",
                    {{"url", ArgType::String}, {"with", ArgType::OptionalString}},
                    Runs::OnMainThread,
                    [&s](const CallContext&, const Args& a) -> Result<Json> {
                      // The policy is asked first, and a refusal returns before the opener is
                      // reached. "with" is declared as an argument only so that a call carrying it
                      // gets the policy's own refusal.
                      auto allowed = check_openable_url(a.str("url"), a.opt_str("with"));
                      if (!allowed) return reply_with(allowed);
                      auto opened = s.url_opener.open(a.str("url"));
                      if (!opened) return fail("Couldn't open the link: " + opened.error());
                      return reply_with();
                    }});

  table.add(Command{"autostart_enable", {}, Runs::OnMainThread, [&s](const CallContext&, const Args&) {
                      return reply_with(s.autostart.enable());
                    }});
  table.add(Command{"autostart_disable", {}, Runs::OnMainThread, [&s](const CallContext&, const Args&) {
                      return reply_with(s.autostart.disable());
                    }});
  table.add(Command{"autostart_is_enabled", {}, Runs::OnMainThread, [&s](const CallContext&, const Args&) {
                      return reply_with(s.autostart.is_enabled());
                    }});

  // Held in a variable, unlike the other commands, because before_queue must be set before the
  // command is moved into the table.
  Command fetch{"http_fetch",
                {{"requestId", ArgType::U32},
                 {"method", ArgType::String},
                 {"url", ArgType::String},
                 {"headers", ArgType::StringPairs},
                 {"body", ArgType::OptionalString},
                 {"publicOnly", ArgType::Boolean}},
                Runs::OnTaskPool,
                [&s, &requests](const CallContext& c, const Args& a) -> Result<Json> {
                  const auto id = a.u32("requestId");
                  // If the page cancelled while the call was still queued, begin had already made
                  // the entry and cancel marked it, so this token arrives already stopped and the
                  // fetch can see that from its start.
                  auto stop = requests.token(c.window, id);
                  platform::HttpRequest request{a.str("method"), a.str("url"), a.pairs("headers"), a.opt_str("body"),
                                                a.boolean("publicOnly")};
                  auto response = s.http.fetch(request, stop);
                  // Reached for a failed Result as well as a good one, so the entry does not
                  // outlive the request in either case.
                  requests.end(c.window, id);
                  return reply_with(response, [](const platform::HttpResponse& r) {
                    return Json{{"status", r.status},
                                {"statusText", r.status_text},
                                {"url", r.url},
                                {"headers", headers_json(r.headers)},
                                {"body", r.body}};
                  });
                }};
  // Registering only inside the handler would be too late: an http_cancel handled before the pool
  // got to the request would find no entry and be lost.
  fetch.before_queue = [&requests](const CallContext& c, const Args& a) {
    requests.begin(c.window, a.u32("requestId"));
  };
  table.add(std::move(fetch));
  table.add(Command{"http_cancel",
                    {{"requestId", ArgType::U32}},
                    Runs::OnMainThread,
                    [&requests](const CallContext& c, const Args& a) -> Result<Json> {
                      requests.cancel(c.window, a.u32("requestId"));
                      return reply_with();
                    }});
}

}  // namespace tolva
