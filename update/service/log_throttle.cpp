#include "service/log_throttle.h"

#include "ara/log/logging.h"

namespace ara::ucm::service {

namespace {

constexpr std::chrono::seconds period{1};
// Past this many texts, those not seen for a period are forgotten.
constexpr std::size_t kept_texts = 64;

} // namespace

std::optional<std::uint64_t> Log_throttle::admit(const std::string& text, Clock::time_point now)
{
    const std::lock_guard guard(mutex);
    if (texts.size() >= kept_texts) {
        std::erase_if(texts, [&](const auto& entry) { return now - entry.second.written >= period; });
    }
    const auto known = texts.find(text);
    if (known == texts.end()) {
        // Written at once; followed only while the table has room.
        if (texts.size() < kept_texts) {
            texts.emplace(text, Seen{now, 0});
        }
        return 0;
    }
    const auto found = known;
    Seen& seen = found->second;
    if (now - seen.written < period) {
        ++seen.held;
        return std::nullopt;
    }
    const std::uint64_t held = seen.held;
    seen = Seen{now, 0};
    return held;
}

void log_failure(Log_throttle& throttle, const std::string& text)
{
    const auto held = throttle.admit(text);
    if (!held) {
        return;
    }
    if (*held == 0) {
        ara::log::LogError() << text;
    } else {
        ara::log::LogError() << text << " (and " << *held << " more of these held back)";
    }
}

} // namespace ara::ucm::service
