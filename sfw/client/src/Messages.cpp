#include "sfw/client/MessageSyncInterface.h"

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
    return m_left.wait_for(lock, closeWait, [this] { return m_running == 0; });
}

namespace {

// Runs `call` while the anchor admits it.
template <typename Call>
void runAnchored(const CallbackAnchorPtr& anchor, const char* what, Call&& call)
{
    if (!anchor || !anchor->enter()) {
        SFW_CLIENT_DEBUG(what << ": handler already gone, message dropped");
        return;
    }
    struct Leave {
        CallbackAnchor& anchor;
        ~Leave() { anchor.leave(); }
    } leave{*anchor};
    call();
}

} // namespace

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
