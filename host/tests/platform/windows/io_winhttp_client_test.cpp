// WinHttpClient against the local HTTPS test server (run by io_https_run.sh), whose
// certificate authority is trusted through the Wine prefix's Root store for the run.
#include <gtest/gtest.h>

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "../http_client_cases.h"
#include "platform/windows/winhttp_client.h"

namespace tolva::platform {
namespace {

using namespace std::chrono_literals;

// Socket calls fail until WSAStartup has succeeded in the process, and SilentListener calls them
// directly, so Winsock is started once around all tests. A fatal failure in SetUp keeps gtest from
// running the tests at all.
class Winsock : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};
// Runs during static initialisation, so gtest knows the environment before RUN_ALL_TESTS. gtest
// owns and deletes the object; deleting it here too would free it twice.
const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new Winsock);

// Widens byte by byte, which is right for ASCII header names only. CompareStringOrdinal ignores
// case without regard to locale and reports equality as CSTR_EQUAL, not zero, so the result has to
// be compared with that constant.
bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareStringOrdinal(std::wstring(a.begin(), a.end()).c_str(), -1,
                                                      std::wstring(b.begin(), b.end()).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A listening TCP socket on a loopback address that nobody answers: proves that nothing
// connected.
class SilentListener {
 public:
  // The port in `address` stays 0, so the system picks a free one and parallel runs do not
  // collide.
  explicit SilentListener(const char* ip = "127.0.0.1") {
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    // getsockname reads this as the size of the buffer and writes the used size back, so it cannot
    // be const.
    int length = sizeof address;
    // The order matters: the chosen port exists only after bind, and getsockname then writes it
    // into `address`. With listen in effect the system completes incoming connections by itself,
    // so a client shows up although accept is never called.
    if (s_ == INVALID_SOCKET || ::bind(s_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(s_, 8) != 0 || ::getsockname(s_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // ASSERT_* returns from the function with a value expression that a constructor does not
      // allow, hence ADD_FAILURE and a plain return. The port then stays 0, and the destructor
      // still closes a socket that was opened.
      ADD_FAILURE() << "could not open a listening socket on " << ip;
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  // May be called repeatedly: the handle is reset, so the destructor does nothing after an early
  // close. `port_` keeps its value, which lets a test aim at a port where nothing listens any
  // more.
  void close() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    s_ = INVALID_SOCKET;
  }
  // True when a client connected within `wait`.
  bool was_contacted(std::chrono::milliseconds wait = 300ms) const {
    // A listening socket becomes readable once a connection is pending. As nothing accepts it, one
    // check after several requests covers them all. Call it before close().
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s_, &readable);
    // The whole wait goes into the microseconds field: 300ms becomes 300000.
    timeval limit{0, static_cast<long>(std::chrono::microseconds(wait).count())};
    return ::select(0, &readable, nullptr, nullptr, &limit) > 0;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
  int port_ = 0;
};

// The test authority in the current user's Root store while it lives.
class TrustedAuthority {
 public:
  // Decodes the PEM file in two passes: the first call, without a buffer, only yields the size,
  // and the second fills `der_`. An unreadable or empty file leaves `added_` false, which
  // SetUpTestSuite reports.
  explicit TrustedAuthority(const std::string& pem_path) {
    std::ifstream in(pem_path, std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    DWORD size = 0;
    if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                             nullptr, &size, nullptr, nullptr))
      return;
    der_.resize(size);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der_.data(), &size,
                         nullptr, nullptr);
    add();
  }
  ~TrustedAuthority() { remove(); }
  TrustedAuthority(const TrustedAuthority&) = delete;
  TrustedAuthority& operator=(const TrustedAuthority&) = delete;

  bool added() const { return added_; }
  // Replacing an existing entry lets the call succeed when an aborted run left the same
  // certificate behind.
  void add() {
    HCERTSTORE root = open_root();
    if (!root) return;
    added_ = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(root, 0);
  }
  // Does nothing unless add() succeeded. The stored entry is looked up through a context rebuilt
  // from `der_`, since add() keeps no handle to it. The contexts are released before the store is
  // closed.
  void remove() {
    if (!added_) return;
    HCERTSTORE root = open_root();
    if (!root) return;
    PCCERT_CONTEXT wanted =
        CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
    if (wanted) {
      PCCERT_CONTEXT found =
          CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
      if (found) CertDeleteCertificateFromStore(found);  // frees `found`
      CertFreeCertificateContext(wanted);
    }
    CertCloseStore(root, 0);
    added_ = false;
  }

 private:
  // The caller owns the returned handle and must close it with CertCloseStore. add() and remove()
  // have to open the same store, or the certificate would stay behind after the run.
  static HCERTSTORE open_root() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  }
  // The decoded certificate, kept after add() because remove() needs the same bytes to find the
  // entry.
  std::vector<BYTE> der_;
  bool added_ = false;
};

// gtest builds a new fixture object for each test, so each test gets its own `client_`. Ports and
// authorities are static: they are read and installed once for the suite, and the tests only read
// them.
class WinHttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* port = std::getenv("TOLVA_TEST_HTTPS_PORT");
    const char* other = std::getenv("TOLVA_TEST_HTTPS_PORT_OTHER");
    const char* untrusted = std::getenv("TOLVA_TEST_HTTPS_PORT_UNTRUSTED");
    const char* ca = std::getenv("TOLVA_TEST_CA_FILE");
    const char* other_ca = std::getenv("TOLVA_TEST_CA_FILE_OTHER");
    // getenv returns null for an unset variable, and both atoi and the string concatenation below
    // need a real string, so all five are checked first.
    ASSERT_TRUE(port && other && untrusted && ca && other_ca) << "run under io_https_run.sh";
    port_ = std::atoi(port);
    other_port_ = std::atoi(other);
    untrusted_port_ = std::atoi(untrusted);
    // Wine maps drive Z: to the Unix root, so a path such as /tmp/ca.pem is opened as
    // Z:/tmp/ca.pem.
    authority_ = new TrustedAuthority(std::string("Z:") + ca);
    other_authority_ = new TrustedAuthority(std::string("Z:") + other_ca);
    ASSERT_TRUE(authority_->added() && other_authority_->added()) << "the test authorities could not be trusted";
  }
  // The destructors take the certificates out of the Root store again; without the deletes they
  // would stay trusted for this user. After an incomplete set-up the pointers may be null, which
  // delete accepts.
  static void TearDownTestSuite() {
    delete authority_;
    delete other_authority_;
    authority_ = other_authority_ = nullptr;
  }

  // By name: Wine's certificate check matches names only, not the certificate's IP address
  // entries (Windows matches both).
  static std::string base() { return "https://localhost:" + std::to_string(port_); }

  // Returns the first match, ignoring case as HTTP does for header names. A missing header gives
  // nullopt, which is different from a header with an empty value.
  static std::optional<std::string> header(const HttpResponse& response, const std::string& name) {
    for (const auto& [n, v] : response.headers)
      if (iequal(n, name)) return v;
    return std::nullopt;
  }

  // A default-constructed stop_token has no stop state, so this request cannot be cancelled.
  Result<HttpResponse> get(const std::string& path) {
    HttpRequest request;
    request.url = base() + path;
    return client_->fetch(request, std::stop_token{});
  }

  std::unique_ptr<HttpClient> client_ = std::make_unique<WinHttpClient>();

  static inline TrustedAuthority* authority_ = nullptr;
  static inline TrustedAuthority* other_authority_ = nullptr;
  static inline int port_ = 0;
  static inline int other_port_ = 0;
  static inline int untrusted_port_ = 0;
};

// The first loop uses well-formed addresses with another scheme, aimed at a real listener, so an
// attempt to connect would be noticed. The second covers input without a usable scheme: an empty
// string, a leading blank, a bare host.
TEST_F(WinHttpClientTest, RefusesPlainHttpBeforeAnythingIsSent) {
  SilentListener listener;
  for (const std::string scheme : {"http", "HTTP", "ftp"}) {
    HttpRequest request;
    request.url = scheme + "://127.0.0.1:" + std::to_string(listener.port()) + "/secret";
    const auto response = client_->fetch(request, std::stop_token{});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "Only HTTPS addresses can be requested: " + request.url);
  }
  EXPECT_FALSE(listener.was_contacted());

  for (const std::string url : {"file:///C:/windows/win.ini", "", " https://127.0.0.1/", "127.0.0.1"}) {
    HttpRequest request;
    request.url = url;
    const auto response = client_->fetch(request, std::stop_token{});
    ASSERT_FALSE(response.ok()) << url;
    EXPECT_EQ(response.error(), "Only HTTPS addresses can be requested: " + url);
  }
}

TEST_F(WinHttpClientTest, GetReportsStatusTextHeadersBodyAndUrl) {
  const auto response = get("/final");
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->status_text, "OK");
  EXPECT_EQ(response->url, base() + "/final");
  EXPECT_EQ(header(*response, "X-Final"), "yes");
  EXPECT_EQ(header(*response, "Content-Type"), "text/plain");
  EXPECT_EQ(response->body, "final body");

  // Schemes are case-insensitive: the check that refuses "HTTP" above must still let "HTTPS"
  // through.
  HttpRequest upper;
  upper.url = "HTTPS://localhost:" + std::to_string(port_) + "/final";
  const auto again = client_->fetch(upper, std::stop_token{});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->body, "final body");
}

TEST_F(WinHttpClientTest, FollowsRedirectAndReportsTheFinalResponseOnly) {
  const auto response = get("/redirect");
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->status_text, "OK");
  EXPECT_EQ(response->url, base() + "/final");
  EXPECT_EQ(header(*response, "X-Final"), "yes");
  // X-Hop and Location must be absent: a Location header belongs to the redirect answer, so
  // finding one here would mean that headers of an earlier hop were mixed into the final response.
  EXPECT_EQ(header(*response, "X-Hop"), std::nullopt);
  EXPECT_EQ(header(*response, "Location"), std::nullopt);
  EXPECT_EQ(response->body, "final body");
}

TEST_F(WinHttpClientTest, RelativeRedirectTargetsResolveAgainstTheAddress) {
  // Each case pairs a Location value with the path it must lead to. The path is checked in the
  // reported URL and in the echoed body, so a client that reports one address and requests another
  // fails.
  for (const auto& c : http_cases::relative_redirects("localhost:" + std::to_string(port_))) {
    const auto response = get(http_cases::redirect_to(c.location));
    ASSERT_TRUE(response.ok()) << c.location << ": " << response.error();
    EXPECT_EQ(response->url, base() + c.final_path) << c.location;
    EXPECT_NE(response->body.find("path: " + c.final_path + "\n"), std::string::npos) << c.location;
  }
}

TEST_F(WinHttpClientTest, MethodHeadersAndBodyReachTheServer) {
  HttpRequest request;
  request.method = "PUT";
  request.url = base() + "/echo?q=1";
  request.headers = {
      {"X-Test", "hello world"}, {"X-Empty", ""}, {"Content-Type", "application/json"}, {"Host", "evil.example"}};
  // The explicit length keeps the NUL byte: 7 bytes of JSON, then 00 and ff, make 9. Built from
  // the literal alone, the string would end after 7. The echoed Content-Length of 9 and the hex
  // dump both depend on this.
  request.body = std::string("{\"a\":1}\0\xff", 9);
  const auto response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(header(*response, "X-Echo"), "yes");
  const std::string& echo = response->body;
  EXPECT_NE(echo.find("method: PUT\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("path: /echo?q=1\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("header: X-Test: hello world\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("header: X-Empty: \n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("header: Content-Type: application/json\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("header: Content-Length: 9\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("body-hex: 7b2261223a317d00ff\n"), std::string::npos) << echo;
  // The caller's Host header must not reach the server; Host has to follow from the URL.
  EXPECT_EQ(echo.find("evil.example"), std::string::npos) << echo;
  EXPECT_NE(echo.find("header: User-Agent: Zenlark/"), std::string::npos) << echo;
}

TEST_F(WinHttpClientTest, OtherMethods) {
  // One request object is reused throughout, so whatever a step does not set carries over from the
  // step before, the body included.
  HttpRequest request;
  request.url = base() + "/echo";

  request.method = "post";  // standard names are normalised as fetch() does
  request.body = "x=1";
  auto response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_NE(response->body.find("method: POST\n"), std::string::npos) << response->body;
  EXPECT_NE(response->body.find("body-hex: 783d31\n"), std::string::npos) << response->body;

  request.method = "POST";
  // `body` is optional, and reset() means none at all. A POST without a body must still announce a
  // length of 0.
  request.body.reset();
  response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_NE(response->body.find("method: POST\n"), std::string::npos) << response->body;
  EXPECT_NE(response->body.find("header: Content-Length: 0\n"), std::string::npos) << response->body;

  request.method = "DELETE";
  response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_NE(response->body.find("method: DELETE\n"), std::string::npos) << response->body;

  request.method = "PATCH";
  request.body = "p";
  response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_NE(response->body.find("method: PATCH\n"), std::string::npos) << response->body;

  // The answer to HEAD carries headers but no body, so the client must finish without waiting for
  // one and still report the headers.
  request.method = "HEAD";
  request.body.reset();
  response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(header(*response, "X-Echo"), "yes");
}

TEST_F(WinHttpClientTest, PostRedirectedBy302BecomesGetWithoutBody) {
  HttpRequest request;
  request.method = "POST";
  // The target is percent-encoded inside the query: u=%2Fecho stands for /echo.
  request.url = base() + "/to?u=%2Fecho";
  request.body = "secret=1";
  const auto response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_NE(response->body.find("method: GET\n"), std::string::npos) << response->body;
  // The newline directly after the blank shows that the echoed body is empty; the POST body must
  // not travel on with the GET.
  EXPECT_NE(response->body.find("body-hex: \n"), std::string::npos) << response->body;
}

// Scheme and host stay the same and only the port differs, which is enough to make another origin.
// Authorization and Cookie must then be dropped, while an ordinary header such as X-Kept is still
// passed on.
TEST_F(WinHttpClientTest, CredentialsAreNotCarriedToAnotherOrigin) {
  HttpRequest request;
  request.url = base() + "/to?u=https%3A%2F%2Flocalhost%3A" + std::to_string(other_port_) + "%2Fecho";
  request.headers = {{"Authorization", "Bearer k"}, {"Cookie", "c=1"}, {"X-Kept", "yes"}};
  const auto response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->url, "https://localhost:" + std::to_string(other_port_) + "/echo");
  EXPECT_EQ(response->body.find("Bearer k"), std::string::npos) << response->body;
  EXPECT_EQ(response->body.find("c=1"), std::string::npos) << response->body;
  EXPECT_NE(response->body.find("header: X-Kept: yes\n"), std::string::npos) << response->body;

  // Within one origin they stay.
  request.url = base() + "/to?u=%2Fecho";
  // The headers are the ones set above, so only the redirect target differs between the two
  // requests.
  const auto same = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_NE(same->body.find("header: Authorization: Bearer k\n"), std::string::npos) << same->body;
  EXPECT_NE(same->body.find("header: Cookie: c=1\n"), std::string::npos) << same->body;
}

TEST_F(WinHttpClientTest, InvalidRequestsAreRefusedWithASentence) {
  // The URL is valid in each case, so a refusal can only come from the method, body or headers.
  // The whole sentence is compared, so changing the client's wording means changing the shared
  // cases too.
  for (const auto& c : http_cases::invalid_requests()) {
    HttpRequest request;
    request.url = base() + "/echo";
    request.method = c.method;
    request.body = c.body;
    request.headers = c.headers;
    const auto response = client_->fetch(request, std::stop_token{});
    ASSERT_FALSE(response.ok()) << c.error;
    EXPECT_EQ(response.error(), c.error);
  }
}

TEST_F(WinHttpClientTest, StatusTextIsTheReasonPhraseOfTheFinalResponse) {
  auto response = get("/reason");
  ASSERT_TRUE(response.ok()) << response.error();
  // A status with a made-up phrase shows that the text comes from the response and not from a
  // table of standard phrases.
  EXPECT_EQ(response->status, 299);
  EXPECT_EQ(response->status_text, "Custom Reason Here");

  response = get("/missing");
  // An HTTP error status is still a successful fetch: ok() is false only when no response can be
  // delivered.
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->status_text, "Not Found");
  EXPECT_EQ(response->body, "not found");
}

// An encoding is asked for only where WinHTTP decodes it (Windows 8.1 and later; not
// Wine 8): the page never gets a body it did not ask to be encoded.
TEST_F(WinHttpClientTest, CompressedBodiesAreDecodedWhereAskedFor) {
  // The echo shows which request headers the client really sent, and that decides which of the two
  // behaviours below is expected.
  const auto echo = get("/echo");
  ASSERT_TRUE(echo.ok()) << echo.error();
  const bool announced = echo->body.find("header: Accept-Encoding: ") != std::string::npos;
  const auto response = get("/gzip");
  ASSERT_TRUE(response.ok()) << response.error();
  if (announced) {
    EXPECT_NE(echo->body.find("gzip"), std::string::npos) << echo->body;
    EXPECT_EQ(response->body, "compressed body");
  } else {
    // The test server encodes unasked; what arrives is passed on untouched, as announced.
    EXPECT_EQ(header(*response, "Content-Encoding"), "gzip");
    // These two bytes open gzip data, so the body arrived still compressed, in line with its
    // Content-Encoding header.
    EXPECT_EQ(response->body.substr(0, 2), "\x1f\x8b");
  }
}

// Stopped at different points of the exchange (connecting, the TLS handshake, waiting for
// the answer), several times: the stop races the request's own thread, and a race lost
// once must show. The request runs on a thread of its own that the test does not wait for
// past a deadline, so a request that never returns fails the test instead of hanging it.
TEST_F(WinHttpClientTest, StopWhileWaitingCancelsPromptly) {
  // Shared by the test and the detached thread. `mutex` guards `result` and `finished`; a filled
  // `result` is the signal that fetch has returned.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Result<HttpResponse>> result;
    std::chrono::steady_clock::time_point finished;
  };
  // Three rounds of ten delays make 30 requests, stopped between 5 ms and one second after their
  // start.
  const std::chrono::milliseconds delays[] = {5ms, 40ms, 150ms, 400ms, 1000ms, 20ms, 80ms, 250ms, 600ms, 10ms};
  for (int round = 0; round < 3; ++round)
    for (const auto delay : delays) {
      SCOPED_TRACE("round " + std::to_string(round) + ", stopped after " + std::to_string(delay.count()) + " ms");
      // Both sides hold a reference: if the assertion on the wait ends the test early, the thread
      // can still store its result in valid memory.
      auto outcome = std::make_shared<Outcome>();
      std::stop_source source;
      // The thread owns its client: it may outlive the test.
      std::thread([outcome, client = std::make_shared<WinHttpClient>(), url = base() + "/slow?s=20",
                   token = source.get_token()] {
        HttpRequest request;
        request.url = url;
        // fetch runs without the lock. If it held the mutex, the test would block on locking it
        // and never reach its deadline.
        auto result = client->fetch(request, token);
        std::lock_guard lock(outcome->mutex);
        outcome->result.emplace(std::move(result));
        outcome->finished = std::chrono::steady_clock::now();
        outcome->changed.notify_all();
      }).detach();
      std::this_thread::sleep_for(delay);
      // Taken before request_stop(), because that call runs registered stop callbacks on this
      // thread and their time must count too.
      const auto stopped = std::chrono::steady_clock::now();
      source.request_stop();
      std::unique_lock lock(outcome->mutex);
      // The predicate also covers a result stored before the wait begins, when the notification
      // has already gone by. The 5 s limit catches a request that hangs; the 500 ms limit below is
      // the actual demand for promptness.
      ASSERT_TRUE(outcome->changed.wait_for(lock, 5s, [&] { return outcome->result.has_value(); }))
          << "the request did not return after its stop";
      ASSERT_FALSE(outcome->result->ok());
      EXPECT_EQ(outcome->result->error(), kRequestCancelled);
      EXPECT_LT(outcome->finished - stopped, 500ms);
    }
}

TEST_F(WinHttpClientTest, StopRequestedBeforeStartSendsNothing) {
  SilentListener listener;
  std::stop_source source;
  // The token is already stopped when fetch receives it, so the client has to check it before
  // connecting and not merely react to a later change.
  source.request_stop();
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/";
  const auto response = client_->fetch(request, source.get_token());
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), kRequestCancelled);
  EXPECT_FALSE(listener.was_contacted());
}

// The first hop is a permitted HTTPS request, so the scheme has to be checked again for the
// redirect target. The error names that target, not the address first asked for.
TEST_F(WinHttpClientTest, RedirectToPlainHttpIsRefused) {
  SilentListener listener;
  const std::string target = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
  const auto response = get("/to?u=" + target);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "Only HTTPS addresses can be requested: " + target);
  EXPECT_FALSE(listener.was_contacted());
}

TEST_F(WinHttpClientTest, EndlessRedirectsFail) {
  const auto response = get("/loop");
  ASSERT_FALSE(response.ok());
  // The message carries only the origin: base() without the path /loop.
  EXPECT_EQ(response.error(), "The request to " + base() + " failed: it was redirected more than 10 times.");
}

TEST_F(WinHttpClientTest, UntrustedCertificateFails) {
  const std::string untrusted = "https://localhost:" + std::to_string(untrusted_port_);
  HttpRequest request;
  request.url = untrusted + "/final?key=secret";
  const auto response = client_->fetch(request, std::stop_token{});
  ASSERT_FALSE(response.ok());
  // rfind with position 0 tests for a prefix. The error may name the origin but not the query,
  // which can hold a key; the check for "secret" below guards that.
  EXPECT_EQ(response.error().rfind("The request to " + untrusted + " failed: ", 0), 0u) << response.error();
  EXPECT_NE(response.error().find("certificate"), std::string::npos) << response.error();
  EXPECT_EQ(response.error().find("secret"), std::string::npos) << response.error();
  EXPECT_EQ(response.error().back(), '.');
}

TEST_F(WinHttpClientTest, UnreachableServerFailsWithASentenceWithoutTheQuery) {
  SilentListener closed;
  const int port = closed.port();
  // Closing first leaves a port that was just free and has no listener, so the connection attempt
  // fails.
  closed.close();
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(port) + "/a?key=secret";
  const auto response = client_->fetch(request, std::stop_token{});
  ASSERT_FALSE(response.ok());
  const std::string prefix = "The request to https://127.0.0.1:" + std::to_string(port) + " failed: ";
  EXPECT_EQ(response.error().rfind(prefix, 0), 0u) << response.error();
  // More than one character must follow the prefix, so a message with nothing but the full stop
  // fails: an actual reason has to be given.
  EXPECT_GT(response.error().size(), prefix.size() + 1);
  EXPECT_EQ(response.error().find("secret"), std::string::npos) << response.error();
  EXPECT_EQ(response.error().back(), '.');
}

// All threads share one client, which must therefore allow fetch calls in parallel. Each request
// has its own query, such as t=2&i=1, so an answer delivered to the wrong request is noticed.
TEST_F(WinHttpClientTest, ConcurrentRequestsFromSeveralThreads) {
  constexpr int kThreads = 6;
  constexpr int kEach = 3;
  // One slot per thread, sized in advance: each thread writes only its own element and the vector
  // never grows, so no lock is needed. The slots are read after the joins.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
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

HttpRequest public_get(const std::string& url) {
  // A free function, not a fixture member, so that the MakeWinHttpClient test, which has no
  // fixture, can use it too.
  HttpRequest request;
  request.url = url;
  request.public_only = true;
  return request;
}

// Three forms of the same loopback address: a literal, a name that must be resolved first, and an
// IPv4 address mapped into IPv6. A check on the text of the host alone would miss some of them.
TEST_F(WinHttpClientTest, PublicOnlyRefusesLocalAddressesBeforeConnecting) {
  SilentListener listener;
  const std::string port = std::to_string(listener.port());
  for (const std::string& url : {"https://127.0.0.1:" + port + "/secret", "https://localhost:" + port + "/secret",
                                 "https://[::ffff:127.0.0.1]:" + port + "/secret"}) {
    const auto response = client_->fetch(public_get(url), std::stop_token{});
    ASSERT_FALSE(response.ok()) << url;
    EXPECT_EQ(response.error(), kLocalAddressRefused) << url;
  }
  EXPECT_FALSE(listener.was_contacted());
}

TEST_F(WinHttpClientTest, PublicOnlyChecksEveryRedirectHop) {
  // The first hop, to the test server on localhost, is let through; the redirect to
  // another loopback address (by address and by a name for it) is not.
  WinHttpClient client({IpAddress{127, 0, 0, 1}, *parse_ip_address("::1")});
  SilentListener listener("127.0.0.2");
  for (const std::string& target : {"https://127.0.0.2:" + std::to_string(listener.port()) + "/secret",
                                    "https://127.2:" + std::to_string(listener.port()) + "/secret"}) {
    const auto response = client.fetch(public_get(base() + "/to?u=" + target), std::stop_token{});
    ASSERT_FALSE(response.ok()) << target;
    EXPECT_EQ(response.error(), kLocalAddressRefused) << target;
  }
  EXPECT_FALSE(listener.was_contacted());

  // A redirect whose hops both stay on allowed addresses must still work, so the list holds for
  // redirects as well as for the first request.
  const auto allowed = client.fetch(public_get(base() + "/redirect"), std::stop_token{});
  ASSERT_TRUE(allowed.ok()) << allowed.error();
  EXPECT_EQ(allowed->body, "final body");
}

// The counterpart of the tests above: without `public_only`, localhost is reached with no allowed
// list.
TEST_F(WinHttpClientTest, RequestsNotMarkedPublicOnlyReachLocalAddresses) {
  HttpRequest request;
  request.url = base() + "/final";
  const auto response = client_->fetch(request, std::stop_token{});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "final body");
}

// Needs no server: on a closed port a refused address gives kLocalAddressRefused, while an allowed
// one gets as far as connecting and fails with another error.
TEST(MakeWinHttpClient, TakesTheLocalAddressesToAllowFromTheEnvironment) {
  SilentListener closed;
  const int port = closed.port();
  closed.close();
  // Builds a new client on each call, so each outcome reflects the environment at that moment.
  const auto outcome = [&] {
    return make_winhttp_client()->fetch(public_get("https://127.0.0.1:" + std::to_string(port) + "/"),
                                        std::stop_token{});
  };
  // SetEnvironmentVariableA does not update the C runtime's own copy, which getenv reads, so the
  // variable is cleared through both. An empty value makes _putenv_s remove it.
  SetEnvironmentVariableA(kAllowLocalFetchVariable, nullptr);
  _putenv_s(kAllowLocalFetchVariable, "");
  EXPECT_EQ(outcome().error(), kLocalAddressRefused);
  // The address in use comes second, after a comma and a blank, so the whole list has to be
  // parsed.
  _putenv_s(kAllowLocalFetchVariable, "::1, 127.0.0.1");
  const auto response = outcome();
  // Cleared before the assertions, since a failing ASSERT leaves the test at once and the setting
  // would reach later tests.
  _putenv_s(kAllowLocalFetchVariable, "");
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error(), kLocalAddressRefused);
}

}  // namespace
}  // namespace tolva::platform
