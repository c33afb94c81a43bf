#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"

#include "HandlerLog.h"

#include "OEMDispatcher.h"
#include "sfw/mapping/MappingServiceDataHandler.h"
#include "sfw/util/ApplicationServices.h"

namespace Wexa {
namespace Mapping {
namespace DataHandler {

namespace {

const Trivan_Message_t lsgMessages[] = {Trivan_Message_ZRB_LSGEVENT_IND, Trivan_Message_ZRB_Indication,
                                        Trivan_Message_ZRB_Result, Trivan_Message_ZRB_Error};

} // namespace

LsgInputDataHandlerBase::LsgInputDataHandlerBase(IMappingServiceManagerContainer* container,
                                                 MappingServiceDataHandler* mappingServiceDataHandler)
    : MappingServiceManagerAccess(container), m_mappingServiceDataHandler(mappingServiceDataHandler)
{
    if (m_mappingServiceDataHandler == nullptr) {
        SFW_MAP_FATAL("CarDataHandler is not set properly!");
    }
}

LsgInputDataHandlerBase::~LsgInputDataHandlerBase() = default;

void LsgInputDataHandlerBase::registerAtIPC(Trivan_Message_t message)
{
    Trivan_MessageParam_t param{};
    param.Register.msgId = message;
    param.Register.filter = getLsgId();
    m_mappingServiceDataHandler->registerAtIPC(param);
}

void LsgInputDataHandlerBase::unregisterAtIPC(Trivan_Message_t message)
{
    Trivan_MessageParam_t param{};
    param.Register.msgId = message;
    param.Register.filter = getLsgId();
    m_mappingServiceDataHandler->unregisterAtIPC(param);
}

void LsgInputDataHandlerBase::startUp()
{
    for (Trivan_Message_t message : lsgMessages) {
        registerAtIPC(message);
    }
    m_mappingServiceDataHandler->sendLsgStartMessage(getLsgId());
}

void LsgInputDataHandlerBase::shutDown()
{
    // Without the host the IPC is gone with it: nothing to withdraw.
    if (ApplicationServices::getService<OEMInterface::OEMDispatcher>().isNull()) {
        return;
    }
    for (Trivan_Message_t message : lsgMessages) {
        unregisterAtIPC(message);
    }
}

bool LsgInputDataHandlerBase::inputData(uint8_t fctId, ZrbIndication_et indication,
                                        Wexa::Zrb::Tools::cByteStream& stream)
{
    uint8_t streamError = 0;
    return inputData_Generated(fctId, indication, stream, streamError);
}

void LsgInputDataHandlerBase::refreshMappings(uint8_t fctId) { refreshMappings_Generated(fctId); }

Wexa::Zrb::IZrbEntity::Ptr LsgInputDataHandlerBase::getEntity(uint8_t fctId)
{
    const auto it = zrbCache.find(fctId);
    return it != zrbCache.end() ? it->second : Wexa::Zrb::IZrbEntity::Ptr();
}

Wexa::Zrb::ASGArrayListData::Ptr LsgInputDataHandlerBase::getArrayCache(uint8_t fctId)
{
    const auto it = zrbArrayCache.find(fctId);
    return it != zrbArrayCache.end() ? it->second : Wexa::Zrb::ASGArrayListData::Ptr();
}

Wexa::Zrb::ASGArrayListData::Ptr LsgInputDataHandlerBase::arrayCacheOf(uint8_t fctId)
{
    Wexa::Zrb::ASGArrayListData::Ptr cache = getArrayCache(fctId);
    if (cache.isNull()) {
        throw Poco::NullPointerException("no array cache for function", std::to_string(fctId));
    }
    return cache;
}

Wexa::Zrb::IZrbEntity::Ptr LsgInputDataHandlerBase::getArrayEntity(uint8_t fctId, ArrayMappingIdType_t arrayMappingId,
                                                                   ArrayIndexType_t itemIndex, bool isConsecutiveArray)
{
    Array::ITechnologyIndexConverter<unsigned int>::Ptr converter = getIndexConverter(fctId, arrayMappingId);
    Wexa::Zrb::ASGArrayListData::Ptr cache = getArrayCache(fctId);
    unsigned int zrbIndex = 0;
    if (cache.isNull() || converter.isNull() || !converter->getTechIndex(itemIndex, zrbIndex)) {
        return Wexa::Zrb::IZrbEntity::Ptr();
    }
    const int listIndex = isConsecutiveArray ? static_cast<int>(zrbIndex) : cache->indexOf(static_cast<int>(zrbIndex));
    return cache->get(listIndex);
}

void LsgInputDataHandlerBase::handleCacheValidEvent(bool cacheIsValid)
{
    if (cacheIsValid) {
        requestInitialZRBStates();
        return;
    }
    prepareDeleteCache();
    for (auto& entry : zrbArrayCache) {
        if (!entry.second.isNull()) {
            entry.second->clearAll();
        }
    }
    zrbCache.clear();
}

void LsgInputDataHandlerBase::addArrayCacheFunction(uint8_t fctId)
{
    zrbArrayCache.emplace(fctId, Wexa::Zrb::ASGArrayListData::Ptr(new Wexa::Zrb::ASGArrayListData));
}

void LsgInputDataHandlerBase::clearArrayCache(uint8_t fctId) { arrayCacheOf(fctId)->clearAll(); }

void LsgInputDataHandlerBase::addElementToArrayCache(uint8_t fctId, const Wexa::Zrb::ZRBArrayElement::Ptr& element)
{
    arrayCacheOf(fctId)->add(element);
}

void LsgInputDataHandlerBase::replaceElementInArrayCache(uint8_t fctId, const Wexa::Zrb::ZRBArrayElement::Ptr& element)
{
    arrayCacheOf(fctId)->replace(element);
}

void LsgInputDataHandlerBase::deleteElementInArrayCache(uint8_t fctId, int32_t zrbPos)
{
    arrayCacheOf(fctId)->deleteElementPos(zrbPos);
}

void LsgInputDataHandlerBase::requestZrbStatus(uint8_t fctId)
{
    m_mappingServiceDataHandler->sendZRBRequest(0, getLsgId(), fctId, ZrbReq_DataGet, ZrbDataType_Void, 0, nullptr);
}

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa
