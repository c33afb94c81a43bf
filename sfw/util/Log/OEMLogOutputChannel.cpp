#include "Log/OEMLogOutputChannel.h"

#include "OEMDispatcher.h"
#include "sfw/util/ApplicationServices.h"

namespace {

// Re-entry is counted per thread: a message that arrives while this thread
// is already delivering one is dropped, but other threads are never held up
// or silenced by it.
thread_local int reentryProtection = 0;

struct ReentryGuard {
    ReentryGuard() { ++reentryProtection; }
    ~ReentryGuard() { --reentryProtection; }
};

}  // namespace

bool OEMLogOutputChannel::hostLevelOf(int priority, WeXa_LOG_Levels_t& level)
{
    switch (priority) {
    case Poco::Message::PRIO_FATAL:
    case Poco::Message::PRIO_CRITICAL: level = WeXa_Log_Level_Fatal; return true;
    case Poco::Message::PRIO_ERROR: level = WeXa_Log_Level_Error; return true;
    case Poco::Message::PRIO_WARNING: level = WeXa_Log_Level_Warning; return true;
    case Poco::Message::PRIO_NOTICE: level = WeXa_Log_Level_Normal; return true;
    case Poco::Message::PRIO_INFORMATION: level = WeXa_Log_Level_Info; return true;
    case Poco::Message::PRIO_DEBUG: level = WeXa_Log_Level_Debug; return true;
    case Poco::Message::PRIO_TRACE: level = WeXa_Log_Level_Trace; return true;
    default: return false;
    }
}

void OEMLogOutputChannel::log(const Poco::Message& msg)
{
    if (reentryProtection > 0) {
        return;
    }
    ReentryGuard guard;
    try {
        Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher =
            ApplicationServices::getService<OEMInterface::OEMDispatcher>();
        WeXa_LOG_Levels_t level = WeXa_Log_Level_All;
        if (dispatcher.isNull() || !hostLevelOf(msg.getPriority(), level)) {
            return;
        }
        // The text is handed over as data; the dispatcher copies it before
        // it returns and never uses it as a format.
        dispatcher->callLogMessage(level, msg.getText().c_str());
    } catch (...) {
        // A log line must never take the logging thread down.
    }
}
