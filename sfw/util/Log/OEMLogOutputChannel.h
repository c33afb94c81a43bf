#ifndef SFW_UTIL_LOG_OEMLOGOUTPUTCHANNEL_H
#define SFW_UTIL_LOG_OEMLOGOUTPUTCHANNEL_H

// The target at the end of the framework's channel tree: hands every message
// to the host dispatcher's log queue. It never writes to the console; the
// console base is kept only so the channel has the shape callers expect.

#include "OEMInterfaceTypes.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/Message.h>

#include <cstdint>

class OEMLogOutputChannel : public Poco::ColorConsoleChannel {
public:
    OEMLogOutputChannel() = default;

    void log(const Poco::Message& msg) override;

    // The host level of a framework priority; false for one outside 1 to 8.
    static bool hostLevelOf(int priority, WeXa_LOG_Levels_t& level);
};

#endif
