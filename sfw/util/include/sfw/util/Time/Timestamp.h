#ifndef SFW_UTIL_TIME_TIMESTAMP_H
#define SFW_UTIL_TIME_TIMESTAMP_H

// Millisecond timestamps relative to the start of the system, rounded down
// to a granularity. They are measured on the monotonic clock, so a change of
// the wall clock never makes them jump or run backwards.

#include <Poco/Timestamp.h>

#include <cstdint>

namespace Wexa {

class Timestamp {
public:
    using timestamp_t = int64_t;

    // Sets the reference: the given wall-clock time is taken as the moment
    // that lies that far before the current monotonic time. Call it once at
    // start-up, before timestamps are created.
    static void initSystemTime(Poco::Timestamp startupTime);
    static Timestamp createTimestamp(int64_t interval);
    static Timestamp createTimestamp();

    timestamp_t asMilliseconds() const { return m_timestamp; }
    operator timestamp_t() const { return m_timestamp; }

private:
    Timestamp(timestamp_t timestamp, int64_t interval) : m_timestamp(timestamp), m_interval(interval) {}

    timestamp_t m_timestamp;
    int64_t m_interval;
};

}  // namespace Wexa

#endif
