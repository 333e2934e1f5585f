/*
 * Tests signing in through a browser that is sent back to a port on 127.0.0.1. Pure functions are
 * checked first, with tables of request text and the outcome expected of it. Then
 * start_google_login runs against a scripted listener, whose Script decides what each step returns
 * and records what the routine did. Outside Windows the same routine also runs over real sockets,
 * with a second thread acting as the browser that the open_url callback launched. Expected pages,
 * messages and addresses are mostly spelled out here, so a change of wording in the host fails a
 * test.
 */
#include "login/google_login.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "lib/logging.h"
#ifndef _WIN32
#include "platform/linux/posix_loopback.h"
#endif

namespace tolva::login {
namespace {

using namespace std::chrono_literals;

// The pages as the browser must receive them, written out in full.
const std::string kPageStart =
    R"html(<!doctype html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"><title>Zenlark</title></head><body style="margin:0;height:100vh;display:flex;align-items:center;justify-content:center;background:#0b0d12;color:#e6e8ee;font:16px/1.5 -apple-system,Segoe UI,Roboto,sans-serif"><div style="text-align:center;max-width:24rem;padding:2rem"><div style="font-size:1.4rem;font-weight:600;margin-bottom:.5rem">)html";
// Built from kPageStart, so it must stay below it: constants of one source file that need run-time
// initialisation are set up from top to bottom.
const std::string kSuccessBody =
    kPageStart +
    R"html(Done</div><div style="opacity:.7">You're signed in — return to Zenlark. You can close this tab.</div></div></body></html>)html";
const std::string kFailureBody =
    kPageStart +
    R"html(Sign-in failed</div><div style="opacity:.7">Return to Zenlark and try again. You can close this tab.</div></div></body></html>)html";

// The whole response is compared as one string, so header order and spacing count too. Both the
// success and the failure page are expected with status 200; the page text alone tells them apart.
std::string http_response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Expected both when the token is missing or empty and when the e-mail is missing, so a session
// needs the two together.
const std::string kNoSession = "Sign-in didn't complete: the server returned no session.";
const std::string kDenied = "Sign-in cancelled: access was not granted.";
const std::string kGoogleFailed = "Couldn't sign in with Google. Please try again.";
const std::string kUnparsable = "Couldn't parse the browser response.";
const std::string kEmpty = "Got an empty request from the browser.";

// An outcome as text, so tables compare one value.
std::string describe(const Result<LoginResult>& r) {
  // The error has to be looked at first, because there is a value to read only when the result is
  // not an error.
  if (!r) return "error: " + r.error();
  // The brackets make empty values and stray spaces visible, and they keep a missing name
  // (name=null) apart from a name that reads "null" (name=[null]).
  return "token=[" + r->token + "] email=[" + r->email + "] name=" + (r->name ? "[" + *r->name + "]" : "null");
}

// Runs raw request bytes through outcome_of_request, from cutting out the first line to decoding
// the values, and compares the outcome as text. The path is not checked at this level: /callback
// is read like any other, and OnlyTheRedirectPathIsTheSignIn covers that rule.
TEST(LoginRequest, RequestLinesGiveTheirOutcome) {
  struct Case {
    std::string label;
    std::string bytes;
    std::string outcome;
  };
  // The first row fixes the order of decoding: x%2By must give x+y while Ann+Lee gives "Ann Lee".
  // Turning plus signs into spaces after the percent decoding would spoil the e-mail to "x y".
  const std::vector<Case> cases = {
      {"token, encoded e-mail and name", "GET /?token=tk1&email=x%2By&name=Ann+Lee HTTP/1.1\r\nHost: a\r\n\r\n",
       "token=[tk1] email=[x+y] name=[Ann Lee]"},
      {"access denied wins over a session", "GET /?error=access_denied&token=tk1&email=a@b.c HTTP/1.1\r\n",
       "error: " + kDenied},
      {"other error wins over a session", "GET /?token=tk1&email=a@b.c&error=server_error HTTP/1.1\r\n",
       "error: " + kGoogleFailed},
      {"empty error counts as absent", "GET /?error=&token=tk1&email=a@b.c HTTP/1.1\r\n",
       "token=[tk1] email=[a@b.c] name=null"},
      {"token without e-mail on another path", "GET /callback?token=tk1 HTTP/1.1\r\n", "error: " + kNoSession},
      {"empty name is null", "GET /?token=tk1&email=a@b.c&name= HTTP/1.1\r\n", "token=[tk1] email=[a@b.c] name=null"},
      {"empty token", "GET /?token=&email=a@b.c HTTP/1.1\r\n", "error: " + kNoSession},
      {"no query at all", "GET / HTTP/1.1\r\n", "error: " + kNoSession},
      {"percent at the end stays", "GET /?token=t&email=e&name=100% HTTP/1.1\r\n", "token=[t] email=[e] name=[100%]"},
      {"lower-case hex", "GET /?token=t&email=e&name=%4a%2b HTTP/1.1\r\n", "token=[t] email=[e] name=[J+]"},
      {"percent without hex digits stays", "GET /?token=t&email=e&name=%zz1 HTTP/1.1\r\n",
       "token=[t] email=[e] name=[%zz1]"},
      {"percent with one hex digit stays", "GET /?token=t&email=e&name=%4 HTTP/1.1\r\n",
       "token=[t] email=[e] name=[%4]"},
      {"encoded UTF-8", "GET /?token=t&email=e&name=J%C3%BCrgen%20%E2%82%AC HTTP/1.1\r\n",
       "token=[t] email=[e] name=[Jürgen €]"},
      {"bad encoded UTF-8 is replaced", "GET /?token=t&email=e&name=a%FFb%E2%82 HTTP/1.1\r\n",
       "token=[t] email=[e] name=[a\uFFFDb\uFFFD]"},
      {"bad raw bytes are replaced", "GET /?token=t\xC0&email=e HTTP/1.1\r\n", "token=[t\uFFFD] email=[e] name=null"},
      {"line feed alone", "GET /?token=t&email=e HTTP/1.1\n", "token=[t] email=[e] name=null"},
      {"several carriage returns", "GET /?token=t&email=e HTTP/1.1\r\r\n", "token=[t] email=[e] name=null"},
      {"no line end, no version", "GET /?token=t&email=e", "token=[t] email=[e] name=null"},
      {"only the first line counts", "GET /?token=t HTTP/1.1\r\nReferer: /?email=e\r\n\r\n", "error: " + kNoSession},
      {"runs of white space", " GET \t  /?token=t&email=e   HTTP/1.1 \r\n", "token=[t] email=[e] name=null"},
      {"a no-break space does not separate", "GET\u00A0/?token=t&email=e\u3000HTTP/1.1\r\n", "error: " + kUnparsable},
      {"an em space stays in the value", "GET /?token=t&email=e\u2003x HTTP/1.1\r\n",
       "token=[t] email=[e\u2003x] name=null"},
      {"U+0085 before the query keeps the token", "GET /\u0085?token=t&email=e HTTP/1.1\r\n",
       "token=[t] email=[e] name=null"},
      {"vertical tab and form feed separate", "GET\v/?token=t&email=e\fHTTP/1.1\r\n", "token=[t] email=[e] name=null"},
      {"later key replaces earlier", "GET /?token=a&email=e&token=b HTTP/1.1\r\n", "token=[b] email=[e] name=null"},
      {"empty pieces are skipped", "GET /?&&token=t&&email=e&=x& HTTP/1.1\r\n", "token=[t] email=[e] name=null"},
      {"value after the first '=' only", "GET /?token=a=b&email=e HTTP/1.1\r\n", "token=[a=b] email=[e] name=null"},
      {"key without '=' has an empty value", "GET /?token&email=e HTTP/1.1\r\n", "error: " + kNoSession},
      {"keys are not decoded", "GET /?tok%65n=t&email=e HTTP/1.1\r\n", "error: " + kNoSession},
      {"key case matters", "GET /?Token=t&email=e HTTP/1.1\r\n", "error: " + kNoSession},
      {"query starts at the first '?'", "GET /a?b?token=t&email=e HTTP/1.1\r\n", "error: " + kNoSession},
      {"a single piece", "GET\r\n", "error: " + kUnparsable},
      {"only white space", " \t \r\n", "error: " + kUnparsable},
      {"empty line then more", "\r\nGET /?token=t&email=e HTTP/1.1\r\n", "error: " + kUnparsable},
      {"nothing", "", "error: " + kEmpty},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label says
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(describe(outcome_of_request(c.bytes)), c.outcome) << c.label;

  // CRLF and LF parse the same.
  EXPECT_EQ(request_line_of("GET /?a=1 HTTP/1.1\r\nHost: x\r\n"), "GET /?a=1 HTTP/1.1");
  EXPECT_EQ(request_line_of("GET /?a=1 HTTP/1.1\nHost: x\n"), "GET /?a=1 HTTP/1.1");
}

// A cut-off sequence that was valid so far becomes one U+FFFD as a whole, while bytes that could
// not have continued a valid sequence are replaced one by one. Counting the replacements in each
// result tells the two rules apart.
TEST(LoginRequest, Utf8IsReadWithMaximalInvalidSequencesReplaced) {
  const std::string r = "\uFFFD";
  EXPECT_EQ(utf8_lossy("plain \xC3\xA9 \xF0\x9F\x98\x80"), "plain \xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), r);  // truncated three-byte form: one replacement
  // The literal is split because a hex escape takes as many hex digits as follow: written in one
  // piece, \x98a would be a single escape too large for a char.
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"
                       "a"),
            r + "a");                                        // truncated four-byte form
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), r + r);                  // overlong lead, then a stray continuation
  // After ED a valid second byte lies in 80 to 9F, so A0 does not belong to it: ED, A0 and 80 are
  // each replaced, which makes three.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), r + r + r);          // encoded surrogate
  // After F4 the second byte may go up to 8F. 90 is past that, so the sequence breaks after its
  // first byte and four bytes give four replacements.
  EXPECT_EQ(utf8_lossy("\xF4\x90\x80\x80"), r + r + r + r);  // above U+10FFFF
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a" + r + "b");
}

TEST(LoginRequest, OnlyTheRedirectPathIsTheSignIn) {
  const std::string path = "/0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  struct Case {
    std::string line;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"GET " + path + "?token=t&email=e HTTP/1.1", true},
      {"GET " + path + " HTTP/1.1", true},
      {"GET " + path, true},
      {"GET\t" + path + "\t HTTP/1.1", true},
      {"GET " + path + "\u2003 HTTP/1.1", false},  // an em space is part of the target
      {"GET " + path + "\u0085?token=t&email=e HTTP/1.1", false},
      {"GET\u3000" + path + " HTTP/1.1", false},
      {"GET /?token=t&email=e HTTP/1.1", false},
      {"GET " + path + "/?token=t HTTP/1.1", false},
      {"GET " + path.substr(0, path.size() - 1) + "?token=t HTTP/1.1", false},
      {"GET /0F1E2D3C4B5A69788796A5B4C3D2E1F0?token=t HTTP/1.1", false},
      {"GET http://127.0.0.1:1" + path + "?token=t HTTP/1.1", false},
      {path + " GET HTTP/1.1", false},
      {"GET", false},
      {"", false},
  };
  // The request line itself serves as the label, so a failure prints the text that was misjudged.
  for (const auto& c : cases) EXPECT_EQ(requests_path(c.line, path), c.ours) << c.line;
}

// Letters, digits and - . _ ~ stay as they are; other bytes become a percent sign and two
// upper-case hex digits. A space therefore gives %20 and not a plus sign, and the two bytes of é
// give %C3%A9.
TEST(LoginRequest, RedirectAddressIsPercentEncodedByteByByte) {
  EXPECT_EQ(percent_encode(redirect_address(49152, "/0a1b")), "http%3A%2F%2F127.0.0.1%3A49152%2F0a1b");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode(" +%?&=\xC3\xA9\x7F"), "%20%2B%25%3F%26%3D%C3%A9%7F");
}

TEST(LoginRequest, AnswerPagesAreExact) {
  EXPECT_EQ(answer_page(true), http_response(kSuccessBody));
  EXPECT_EQ(answer_page(false), http_response(kFailureBody));
  // The length counts bytes: the dash is three of them.
  EXPECT_NE(answer_page(true).find("Content-Length: " + std::to_string(kSuccessBody.size()) + "\r\n"),
            std::string::npos);
}

// ---- the routine against a scripted listener ----

// The scripted listener's random bytes are 0, 1, ..., 15.
const std::string kPath = "/000102030405060708090a0b0c0d0e0f";

// One connection: what successive reads deliver, then this error, silence or the end of
// the stream.
struct Visit {
  // One entry may take several reads: what does not fit the reader's buffer stays at the front for
  // the next read.
  std::deque<std::string> chunks;
  // Takes precedence over silent_at_end when both are set. With neither set, the peer closes its
  // side after the last chunk.
  std::optional<std::string> failure_at_end = std::nullopt;
  bool silent_at_end = false;
};

// Belongs to the test and is shared by reference with the listener and its connections, so what
// they record can still be checked after the routine has let go of them.
struct Script {
  // An unset entry lets that step succeed; a text makes the step fail with that text as its error.
  std::optional<std::string> bind_failure, port_failure, non_blocking_failure, accept_failure, random_failure;
  // Number of try_accept calls that find nobody waiting. With 3, calls one to three return no
  // connection and the fourth hands over the first visit.
  int polls_before_connection = 0;
  std::deque<Visit> visits;  // accepted in turn; none waiting once they are used up
  // Observed:
  int accepts = 0;
  int reads = 0;
  // The entry is added on accept, so an empty string means a connection that was accepted but not
  // answered, while one that was never accepted has no entry.
  std::vector<std::string> written;  // per accepted connection
};

class ScriptedConnection : public LoopbackConnection {
 public:
  // index_ takes the size before the body appends the entry, so it names the slot about to be
  // added: 0 for the first connection. An index stays right when a later accept makes the vector
  // move its strings.
  ScriptedConnection(Script& s, Visit visit) : s_(s), visit_(std::move(visit)), index_(s.written.size()) {
    s_.written.emplace_back();
  }
  // Gives three kinds of success or end: a positive count for data, 0 for the end of the stream,
  // and an empty optional when nothing is waiting yet. Once the chunks are used up, further calls
  // keep giving the same answer.
  Result<std::optional<std::size_t>> read_waiting(std::span<char> into) override {
    ++s_.reads;
    if (visit_.chunks.empty()) {
      if (visit_.failure_at_end) return fail(*visit_.failure_at_end);
      if (visit_.silent_at_end) return std::optional<std::size_t>();
      return std::optional<std::size_t>(0);
    }
    std::string& chunk = visit_.chunks.front();
    const std::size_t n = std::min(chunk.size(), into.size());
    std::copy_n(chunk.data(), n, into.data());
    chunk.erase(0, n);
    // A used-up chunk must go at once. Left at the front, it would make the next read return 0,
    // which stands for the end of the stream, even with more chunks behind it.
    if (chunk.empty()) visit_.chunks.pop_front();
    return std::optional<std::size_t>(n);
  }
  // Appending means that a page written in several pieces still compares equal, while a second
  // answer on the same connection would show up as extra text.
  void write_all(std::string_view bytes) override { s_.written[index_] += bytes; }

 private:
  Script& s_;
  Visit visit_;
  std::size_t index_;
};

class ScriptedListener : public LoopbackListener {
 public:
  explicit ScriptedListener(Script& s) : s_(s) {}
  Result<void> bind() override {
    if (s_.bind_failure) return fail(*s_.bind_failure);
    return {};
  }
  // The fixed port appears in the expected redirect address as %3A8123.
  Result<std::uint16_t> port() override {
    if (s_.port_failure) return fail(*s_.port_failure);
    return std::uint16_t{8123};
  }
  Result<void> make_non_blocking() override {
    if (s_.non_blocking_failure) return fail(*s_.non_blocking_failure);
    return {};
  }
  // Counts the call before anything else, so a failing accept is counted too. A null pointer
  // inside a successful result means that nobody is waiting, which is also the answer once the
  // visits run out.
  Result<std::unique_ptr<LoopbackConnection>> try_accept() override {
    ++s_.accepts;
    if (s_.accept_failure) return fail(*s_.accept_failure);
    if (s_.visits.empty() || s_.accepts <= s_.polls_before_connection) return std::unique_ptr<LoopbackConnection>();
    // Moved out before pop_front, which destroys the front element.
    Visit visit = std::move(s_.visits.front());
    s_.visits.pop_front();
    return std::unique_ptr<LoopbackConnection>(std::make_unique<ScriptedConnection>(s_, std::move(visit)));
  }
  Result<void> fill_random(std::span<unsigned char> into) override {
    if (s_.random_failure) return fail(*s_.random_failure);
    // Counting bytes make the redirect path predictable: byte 10 becomes "0a", and the sixteen
    // bytes together give the 32 digits in kPath.
    for (std::size_t i = 0; i < into.size(); ++i) into[i] = static_cast<unsigned char>(i);
    return {};
  }

 private:
  Script& s_;
};

// Holds the script and the switches for one sign-in. Use a new object for each run, since a run
// uses up the visits and adds to the records.
struct ScriptedRun {
  Script script;
  std::vector<std::string> opened;
  std::optional<std::string> open_failure;
  bool open_throws = false;
  std::stop_source stop;
  bool stop_when_opened = false;

  // The callbacks capture this, and start_google_login hands back its outcome when it returns, so
  // the object outlives the run. The short poll and read times keep polling and silent connections
  // from slowing the tests.
  Result<LoginResult> run(std::chrono::milliseconds wait = 2s) {
    LoginSetup setup;
    setup.backend_base_url = "https://backend.test";
    setup.open_url = [this](const std::string& url) -> Result<void> {
      // Recorded before any of the switches act, so an opener that fails or throws still counts as
      // one opened address.
      opened.push_back(url);
      if (open_throws) throw std::runtime_error("no thread for the browser");
      if (open_failure) return fail(*open_failure);
      // Requests the stop from inside the callback, before the routine has polled for a
      // connection; the matching case therefore expects no accept at all.
      if (stop_when_opened) stop.request_stop();
      return {};
    };
    setup.make_listener = [this] { return std::make_unique<ScriptedListener>(script); };
    setup.wait = wait;
    setup.poll_interval = 1ms;
    setup.read_timeout = 50ms;
    setup.stop = stop.get_token();
    return start_google_login(setup);
  }
};

// Matches the routine's redirect only because fill_random delivers the fixed bytes behind kPath.
const std::string kRedirect = "GET " + kPath + "?token=t&email=e HTTP/1.1\r\n";

TEST(LoginRoutine, OpensTheSignInPageForTheLoopbackRedirect) {
  ScriptedRun run;
  run.script.polls_before_connection = 3;
  // From the outside in, the braces are the list of visits, one Visit, and its list of chunks.
  run.script.visits = {{{kRedirect}}};
  EXPECT_EQ(describe(run.run()), "token=[t] email=[e] name=null");
  EXPECT_EQ(run.opened, std::vector<std::string>{"https://backend.test/auth/google/start?redirect_uri=http%3A%2F%2F127."
                                                 "0.0.1%3A8123%2F000102030405060708090a0b0c0d0e0f"});
  EXPECT_EQ(run.script.accepts, 4);  // polled until the connection came, then stopped
  EXPECT_EQ(run.script.written, std::vector<std::string>{http_response(kSuccessBody)});
}

// Each row breaks one step and expects that step's own sentence with the cause after the colon.
// The counts show how far the routine got: the first four rows must fail before the browser is
// opened.
TEST(LoginRoutine, SetUpFailuresAreSentencesAndServeNoPage) {
  struct Case {
    std::string label;
    std::function<void(ScriptedRun&)> arrange;
    std::string message;
    int opens;
    int accepts;
  };
  const std::vector<Case> cases = {
      {"bind", [](ScriptedRun& r) { r.script.bind_failure = "Address already in use"; },
       "Couldn't open a local port for sign-in: Address already in use", 0, 0},
      {"port", [](ScriptedRun& r) { r.script.port_failure = "Bad file descriptor"; },
       "Couldn't determine the local port: Bad file descriptor", 0, 0},
      {"non-blocking", [](ScriptedRun& r) { r.script.non_blocking_failure = "Invalid argument"; },
       "Couldn't set up the local server: Invalid argument", 0, 0},
      {"random source", [](ScriptedRun& r) { r.script.random_failure = "Function not implemented"; },
       "Couldn't set up the local server: Function not implemented", 0, 0},
      {"browser", [](ScriptedRun& r) { r.open_failure = "No default browser."; },
       "Couldn't open the browser: No default browser.", 1, 0},
      {"accept", [](ScriptedRun& r) { r.script.accept_failure = "Too many open files"; },
       "Local sign-in server error: Too many open files", 1, 1},
      {"routine aborts", [](ScriptedRun& r) { r.open_throws = true; },
       "Couldn't start sign-in: no thread for the browser", 1, 0},
      {"the app closes while the browser is open", [](ScriptedRun& r) { r.stop_when_opened = true; }, kSignInCancelled,
       1, 0},
  };
  for (const auto& c : cases) {
    ScriptedRun run;
    // A valid redirect is waiting in each case, so zero reads and no page show that the routine
    // gave up, not that it had nothing to serve.
    run.script.visits = {{{kRedirect}}};
    c.arrange(run);
    EXPECT_EQ(describe(run.run()), "error: " + c.message) << c.label;
    EXPECT_EQ(static_cast<int>(run.opened.size()), c.opens) << c.label;
    EXPECT_EQ(run.script.accepts, c.accepts) << c.label;
    EXPECT_EQ(run.script.reads, 0) << c.label;
    EXPECT_TRUE(run.script.written.empty()) << c.label;
  }
}

// The request line may end in several ways, and what has arrived by then is still parsed. The read
// counts show that reading stops at the right moment.
TEST(LoginRoutine, ReadsUntilTheLineEndsTheBufferFillsOrTheReadStops) {
  const std::string head = "GET " + kPath + "?email=e&token=";
  struct Case {
    std::string label;
    Visit visit;
    std::string outcome;
    // -1 leaves the count unchecked: during silence the number of reads depends on timing.
    int reads;
  };
  // In the last row head is 52 bytes (4 for the method and space, 33 for the path, 15 for the
  // query start). The first read brings 5,052 bytes and the second the 3,140 that still fit into
  // 8,192, leaving a token of 8,140 letters. The e-mail stands before the token so that the cut
  // does not remove it.
  const std::vector<Case> cases = {
      {"line split over reads; nothing read after its end",
       {{"GET " + kPath + "?token=t&em", "ail=e HTTP/1.1", "\r\nHost: a\r\n", "never read"}},
       "token=[t] email=[e] name=null",
       3},
      {"peer closes before a line feed",
       {{"GET " + kPath + "?token=t&email=e HTTP/1.1"}},
       "token=[t] email=[e] name=null",
       2},
      {"read fails after part of a line",
       {{"GET " + kPath + "?token=t&email=e"}, "Connection reset by peer"},
       "token=[t] email=[e] name=null",
       2},
      {"silence after part of a line",
       {{"GET " + kPath + "?token=t&email=e"}, {}, true},
       "token=[t] email=[e] name=null",
       -1},
      {"8,192 bytes at most",
       {{head + std::string(5000, 'a'), std::string(5000, 'a') + " HTTP/1.1\r\n"}},
       "token=[" + std::string(8192 - head.size(), 'a') + "] email=[e] name=null",
       2},
  };
  for (const auto& c : cases) {
    ScriptedRun run;
    run.script.visits = {c.visit};
    const auto outcome = run.run();
    EXPECT_EQ(describe(outcome), c.outcome) << c.label;
    if (c.reads >= 0) {
      EXPECT_EQ(run.script.reads, c.reads) << c.label;
    }
    // The page must agree with the outcome that the caller gets, so the browser never reports
    // success for a failed sign-in.
    EXPECT_EQ(run.script.written, std::vector<std::string>{http_response(outcome.ok() ? kSuccessBody : kFailureBody)})
        << c.label;
  }
}

// Covers paths that miss by one digit, one digit too many or an added segment, the right path on
// the second line, and connections that bring no usable request. None of them may end the wait or
// supply the session.
TEST(LoginRoutine, ConnectionsThatAreNotTheRedirectAreAnsweredAndDroppedWhileTheWaitGoesOn) {
  ScriptedRun run;
  run.script.visits = {
      {{"GET /?token=FORGED&email=attacker@x HTTP/1.1\r\n"}},  // the path a fixed address would have
      {{"GET " + kPath.substr(0, kPath.size() - 1) + "?token=FORGED&email=attacker@x HTTP/1.1\r\n"}},
      {{"GET " + kPath + "0?token=FORGED&email=attacker@x HTTP/1.1\r\n"}},
      {{"GET " + kPath + "/x?token=FORGED&email=attacker@x HTTP/1.1\r\n"}},
      {{"Host: 127.0.0.1\r\nGET " + kPath + "?token=FORGED&email=attacker@x HTTP/1.1\r\n"}},
      {{}},                              // closes at once
      {{}, "Connection reset by peer"},  // fails before anything arrives
      {{"GET\r\n"}},                     // no target at all
      {{kRedirect}},
  };
  EXPECT_EQ(describe(run.run()), "token=[t] email=[e] name=null");
  const std::string not_found =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 10\r\nConnection: close\r\n\r\nNot found.";
  // Eight strangers come before the redirect, and each is expected to get the 404 page, even the
  // one that closed at once and the one whose read failed.
  std::vector<std::string> expected(8, not_found);
  expected.push_back(http_response(kSuccessBody));
  EXPECT_EQ(run.script.written, expected);
  EXPECT_EQ(not_found_page(), not_found);
}

TEST(LoginRoutine, SilentConnectionsAreReadSideBySideAndTheOldestMakesRoom) {
  // Silent connections ahead of the redirect, more than are kept: the redirect is served
  // at once, the oldest silent ones are pushed out, none is answered.
  ScriptedRun run;
  for (std::size_t i = 0; i < kMaxPendingConnections + 3; ++i) run.script.visits.push_back({{}, {}, true});
  run.script.visits.push_back({{kRedirect}});
  EXPECT_EQ(describe(run.run(60s)), "token=[t] email=[e] name=null");
  // Empty entries also show that the redirect was reached in time: a silent connection that runs
  // into the read time-out gets the 404 page, as the test over real sockets shows, and that limit
  // is 50 ms here.
  std::vector<std::string> expected(kMaxPendingConnections + 3, "");
  expected.push_back(http_response(kSuccessBody));
  EXPECT_EQ(run.script.written, expected);
}

// An error sent to the right path is a genuine answer: it ends the wait with its message instead
// of being dropped like a stranger's request.
TEST(LoginRoutine, AnsweredFailuresGetTheFailurePage) {
  ScriptedRun run;
  run.script.visits = {{{"GET " + kPath + "?error=access_denied HTTP/1.1\r\n"}}};
  EXPECT_EQ(describe(run.run()), "error: " + kDenied);
  EXPECT_EQ(run.script.written, std::vector<std::string>{http_response(kFailureBody)});
}

// Compared as dumped text, because comparing parsed objects could hide a change of member order. A
// missing name must be written as null, not left out.
TEST(LoginRoutine, ResultJsonKeepsMemberOrderAndNullName) {
  EXPECT_EQ(login_result_json({"t", "e@x", "Ann"}).dump(), R"({"token":"t","email":"e@x","name":"Ann"})");
  EXPECT_EQ(login_result_json({"t", "e@x", std::nullopt}).dump(), R"({"token":"t","email":"e@x","name":null})");
}

// ---- real loopback sockets; the test plays the browser ----
// (POSIX sockets and listener; the Windows listener has platform tests of its own.)
#ifndef _WIN32

// The loopback redirect in a sign-in address: port and path.
std::pair<std::uint16_t, std::string> redirect_in(const std::string& sign_in_url) {
  std::smatch match;
  // The $ makes the 32 lower-case hex digits the end of the address, so a longer path or a further
  // parameter fails the match.
  if (!std::regex_search(sign_in_url, match,
                         std::regex(R"(redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2F([0-9a-f]{32})$)"))) {
    ADD_FAILURE() << "no loopback redirect with a 128-bit hex path in " << sign_in_url;
    return {0, ""};
  }
  // The pattern consumes the encoded slash (%2F), so a plain one is put back to give the path as a
  // request line carries it.
  return {static_cast<std::uint16_t>(std::stoi(match[1])), "/" + match[2].str()};
}

// Owns one descriptor and closes it on destruction. Copying is ruled out, because two owners would
// close the same descriptor.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  void close() {
    ::close(fd_);
    // Keeps the destructor from closing again. By then the number could belong to a new socket, as
    // the host under test opens its own in the same process.
    fd_ = -1;
  }

 private:
  int fd_;
};

// Address and port must be in network byte order, hence htonl and htons; the braces zero the
// remaining fields.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// The listener is gone: a connection attempt is refused.
bool nobody_listens(std::uint16_t port) {
  Socket probe;
  const auto address = loopback(port);
  // Asks for a refusal in particular, so that a failure for another reason, such as a socket that
  // could not be created, is not taken for a closed port. errno is read right after connect,
  // before another call can change it.
  return ::connect(probe.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
         errno == ECONNREFUSED;
}

// A new listener can take the port.
bool can_listen_on(std::uint16_t port) {
  Socket probe;
  const auto address = loopback(port);
  // SO_REUSEADDR is not set, so leftovers of a recent connection on the port could also make bind
  // fail. The test that calls this has had no client connect.
  return ::bind(probe.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
         ::listen(probe.fd(), 1) == 0;
}

// Request, HalfClose and Silence go on to wait for an answer; Close and Reset drop the connection
// and return an empty string.
enum class Send { Request, HalfClose, Close, Reset, Silence };

// Connects like a browser, does `how`, and returns everything the host answered.
std::string browse(std::uint16_t port, Send how, const std::string& request = "") {
  Socket s;
  const auto address = loopback(port);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "could not connect to the loopback listener on port " << port;
    return "";
  }
  switch (how) {
    case Send::Request:
      // MSG_NOSIGNAL turns writing to a closed connection into an error return instead of a
      // SIGPIPE, which would end the test process.
      EXPECT_EQ(::send(s.fd(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
      break;
    // Ends the sending side only: the host reads the end of the stream, yet its answer can still
    // be received here.
    case Send::HalfClose:
      ::shutdown(s.fd(), SHUT_WR);
      break;
    case Send::Close:
      s.close();
      return "";
    case Send::Reset: {
      // Lingering switched on with a time of zero makes close send a reset instead of the normal
      // end of the stream.
      const linger abort_now{1, 0};
      ::setsockopt(s.fd(), SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
      s.close();
      return "";
    }
    case Send::Silence:
      break;
  }
  std::string answer;
  char buffer[4096];
  // Reads until the host closes or the connection fails. There is no time limit here, so a host
  // that never closed the connection would block the test.
  for (;;) {
    const ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

// The fields are filled in during the run: open_url sets the address, port and path before it
// starts the browser thread, and that thread sets answer. run() joins the thread before it
// returns, so tests may then read them without a lock.
struct RealRun {
  std::string opened;
  std::uint16_t port = 0;
  std::string path;
  std::jthread browser;
  std::string answer;

  // `visit` runs on its own thread, like a browser the opener launched.
  Result<LoginResult> run(std::function<std::string(std::uint16_t, const std::string&)> visit,
                          std::chrono::milliseconds wait = 20s, std::chrono::milliseconds read_timeout = 5s,
                          std::chrono::milliseconds request_deadline = 10s) {
    LoginSetup setup;
    // Nothing is fetched from this address in these tests, since the opener just takes the
    // redirect out of it.
    setup.backend_base_url = "http://127.0.0.1:9";
    setup.open_url = [this, visit](const std::string& url) -> Result<void> {
      opened = url;
      // Must come before the thread starts, because the visit reads port and path.
      std::tie(port, path) = redirect_in(url);
      // An empty visit stands for a browser that never comes back. The thread works on its own
      // copy of the function.
      if (visit) browser = std::jthread([this, visit] { answer = visit(port, path); });
      return {};
    };
    setup.make_listener = platform::make_posix_loopback_listener;
    setup.wait = wait;
    setup.poll_interval = 5ms;
    setup.read_timeout = read_timeout;
    setup.request_deadline = request_deadline;
    auto outcome = start_google_login(setup);
    // Joined after the routine has returned, since the answer is complete only when the browser
    // thread is done.
    if (browser.joinable()) browser.join();
    return outcome;
  }
};

std::string redirect_request(std::uint16_t port, const std::string& path, const std::string& query) {
  return "GET " + path + "?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: text/html\r\n\r\n";
}

TEST(LoginOverLoopback, BrowserComesBackWithASession) {
  std::ostringstream log_text;
  auto logger = log_target("tolva_lib::login");
  // An extra sink copies the log lines into log_text. This relies on log_target giving the routine
  // the same logger object for this name.
  logger->sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text));

  RealRun run;
  const auto outcome = run.run([](std::uint16_t port, const std::string& path) {
    return browse(port, Send::Request, redirect_request(port, path, "token=tok-7Hq2-secret&email=x%2By&name=Ann+Lee"));
  });
  // The sink refers to log_text, so it has to go before the stream does. It is removed ahead of
  // the ASSERT below, which would leave the function early on failure.
  logger->sinks().pop_back();

  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(*outcome, (LoginResult{"tok-7Hq2-secret", "x+y", "Ann Lee"}));
  EXPECT_EQ(run.answer, http_response(kSuccessBody));
  EXPECT_EQ(run.opened, "http://127.0.0.1:9/auth/google/start?redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                            std::to_string(run.port) + "%2F" + run.path.substr(1));
  // The redirect's path is the sign-in's secret: the log shows the address without it.
  EXPECT_NE(
      log_text.str().find("[login] opening auth url: http://127.0.0.1:9/auth/google/start?redirect_uri=http%3A%2F%"
                          "2F127.0.0.1%3A" +
                          std::to_string(run.port) + "\u2026\n"),
      std::string::npos)
      << log_text.str();
  // Searched without its leading slash, so the path would be found in its percent-encoded form as
  // well.
  EXPECT_EQ(log_text.str().find(run.path.substr(1)), std::string::npos) << "the redirect's path was logged";
  EXPECT_EQ(log_text.str().find("tok-7Hq2-secret"), std::string::npos) << "the token was logged";
  EXPECT_TRUE(nobody_listens(run.port)) << "the listener still holds port " << run.port;
}

TEST(LoginOverLoopback, EachSignInHasItsOwnRedirectPath) {
  std::set<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    RealRun run;
    // A wait of 1 ms with no visitor is enough: the address is opened before the time runs out,
    // and that is where the path is taken from.
    EXPECT_EQ(describe(run.run(nullptr, 1ms)), "error: Sign-in timed out.");
    paths.insert(run.path);
  }
  // A repeated path would merge in the set and leave fewer than three.
  EXPECT_EQ(paths.size(), 3u);
}

TEST(LoginOverLoopback, ForgedAndEmptyConnectionsAreDroppedAndTheRealRedirectStillSignsIn) {
  const std::string not_found = not_found_page();
  // Written by the browser thread and read after run() has joined it.
  struct Seen {
    std::string forged, half_closed, silent;
  } seen;
  RealRun run;
  const auto outcome = run.run(
      [&seen](std::uint16_t port, const std::string& path) {
        // Another local process, first at the port with a session of its own.
        seen.forged = browse(port, Send::Request, "GET /?token=FORGED&email=attacker@x HTTP/1.1\r\n\r\n");
        seen.half_closed = browse(port, Send::HalfClose);
        browse(port, Send::Close);
        browse(port, Send::Reset);  // writing to it must not kill the process
        // Returns when the host gives up on the connection, which the read time-out of 300 ms
        // passed below brings about. The real redirect is sent after that.
        seen.silent = browse(port, Send::Silence);
        return browse(port, Send::Request, redirect_request(port, path, "token=real-token&email=ann@example.com"));
      },
      20s, 300ms);
  EXPECT_EQ(describe(outcome), "token=[real-token] email=[ann@example.com] name=null");
  EXPECT_EQ(seen.forged, not_found);
  EXPECT_EQ(seen.half_closed, not_found);
  EXPECT_EQ(seen.silent, not_found);
  EXPECT_EQ(run.answer, http_response(kSuccessBody));
  EXPECT_TRUE(nobody_listens(run.port));
}

TEST(LoginOverLoopback, ClientsThatConnectAndSendNothingDoNotHoldUpTheSignIn) {
  // Silence on a connection is allowed for far longer than the browser takes here: only
  // reading the connections side by side lets the redirect through before it runs out.
  constexpr int kSilent = 3;
  std::vector<std::string> answers_to_silent(kSilent);
  RealRun run;
  const auto outcome = run.run(
      [&](std::uint16_t port, const std::string& path) {
        // Held by pointer because a Socket can be neither copied nor moved.
        std::vector<std::unique_ptr<Socket>> silent;
        for (int i = 0; i < kSilent; ++i) {
          silent.push_back(std::make_unique<Socket>());
          const auto address = loopback(port);
          if (::connect(silent.back()->fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "could not connect";
        }
        auto answer =
            browse(port, Send::Request, redirect_request(port, path, "token=real-token&email=ann@example.com"));
        // The sign-in is over: the silent ones are closed, never answered.
        for (int i = 0; i < kSilent; ++i) {
          char buffer[256];
          for (ssize_t n; (n = ::recv(silent[i]->fd(), buffer, sizeof buffer, 0)) > 0;)
            answers_to_silent[i].append(buffer, n);
        }
        return answer;
      },
      120s, 20s, 30s);
  EXPECT_EQ(describe(outcome), "token=[real-token] email=[ann@example.com] name=null");
  EXPECT_EQ(run.answer, http_response(kSuccessBody));
  // This check is what exposes reading one connection after another. Three silent clients at 20 s
  // each would take 60 s, still within the wait of 120 s, so the sign-in would succeed; but each
  // would have run into its time-out and been answered.
  EXPECT_EQ(answers_to_silent, std::vector<std::string>(kSilent, "")) << "a silent client held the listener";
  EXPECT_TRUE(nobody_listens(run.port));
}

TEST(LoginOverLoopback, ARequestTricklingInIsCutOffAtItsDeadline) {
  // One byte every 0.3 s never trips the per-read time-out; only the whole request's
  // deadline (1 s here) ends it, long before the trickle would run out (12 s).
  const std::string forged = "GET /?token=FORGED&email=attacker@x HTTP/1.1\r\n";
  bool host_hung_up = false;
  std::string answer_to_trickle;
  RealRun run;
  const auto outcome = run.run(
      [&](std::uint16_t port, const std::string& path) {
        Socket s;
        const auto address = loopback(port);
        if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          ADD_FAILURE() << "could not connect";
          return std::string();
        }
        // Forty bytes stop short of the line feed, as the text has 46, so the request cannot end
        // by being complete. At one byte per 0.3 s, the deadline of 1 s falls after about four of
        // them.
        for (std::size_t i = 0; i < 40 && !host_hung_up; ++i) {
          ::send(s.fd(), &forged[i], 1, MSG_NOSIGNAL);
          pollfd readable{s.fd(), POLLIN, 0};
          // Paces the trickle and watches the host at once: 0 means that 300 ms passed quietly, 1
          // that an answer or the end of the stream has arrived.
          host_hung_up = ::poll(&readable, 1, 300) == 1;
        }
        char buffer[256];
        for (ssize_t n; (n = ::recv(s.fd(), buffer, sizeof buffer, 0)) > 0;) answer_to_trickle.append(buffer, n);
        return browse(port, Send::Request, redirect_request(port, path, "token=real-token&email=ann@example.com"));
      },
      60s, 5s, 1s);
  EXPECT_TRUE(host_hung_up) << "the trickling request held the listener until it ran out";
  EXPECT_EQ(answer_to_trickle, not_found_page());
  EXPECT_EQ(describe(outcome), "token=[real-token] email=[ann@example.com] name=null");
}

TEST(LoginOverLoopback, NoBrowserBeforeTheDeadlineTimesOutAndReleasesThePort) {
  RealRun run;
  const auto outcome = run.run(nullptr, 300ms);
  EXPECT_EQ(describe(outcome), "error: Sign-in timed out.");
  // The port stays 0 if the opened address held no redirect, and the two probes below would then
  // say nothing about the listener.
  ASSERT_NE(run.port, 0);
  EXPECT_TRUE(nobody_listens(run.port));
  // Goes further than the refused connection: the port must also be free to bind again.
  EXPECT_TRUE(can_listen_on(run.port));
}

#endif  // _WIN32

}  // namespace
}  // namespace tolva::login
