// zenlark_fake_upstreams: the provider fakes as a process for end-to-end runs.
// Prints its base URL (Anthropic's; Groq's is + "/openai/v1", Supadata's + "/v1")
// once it listens, then serves until SIGTERM or SIGINT. Keys: --anthropic-key,
// --groq-key, --supadata-key; --video ID=TEXT adds a transcript.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "fakes/upstream_fakes.h"

int main(int argc, char** argv) {
  tolva::server::testing::FakeKeys keys;
  std::vector<std::pair<std::string, std::string>> videos;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--anthropic-key") {
      keys.anthropic = value;
    } else if (flag == "--groq-key") {
      keys.groq = value;
    } else if (flag == "--supadata-key") {
      keys.supadata = value;
    } else if (flag == "--video" && value.find('=') != std::string::npos) {
      videos.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    } else {
      std::fprintf(stderr, "Unknown option %s.\n", flag.c_str());
      return 2;
    }
  }
  // Blocked before any thread starts, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  tolva::server::testing::FakeUpstreams fakes(keys);
  for (auto& [id, text] : videos) fakes.add_video(id, text);
  std::printf("%s\n", fakes.base_url().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
