#include "sfw/client/MessageSyncInterface.h"

#include "Anchored.h"
#include "ClientLog.h"

namespace Wexa::Client {

bool CallbackAnchor::enter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) {
        return false;
    }
    ++m_running;
    m_runningThread = std::this_thread::get_id();
    return true;
}

void CallbackAnchor::leave()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_running;
    }
    m_left.notify_all();
}

bool CallbackAnchor::close()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    // A target destroyed from inside its own callback cannot wait for itself.
    if (m_running == 1 && m_runningThread == std::this_thread::get_id()) {
        return true;
    }
    if (m_left.wait_for(lock, closeWait, [this] { return m_running == 0; })) {
        return true;
    }
    // The target's members must outlive the call that runs inside it: past
    // the bound the wait goes on, said once in the log.
    SFW_CLIENT_WARNING("CallbackAnchor::close: a message still runs after " << closeWait.count()
                                                                           << " ms; waiting for it");
    m_left.wait(lock, [this] { return m_running == 0; });
    return false;
}


void WebSocketOpenedMessage::processData()
{
    runAnchored(m_anchor, "WebSocketOpenedMessage", [this] { m_handler->WebSocketOpenedHandlerSync(); });
}

void WebSocketDataAvailableMessage::processData()
{
    runAnchored(m_anchor, "WebSocketDataAvailableMessage",
                [this] { m_handler->WebSocketDataAvailableHandlerSync(m_data); });
}

void WebSocketClosedMessage::processData()
{
    runAnchored(m_anchor, "WebSocketClosedMessage", [this] { m_handler->WebSocketClosedHandlerSync(m_value); });
}

} // namespace Wexa::Client
