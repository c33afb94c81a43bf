#include "sfw/util/Time/Timestamp.h"

#include <Poco/Clock.h>

#include <atomic>

namespace Wexa {

namespace {

// The reference as a monotonic clock value in microseconds; it holds the
// moment the library was loaded until initSystemTime replaces it.
std::atomic<Poco::Clock::ClockVal> g_reference{Poco::Clock().microseconds()};

}  // namespace

void Timestamp::initSystemTime(Poco::Timestamp startupTime)
{
    const Poco::Timestamp::TimeDiff ago = Poco::Timestamp() - startupTime;
    g_reference.store(Poco::Clock().microseconds() - ago);
}

Timestamp Timestamp::createTimestamp(int64_t interval)
{
    const int64_t elapsedUs = Poco::Clock().microseconds() - g_reference.load();
    const int64_t ms = elapsedUs / 1000;
    const int64_t rounded = interval == 0 ? 0 : (ms / interval) * interval;
    return Timestamp(rounded, interval);
}

Timestamp Timestamp::createTimestamp()
{
    return createTimestamp(10);
}

}  // namespace Wexa
