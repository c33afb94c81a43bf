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
    m_running.insert(std::this_thread::get_id());
    return true;
}

void CallbackAnchor::leave()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Its own entry; one ended on another thread than it began on
        // still counts one down.
        auto it = m_running.find(std::this_thread::get_id());
        if (it == m_running.end()) {
            it = m_running.begin();
        }
        if (it != m_running.end()) {
            m_running.erase(it);
        }
    }
    m_left.notify_all();
}

bool CallbackAnchor::close()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    // A target destroyed from inside its own calls cannot wait for them:
    // only other threads' calls are waited for.
    const std::thread::id self = std::this_thread::get_id();
    const auto othersLeft = [&] { return m_running.size() == m_running.count(self); };
    if (m_left.wait_for(lock, closeWait, othersLeft)) {
        return true;
    }
    // The target's members must outlive the call that runs inside it: past
    // the bound the wait goes on, said once in the log. It ends when that
    // call returns; nothing of the closing thread is left for it to wait for.
    SFW_CLIENT_WARNING("CallbackAnchor::close: a message still runs after " << closeWait.count()
                                                                           << " ms; waiting for it");
    m_left.wait(lock, othersLeft);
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
