// Platform test: CurlHttpClient against a local HTTPS server (tests/fixtures/https_test_server.py,
// run with /usr/bin/python3; certificates made at run time with `openssl`).
#include "platform/linux/curl_http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "http_client_cases.h"

#ifndef TOLVA_TEST_FIXTURES_DIR
#error "TOLVA_TEST_FIXTURES_DIR must name host/tests/fixtures"
#endif

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the server
// inherits the test's environment.
extern char** environ;

namespace tolva::platform {
namespace {

using namespace std::chrono_literals;

// A listening TCP socket on a loopback address (127.0.0.1 unless told) that nobody
// answers: proves that nothing connected.
class SilentListener {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. A
  // constructor cannot use ASSERT, so a failure is recorded and the port stays 0.
  explicit SilentListener(const char* ip = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "could not open a listening socket";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // Still returns the old number after close(), which tests use to get a port where nobody
  // listens.
  int port() const { return port_; }
  // Resetting the descriptor lets the destructor call this again after a test has closed the
  // listener itself.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // True when a client connected within `wait`.
  bool was_contacted(std::chrono::milliseconds wait = 300ms) const {
    // The system completes a connection to a listening socket without accept(), and the waiting
    // connection makes the socket readable. With no client this takes the whole `wait` and returns
    // false. A client that connected earlier is still seen, so one check after several requests is
    // enough.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One server process serves the whole suite, so its pid, port and folder are static. The client
// belongs to the test object, and GoogleTest builds a new one for every test.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  // Makes a temporary folder, starts the server with that folder as its argument, waits until it
  // reports its port, and then points the client at its certificate. An ASSERT returns from this
  // function only, so the tear-down has to cope with a set-up that stopped halfway.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/tolva-https-XXXXXX";
    // mkdtemp writes the final name into `pattern`, so the folder's name can only be taken
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;

    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the parent's pipe ends out of the server; the copies made by dup2 lose
    // the flag and survive as its stdin and stdout. If the server inherited the write end of its
    // own input, closing ours would never give it an end of file.
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    const std::string script = std::string(TOLVA_TEST_FIXTURES_DIR) + "/https_test_server.py";
    // posix_spawn needs the closing nullptr, and `script` has to outlive the call because only its
    // pointer is stored here.
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(folder_.c_str()), nullptr};
    // The result is an error number, not -1 with errno. It is checked only after the child's pipe
    // ends are closed, so they are closed on failure too.
    const int spawned = posix_spawn(&server_pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Kept open for the whole suite, since closing it is how the tear-down tells the server to
    // stop.
    server_stdin_ = to_child[1];
    ASSERT_EQ(spawned, 0) << "could not start /usr/bin/python3";

    // Wait (bounded) for "READY <port>".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The line may arrive in pieces, so reads are added up until a newline is seen. poll wakes at
    // least every 200 ms so that the deadline is checked even when the server says nothing.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{from_child[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[64];
      const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
      // Zero means that the server closed its output, usually by exiting. This can only be seen
      // because our own copy of the write end was closed above; the check on "READY " then fails
      // with what was read.
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    ::close(from_child[0]);
    ASSERT_EQ(line.rfind("READY ", 0), 0u) << "the test server did not start: \"" << line << "\"";
    // Skips the six characters of "READY "; stoi stops at the newline, so "READY 40123\n" gives
    // 40123.
    port_ = std::stoi(line.substr(6));
    // Naming this file in SSL_CERT_FILE is what makes the client accept the server's certificate;
    // UntrustedCertificateFails takes the variable away to show the opposite.
    ca_file_ = folder_ + "/ca.pem";
    ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
  }

  // Also runs when the set-up failed, hence the checks for a pipe, a pid and a folder that may
  // never have been set.
  static void TearDownTestSuite() {
    if (server_stdin_ >= 0) ::close(server_stdin_);  // the server exits when its input closes
    server_stdin_ = -1;
    if (server_pid_ > 0) {
      int status = 0;
      // waitpid with WNOHANG returns 0 while the server still runs. The loop makes at most 50
      // rounds of 100 ms, about 5 seconds, and sends SIGTERM after about 3 for a server that
      // ignored its closed input.
      for (int i = 0; i < 50 && ::waitpid(server_pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(100ms);
        if (i == 30) ::kill(server_pid_, SIGTERM);
      }
      server_pid_ = -1;
    }
    ::unsetenv("SSL_CERT_FILE");
    // With an error code remove_all does not throw, so a leftover file cannot fail the suite.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // Uses the numeric address, so a URL with "localhost" and the same port counts as another
  // origin.
  static std::string base() { return "https://127.0.0.1:" + std::to_string(port_); }

  // Header names are compared without regard to case, and the first match wins. A missing header
  // gives nullopt, which differs from a header with an empty value.
  static std::optional<std::string> header(const HttpResponse& response, const std::string& name) {
    for (const auto& [n, v] : response.headers) {
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    }
    return std::nullopt;
  }

  // Every field but the address keeps its default, and a default stop_token has no source, so this
  // request can never be cancelled.
  Result<HttpResponse> get(const std::string& path) {
    HttpRequest request;
    request.url = base() + path;
    return client_->fetch(request, std::stop_token{});
  }

  std::unique_ptr<HttpClient> client_ = make_curl_http_client();

  static inline std::string folder_;
  static inline std::string ca_file_;
  static inline pid_t server_pid_ = -1;
  static inline int server_stdin_ = -1;
  static inline int port_ = 0;
};

TEST_F(CurlHttpClientTest, RefusesPlainHttpBeforeAnythingIsSent) {
  SilentListener listener;
  // The upper-case spelling shows that the scheme is judged without regard to case, and "ftp" that
  // anything other than HTTPS is refused, not just HTTP.
  for (const std::string scheme : {"http", "HTTP", "ftp"}) {
    HttpRequest request;
    request.url = scheme + "://127.0.0.1:" + std::to_string(listener.port()) + "/secret";
    const auto response = client_->fetch(request, std::stop_token{});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "Only HTTPS addresses can be requested: " + request.url);
  }
  EXPECT_FALSE(listener.was_contacted());

  // The address is not trimmed or completed: a leading space or a missing scheme is enough for a
  // refusal, and the message repeats the address as it was given.
  for (const std::string url : {"file:///etc/passwd", "", " https://127.0.0.1/", "127.0.0.1"}) {
    HttpRequest request;
    request.url = url;
    const auto response = client_->fetch(request, std::stop_token{});
    ASSERT_FALSE(response.ok()) << url;
    EXPECT_EQ(response.error(), "Only HTTPS addresses can be requested: " + url);
  }
}

TEST_F(CurlHttpClientTest, GetReportsStatusTextHeadersBodyAndUrl) {
  const auto response = get("/final");
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->status_text, "OK");
  EXPECT_EQ(response->url, base() + "/final");
  EXPECT_EQ(header(*response, "X-Final"), "yes");
  EXPECT_EQ(header(*response, "Content-Type"), "text/plain");
  EXPECT_EQ(response->body, "final body");
}

TEST_F(CurlHttpClientTest, UppercaseSchemeIsHttpsToo) {
  HttpRequest request;
  request.url = "HTTPS://127.0.0.1:" + std::to_string(port_) + "/final";
  const auto response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "final body");
}

TEST_F(CurlHttpClientTest, FollowsRedirectAndReportsTheFinalResponseOnly) {
  const auto response = get("/redirect");
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->status_text, "OK");
  EXPECT_EQ(response->url, base() + "/final");
  EXPECT_EQ(header(*response, "X-Final"), "yes");
  // The headers of a redirect must be dropped when the next response begins, or those of both hops
  // would be mixed together.
  EXPECT_EQ(header(*response, "X-Hop"), std::nullopt);
  EXPECT_EQ(header(*response, "Location"), std::nullopt);
  EXPECT_EQ(response->body, "final body");
}

TEST_F(CurlHttpClientTest, RelativeRedirectTargetsResolveAgainstTheAddress) {
  for (const auto& c : http_cases::relative_redirects("127.0.0.1:" + std::to_string(port_))) {
    const auto response = get(http_cases::redirect_to(c.location));
    ASSERT_TRUE(response.ok()) << c.location << ": " << response.error();
    EXPECT_EQ(response->url, base() + c.final_path) << c.location;
    // The server's own account of the path shows what was really requested, apart from the URL the
    // client reports.
    EXPECT_NE(response->body.find("path: " + c.final_path + "\n"), std::string::npos) << c.location;
  }
}

TEST_F(CurlHttpClientTest, PostRedirectedBy302BecomesGetWithoutBody) {
  HttpRequest request;
  request.method = "POST";
  // "%2Fecho" is "/echo", percent-encoded to travel as a query value.
  request.url = base() + "/to?u=%2Fecho";
  request.body = "secret=1";
  const auto response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_NE(response->body.find("method: GET\n"), std::string::npos) << response->body;
  // Nothing between "body-hex: " and the newline means that the server received no body bytes.
  EXPECT_NE(response->body.find("body-hex: \n"), std::string::npos) << response->body;
}

TEST_F(CurlHttpClientTest, CredentialsAreNotCarriedToAnotherOrigin) {
  // The same server by another name is another origin.
  const std::string other = "https://localhost:" + std::to_string(port_);
  HttpRequest request;
  request.url = base() + http_cases::redirect_to(other + "/echo");
  // X-Kept is the control: it must arrive at the other origin, which shows that only the
  // credentials are taken out and not all the caller's headers.
  request.headers = {{"Authorization", "Bearer k"}, {"Cookie", "c=1"}, {"X-Kept", "yes"}};
  const auto response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->url, other + "/echo");
  EXPECT_EQ(response->body.find("Bearer k"), std::string::npos) << response->body;
  EXPECT_EQ(response->body.find("c=1"), std::string::npos) << response->body;
  EXPECT_NE(response->body.find("header: X-Kept: yes\n"), std::string::npos) << response->body;

  // Within one origin they stay.
  request.url = base() + "/to?u=%2Fecho";
  const auto same = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_NE(same->body.find("header: Authorization: Bearer k\n"), std::string::npos) << same->body;
  EXPECT_NE(same->body.find("header: Cookie: c=1\n"), std::string::npos) << same->body;
}

TEST_F(CurlHttpClientTest, MethodHeadersAndBodyReachTheServer) {
  HttpRequest request;
  request.method = "PUT";
  request.url = base() + "/echo?q=1";
  request.headers = {{"X-Test", "hello world"}, {"X-Empty", ""}, {"Content-Type", "application/json"}};
  // The length is given because the text holds a NUL, where a plain conversion from the literal
  // would stop. Seven characters of JSON plus the bytes 00 and ff make 9, which the Content-Length
  // and the hex dump below repeat.
  request.body = std::string("{\"a\":1}\0\xff", 9);
  const auto response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(header(*response, "X-Echo"), "yes");
  const std::string& echo = response->body;
  EXPECT_NE(echo.find("method: PUT\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("path: /echo?q=1\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("header: X-Test: hello world\n"), std::string::npos) << echo;
  // libcurl takes "Name:" with nothing after it as an order to leave the header out, so an empty
  // value has to be passed to it in another form to arrive.
  EXPECT_NE(echo.find("header: X-Empty: \n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("header: Content-Type: application/json\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("header: Content-Length: 9\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("body-hex: 7b2261223a317d00ff\n"), std::string::npos) << echo;
  // libcurl can add "Expect: 100-continue" to an upload by itself and then hold the body back for
  // the server's go-ahead; the request must go out without it.
  EXPECT_EQ(echo.find("Expect:"), std::string::npos) << echo;
}

TEST_F(CurlHttpClientTest, OtherMethods) {
  HttpRequest request;
  request.url = base() + "/echo";

  request.method = "post";  // standard names are normalised as fetch() does
  request.body = "x=1";
  auto response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_NE(response->body.find("method: POST\n"), std::string::npos) << response->body;
  // 78 3d 31 are the bytes of "x=1".
  EXPECT_NE(response->body.find("body-hex: 783d31\n"), std::string::npos) << response->body;

  request.method = "POST";
  request.body.reset();
  response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_NE(response->body.find("method: POST\n"), std::string::npos) << response->body;
  // A POST without a body still states a length of 0, so the server does not have to guess whether
  // one follows.
  EXPECT_NE(response->body.find("header: Content-Length: 0\n"), std::string::npos) << response->body;

  // The same request object is used again, so the body is still absent here.
  request.method = "DELETE";
  response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_NE(response->body.find("method: DELETE\n"), std::string::npos) << response->body;

  request.method = "PATCH";
  request.body = "p";
  response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_NE(response->body.find("method: PATCH\n"), std::string::npos) << response->body;

  request.method = "HEAD";
  request.body.reset();
  response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  // A HEAD answer has headers but no body, so the client must not wait for one; X-Echo shows that
  // the answer came from the echo page.
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(header(*response, "X-Echo"), "yes");
}

TEST_F(CurlHttpClientTest, InvalidRequestsAreRefusedWithASentence) {
  for (const auto& c : http_cases::invalid_requests()) {
    HttpRequest request;
    // The address is a good one, so each refusal has to come from the method, the body or the
    // headers of the case.
    request.url = base() + "/echo";
    request.method = c.method;
    request.body = c.body;
    request.headers = c.headers;
    const auto response = client_->fetch(request, std::stop_token{});
    ASSERT_FALSE(response.ok()) << c.error;
    EXPECT_EQ(response.error(), c.error);
  }
}

TEST_F(CurlHttpClientTest, StatusTextIsTheReasonPhraseOfTheFinalResponse) {
  auto response = get("/reason");
  ASSERT_TRUE(response.ok()) << response.error();
  // 299 has no standard phrase, so the text can only come from the server's status line and not
  // from a table in the client.
  EXPECT_EQ(response->status, 299);
  EXPECT_EQ(response->status_text, "Custom Reason Here");

  response = get("/missing");
  // An error status is still an answer: fetch() fails only when no final response was obtained,
  // and callers have to look at the status themselves.
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->status_text, "Not Found");
  EXPECT_EQ(response->body, "not found");
}

TEST_F(CurlHttpClientTest, CompressedBodiesAreDecoded) {
  const auto response = get("/gzip");
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "compressed body");
}

TEST_F(CurlHttpClientTest, StopWhileWaitingCancelsPromptly) {
  std::stop_source source;
  // The worker fills in `outcome` and `finished`, and the test reads them only after join(), which
  // is why neither needs a lock.
  std::optional<Result<HttpResponse>> outcome;
  std::chrono::steady_clock::time_point finished;
  std::thread worker([&] {
    HttpRequest request;
    request.url = base() + "/slow?s=20";
    outcome.emplace(client_->fetch(request, source.get_token()));
    finished = std::chrono::steady_clock::now();
  });
  std::this_thread::sleep_for(500ms);  // connected and waiting for the answer by now
  // Taken just before the stop request, so the 500 ms allowed below covers only the time from the
  // stop to the return of fetch().
  const auto stopped = std::chrono::steady_clock::now();
  source.request_stop();
  worker.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error(), "Request cancelled");
  // Callers can compare with the constant to tell a cancelled request from a failed one.
  EXPECT_EQ(outcome->error(), kRequestCancelled);
  EXPECT_LT(finished - stopped, 500ms);
}

TEST_F(CurlHttpClientTest, StopRequestedBeforeStartSendsNothing) {
  SilentListener listener;
  std::stop_source source;
  source.request_stop();
  HttpRequest request;
  // An HTTPS address passes the scheme check, so only the stop token can end this request early.
  request.url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/";
  const auto response = client_->fetch(request, source.get_token());
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "Request cancelled");
  EXPECT_FALSE(listener.was_contacted());
}

TEST_F(CurlHttpClientTest, RedirectToPlainHttpIsRefused) {
  SilentListener listener;
  const std::string target = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
  const auto response = get("/to?u=" + target);
  ASSERT_FALSE(response.ok());
  // The message names the redirect's target, not the address first asked for, so the scheme check
  // is applied to each hop's own address.
  EXPECT_EQ(response.error(), "Only HTTPS addresses can be requested: " + target);
  EXPECT_FALSE(listener.was_contacted());
}

TEST_F(CurlHttpClientTest, EndlessRedirectsFail) {
  const auto response = get("/loop");
  ASSERT_FALSE(response.ok());
  // The message gives only the origin: "/loop" does not appear in it.
  EXPECT_EQ(response.error(), "The request to " + base() + " failed: it was redirected more than 10 times.");
}

TEST_F(CurlHttpClientTest, UntrustedCertificateFails) {
  ::unsetenv("SSL_CERT_FILE");  // only the system's authorities now
  // The variable is set again straight after the request and before the first ASSERT, because an
  // early return would leave the later tests without their certificate.
  const auto response = get("/final");
  ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
  ASSERT_FALSE(response.ok());
  // rfind with position 0 can match only at the start, so this checks for a prefix. The text after
  // it comes from the TLS library, so only one word of it is expected.
  EXPECT_EQ(response.error().rfind("The request to " + base() + " failed: ", 0), 0u) << response.error();
  EXPECT_NE(response.error().find("certificate"), std::string::npos) << response.error();
  EXPECT_EQ(response.error().back(), '.');
}

TEST_F(CurlHttpClientTest, UnreachableServerFailsWithCurlsText) {
  // Opened and closed again just to learn a port on which nothing listens, so that the connection
  // is refused at once.
  SilentListener closed;
  const int port = closed.port();
  closed.close();
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(port) + "/a?key=secret";
  const auto response = client_->fetch(request, std::stop_token{});
  ASSERT_FALSE(response.ok());
  const std::string prefix = "The request to https://127.0.0.1:" + std::to_string(port) + " failed: ";
  EXPECT_EQ(response.error().rfind(prefix, 0), 0u) << response.error();
  // There has to be more after the prefix than the closing full stop, which means that a reason is
  // given.
  EXPECT_GT(response.error().size(), prefix.size() + 1);
  // The query may carry keys, so neither it nor the path belongs in an error text.
  EXPECT_EQ(response.error().find("secret"), std::string::npos) << response.error();
  EXPECT_EQ(response.error().back(), '.');
}

TEST_F(CurlHttpClientTest, ConcurrentRequestsFromSeveralThreads) {
  constexpr int kThreads = 8;
  constexpr int kEach = 3;
  // Each thread writes only to its own slot and the vector never changes size, so no lock is
  // needed. An empty text means that the thread had no failure.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The path differs for each of the 24 requests, so an answer delivered to the wrong thread
        // shows up as a wrong body.
        const std::string path = "/echo?t=" + std::to_string(t) + "&i=" + std::to_string(i);
        HttpRequest request;
        request.url = base() + path;
        const auto response = client_->fetch(request, std::stop_token{});
        if (!response.ok()) {
          failures[t] = response.error();
        } else if (response->body.find("path: " + path + "\n") == std::string::npos) {
          failures[t] = "wrong body: " + response->body;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

// ---- public-only requests ----

// Sets an environment variable for one scope and restores what was there.
class ScopedEnv {
 public:
  // A null `value` unsets the variable for the scope. The old value is copied first, since setenv
  // may invalidate the pointer that getenv returned. The environment belongs to the whole process,
  // so this must not be used while other threads may be reading it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty `old_` means that the variable was not set before, which differs from one set to an
  // empty text, so it is removed again.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // A copy would restore the variable a second time, possibly after someone else had changed it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The flag makes the client refuse local addresses, except those given to its constructor, with
// kLocalAddressRefused.
HttpRequest public_get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.public_only = true;
  return request;
}

TEST_F(CurlHttpClientTest, PublicOnlyRefusesLocalAddressesBeforeConnecting) {
  SilentListener listener;
  const std::string port = std::to_string(listener.port());
  // Straight to a loopback address, and by a name that resolves to one.
  for (const std::string& url : {"https://127.0.0.1:" + port + "/secret", "https://localhost:" + port + "/secret",
                                 "https://[::ffff:127.0.0.1]:" + port + "/secret"}) {
    const auto response = client_->fetch(public_get(url), std::stop_token{});
    ASSERT_FALSE(response.ok()) << url;
    EXPECT_EQ(response.error(), kLocalAddressRefused) << url;
  }
  EXPECT_FALSE(listener.was_contacted());
}

TEST_F(CurlHttpClientTest, PublicOnlyChecksEveryRedirectHop) {
  // The first hop, to the test server on 127.0.0.1, is let through; the redirect to
  // another loopback address (and to a name for one) is not.
  CurlHttpClient client({IpAddress{127, 0, 0, 1}});
  SilentListener listener("127.0.0.2");
  for (const std::string& target : {"https://127.0.0.2:" + std::to_string(listener.port()) + "/secret",
                                    "https://localhost:" + std::to_string(listener.port()) + "/secret"}) {
    // The flag is set only on the first request, so the client has to carry it along to the
    // redirected one.
    const auto response = client.fetch(public_get(base() + "/to?u=" + target), std::stop_token{});
    ASSERT_FALSE(response.ok()) << target;
    EXPECT_EQ(response.error(), kLocalAddressRefused) << target;
  }
  EXPECT_FALSE(listener.was_contacted());

  // The allowed address itself is reached, redirects on it too.
  const auto allowed = client.fetch(public_get(base() + "/redirect"), std::stop_token{});
  ASSERT_TRUE(allowed.ok()) << allowed.error();
  EXPECT_EQ(allowed->body, "final body");
}

TEST_F(CurlHttpClientTest, RequestsNotMarkedPublicOnlyReachLocalAddresses) {
  // Built without any allowed addresses, so the local server is reached only because the request
  // does not carry the flag.
  CurlHttpClient client;
  HttpRequest request;
  request.url = "https://localhost:" + std::to_string(port_) + "/final";
  const auto response = client.fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "final body");
}

TEST_F(CurlHttpClientTest, PublicOnlyRequestsGoAroundAConfiguredProxy) {
  // Through a proxy the connected address would be the proxy's; the request goes direct.
  SilentListener proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Both spellings are set because libcurl reads proxy variables in lower and upper case. A
  // request that went to this proxy would be noticed by the listener and would never get an
  // answer.
  ScopedEnv https_proxy("https_proxy", proxy_url.c_str());
  ScopedEnv https_proxy_upper("HTTPS_PROXY", proxy_url.c_str());
  ScopedEnv all_proxy("ALL_PROXY", proxy_url.c_str());
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  CurlHttpClient client({IpAddress{127, 0, 0, 1}});
  const auto response = client.fetch(public_get(base() + "/final"), std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "final body");
  EXPECT_FALSE(proxy.was_contacted());
}

TEST(MakeCurlHttpClient, TakesTheLocalAddressesToAllowFromTheEnvironment) {
  // Nothing listens here: the refusal comes before any connection, the failure after one.
  SilentListener closed;
  const int port = closed.port();
  closed.close();
  // The client is made anew in each call, so it is built under the environment that the
  // surrounding scope has set.
  const auto outcome = [&] {
    return make_curl_http_client()->fetch(public_get("https://127.0.0.1:" + std::to_string(port) + "/"),
                                          std::stop_token{});
  };
  {
    ScopedEnv unset(kAllowLocalFetchVariable, nullptr);
    EXPECT_EQ(outcome().error(), kLocalAddressRefused);
  }
  {
    // The address needed is the second entry, after a comma and a space, so the list has to be
    // split and trimmed for the request to get through.
    ScopedEnv set(kAllowLocalFetchVariable, "::1, 127.0.0.1");
    const auto response = outcome();
    ASSERT_FALSE(response.ok());
    // The address is let through now, so the error left is that of the refused connection on the
    // closed port.
    EXPECT_NE(response.error(), kLocalAddressRefused);
  }
}

}  // namespace
}  // namespace tolva::platform
