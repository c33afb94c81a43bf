#pragma once

// Failure lines that callers can repeat at will (a request refused again
// and again) are written at most once a second per text: a caller that
// floods costs one line a second, not one per request, and the lines held
// back are counted in the next one of that text. The service cannot tell
// its callers apart, so the texts are counted for all of them together.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ara::ucm::service {

class Log_throttle {
public:
    using Clock = std::chrono::steady_clock;

    // nullopt when a line of this text is to be held back now; otherwise
    // how many were held back since the last one written.
    std::optional<std::uint64_t> admit(const std::string& text, Clock::time_point now = Clock::now());

private:
    struct Seen {
        Clock::time_point written;
        std::uint64_t held = 0;
    };
    // At most 64 texts; those not seen for a second are forgotten first.
    std::map<std::string, Seen> texts;
    std::mutex mutex;
};

// LogError of `text`, through the throttle.
void log_failure(Log_throttle& throttle, const std::string& text);

} // namespace ara::ucm::service
