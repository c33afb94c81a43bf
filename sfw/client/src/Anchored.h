#pragma once

// Runs a message's call while its handler's anchor admits it: a message
// processed after its handler went does nothing.

#include "sfw/client/MessageSyncInterface.h"

#include "ClientLog.h"

#include <functional>
#include <string>

namespace Wexa::Client {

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

// The flush of one paced subscription: `call(true)` when processed,
// `call(false)` when the queue dropped it unprocessed (so that the
// subscription does not wait for it for ever).
class PacedDataMessage : public Wexa::Util::DataMessageBase {
public:
    PacedDataMessage(CallbackAnchorPtr anchor, std::function<void(bool)> call)
        : m_anchor(std::move(anchor)), m_call(std::move(call))
    {
    }
    void processData() override
    {
        m_processed = true;
        runAnchored(m_anchor, "PacedDataMessage", [this] { m_call(true); });
    }
    void destroyData() override
    {
        if (!m_processed) {
            runAnchored(m_anchor, "PacedDataMessage", [this] { m_call(false); });
        }
    }

protected:
    ~PacedDataMessage() override = default;

private:
    CallbackAnchorPtr m_anchor;
    std::function<void(bool)> m_call;
    bool m_processed = false;
};

} // namespace Wexa::Client
