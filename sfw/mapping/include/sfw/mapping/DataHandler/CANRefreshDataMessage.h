#ifndef SFW_MAPPING_DATAHANDLER_CANREFRESHDATAMESSAGE_H
#define SFW_MAPPING_DATAHANDLER_CANREFRESHDATAMESSAGE_H

// Carries a refresh tick of a CAN handler's frequency reducer onto the
// worker, where it runs the handler's refreshMappings(). The worker may be
// another service's and the refresh may wait there longer than the handler
// lives: it reaches the handler only through the handler's anchor, which
// the handler clears before it goes.

#include "sfw/util/Message/DataMessageBase.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Wexa {
namespace Mapping {

namespace DataHandler {
class CANDataHandlerBase;
}

namespace CAN {

// The handler as a refresh queued elsewhere sees it: null once the handler
// is going; held while a refresh runs, so the handler's end waits for it.
// `queued` is set while a refresh waits in a queue: ticks meanwhile queue
// no other, so a worker that is held up finds one refresh waiting, not one
// per tick.
struct CANRefreshAnchor {
    std::recursive_mutex mutex; // a refresh may end its own handler
    DataHandler::CANDataHandlerBase* handler = nullptr;
    std::atomic<bool> queued{false};
};

// Made only by a tick that set the anchor's `queued`; cleared when the
// refresh starts, or when it goes without having run (refused, dropped).
class CANRefreshDataMessage : public Wexa::Util::DataMessageBase {
public:
    explicit CANRefreshDataMessage(std::shared_ptr<CANRefreshAnchor> anchor) : m_anchor(std::move(anchor)) {}
    void processData() override;

protected:
    ~CANRefreshDataMessage() override;

private:
    std::shared_ptr<CANRefreshAnchor> m_anchor;
    bool m_started = false;
};

} // namespace CAN
} // namespace Mapping
} // namespace Wexa

#endif
