// The resend rule: Retry-After read as RFC 9110's delay-seconds, the waits doubled and bounded.
#include "participant/resending.h"

#include <algorithm>
#include <charconv>

namespace morvane::participant {

std::optional<std::chrono::seconds> RetryAfterSeconds(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty() || value.size() > 9) return std::nullopt;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size() || seconds < 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

std::optional<std::chrono::milliseconds> WaitBeforeResending(const ResendLimits& limits,
                                                             int sendings,
                                                             std::chrono::milliseconds elapsed,
                                                             std::string_view retryAfter) {
  if (sendings < 1 || sendings >= limits.mostSendings) return std::nullopt;
  // The waits grow whatever the server asks: a database restarting on a busy machine can stay
  // away longer than a few of its one-second Retry-Afters.
  std::chrono::milliseconds wait = limits.firstWait;
  for (int doubled = 1; doubled < sendings && wait < limits.longestWait; ++doubled) wait *= 2;
  if (const std::optional<std::chrono::seconds> asked = RetryAfterSeconds(retryAfter)) {
    wait = std::max<std::chrono::milliseconds>(wait, *asked);
  }
  wait = std::min(wait, limits.longestWait);
  if (elapsed + wait > limits.window) return std::nullopt;
  return wait;
}

}  // namespace morvane::participant
