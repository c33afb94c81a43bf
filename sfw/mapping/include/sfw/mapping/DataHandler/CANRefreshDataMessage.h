#ifndef SFW_MAPPING_DATAHANDLER_CANREFRESHDATAMESSAGE_H
#define SFW_MAPPING_DATAHANDLER_CANREFRESHDATAMESSAGE_H

// Carries a refresh tick of a CAN handler's frequency reducer onto the
// worker, where it runs the handler's refreshMappings().

#include "sfw/util/Message/DataMessageBase.h"

namespace Wexa {
namespace Mapping {

namespace DataHandler {
class CANDataHandlerBase;
}

namespace CAN {

class CANRefreshDataMessage : public Wexa::Util::DataMessageBase {
public:
    explicit CANRefreshDataMessage(DataHandler::CANDataHandlerBase* handler) : m_handler(handler) {}
    void processData() override;

private:
    DataHandler::CANDataHandlerBase* m_handler; // not owned
};

} // namespace CAN
} // namespace Mapping
} // namespace Wexa

#endif
