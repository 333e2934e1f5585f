/*
 * Builds the English sentence shown to a user whose request hit a quota, naming what ran out and
 * when to try again.
 */
#include "quota/wording.h"

#include <fmt/format.h>

namespace tolva::server::quota {
namespace {

// Each phrase has to read well after "limit for". Both cache kinds share the wording of ai_tokens.
std::string_view what(store::QuotaKind kind) {
  switch (kind) {
    case store::QuotaKind::ai_requests:
      return "answers";
    case store::QuotaKind::ai_tokens:
      return "AI usage";
    case store::QuotaKind::transcription_seconds:
      return "voice transcription";
    case store::QuotaKind::transcripts:
      return "video transcripts";
    case store::QuotaKind::ai_cache_write_tokens:
    case store::QuotaKind::ai_cache_read_tokens:
      return "AI usage";
    case store::QuotaKind::ai_web_searches:
      return "web searches";
  }
  return "requests";
}

}  // namespace

std::string refusal_sentence(const store::QuotaRefusal& refusal) {
  if (refusal.window == store::Window::day) {
    return fmt::format("You've reached today's limit for {}. It resets at 00:00 UTC.", what(refusal.kind));
  }
  // Raised to at least 1, as in the retry-after header, so the two agree: 0 reads "1 second", 30
  // reads "30 seconds".
  const auto seconds = std::max<store::Seconds>(1, refusal.retry_after);
  return fmt::format("You've reached this minute's limit for {}. Try again in {} second{}.", what(refusal.kind),
                     seconds, seconds == 1 ? "" : "s");
}

}  // namespace tolva::server::quota
