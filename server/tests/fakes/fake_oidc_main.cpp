// zenlark_fake_oidc PORT CLIENT_ID EMAIL [NAME [CLIENT_SECRET]]: the test OpenID provider
// as a process, for end-to-end tests. Prints its issuer URL on a line of its own once it
// accepts connections, and runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "fakes/oidc_provider.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fputs("Usage: zenlark_fake_oidc PORT CLIENT_ID EMAIL [NAME [CLIENT_SECRET]]\n", stderr);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocked before any thread starts, so only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    tolva::server::testing::FakeOidcOptions options;
    const unsigned long port = std::stoul(argv[1]);
    if (port > 65535) throw std::out_of_range("port");
    options.port = static_cast<std::uint16_t>(port);
    options.client_id = argv[2];
    options.email = argv[3];
    options.name = argc > 4 ? argv[4] : "";
    options.client_secret = argc > 5 ? argv[5] : "";
    tolva::server::testing::FakeOidcProvider provider(options);
    std::printf("%s\n", provider.issuer().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zenlark_fake_oidc: %s\n", error.what());
    return 1;
  }
  return 0;
}
