#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"

#include "HandlerLog.h"

#include "sfw/mapping/IPCMessageHandleGenerator.h"
#include "sfw/mapping/MappingServiceDataHandler.h"

#include <vector>

namespace Wexa {
namespace Mapping {
namespace DataHandler {

LsgOutputDataHandlerBase::LsgOutputDataHandlerBase(IMappingServiceManagerContainer* container,
                                                   MappingServiceDataHandler* mappingServiceDataHandler)
    : MappingServiceManagerAccess(container), m_mappingServiceDataHandler(mappingServiceDataHandler)
{
    if (m_mappingServiceDataHandler == nullptr) {
        SFW_MAP_FATAL("MappingServiceDataHandler is not set properly!");
    }
}

LsgOutputDataHandlerBase::~LsgOutputDataHandlerBase() = default;

void LsgOutputDataHandlerBase::outputArray(uint8_t fctId, ZrbRequest_et request, ZrbDataType_t type,
                                           Wexa::Zrb::IZrbEntity::Ptr entity)
{
    outputData(IPCMessageHandleGenerator::nextValue(), fctId, request, type, entity);
}

void LsgOutputDataHandlerBase::outputData(uint16_t handle, uint8_t fctId, ZrbRequest_et request, ZrbDataType_t type,
                                          Wexa::Zrb::IZrbEntity::Ptr entity)
{
    if (entity.isNull()) {
        m_mappingServiceDataHandler->sendZRBRequest(handle, getLsgId(), fctId, request, type, 0, nullptr);
        return;
    }
    std::vector<uint8_t> buffer(entity->getBufferLength(), 0);
    Wexa::Zrb::Tools::cByteStream stream(buffer.empty() ? nullptr : buffer.data(),
                                         static_cast<uint32_t>(buffer.size()));
    if (entity->serializeToStream(stream) != 0) {
        SFW_MAP_ERROR("Unable to serialize ZRB entity for LSG " << static_cast<unsigned>(getLsgId()) << ", FCT "
                                                                << static_cast<unsigned>(fctId));
        return;
    }
    m_mappingServiceDataHandler->sendZRBRequest(handle, getLsgId(), fctId, request, type, stream.getPosition(),
                                                buffer.empty() ? nullptr : buffer.data());
}

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa
