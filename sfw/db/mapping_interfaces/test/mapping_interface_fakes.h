#pragma once

// Stand-ins for the mapping interfaces that the database's and the mapping
// framework's tests share: an id mapper over a map, and a manager that
// hands out no handlers, no reference table and no id mapper (a test
// derives from it and overrides what it offers).

#include "Wexa/Mapping/IDbObjectIdMapper.h"
#include "Wexa/Mapping/IMappingServiceManager.h"

#include <map>
#include <utility>

namespace mapping_interface_fakes {

class MapIdMapper : public Wexa::Mapping::IDbObjectIdMapper {
public:
    using Key = std::pair<Wexa::Mapping::Int32, Wexa::Mapping::ServiceArrayIndexType_t>;

    bool getObjIdItemByXObjId(Wexa::Mapping::XObjectId xObjId, Wexa::Mapping::Int32& objId,
                              Wexa::Mapping::ServiceArrayIndexType_t& index) const override
    {
        for (const auto& entry : ids) {
            if (entry.second == xObjId) {
                objId = entry.first.first;
                index = entry.first.second;
                return true;
            }
        }
        return false;
    }
    bool getXObjIdItemByObjId(Wexa::Mapping::Int32 objId, Wexa::Mapping::ServiceArrayIndexType_t index,
                              Wexa::Mapping::XObjectId& xObjId) const override
    {
        const auto it = ids.find(Key(objId, index));
        if (it == ids.end()) {
            return false;
        }
        xObjId = it->second;
        return true;
    }
    void addXObjId(Wexa::Mapping::Int32 objId, Wexa::Mapping::XObjectId xObjId,
                   Wexa::Mapping::ServiceArrayIndexType_t index) override
    {
        ids[Key(objId, index)] = xObjId;
    }
    void delXObjId(Wexa::Mapping::XObjectId xObjId) override
    {
        for (auto it = ids.begin(); it != ids.end(); ++it) {
            if (it->second == xObjId) {
                ids.erase(it);
                return;
            }
        }
    }

    std::map<Key, Wexa::Mapping::XObjectId> ids;
};

class EmptyManager : public Wexa::Mapping::IMappingServiceManager {
public:
    Wexa::Mapping::DataHandler::CANDataHandlerBase* getCANDataHandler() override { return nullptr; }
    Wexa::Mapping::DataHandler::ContextInputDataHandlerBase* getContextInputDataHandler(int32_t) override
    {
        return nullptr;
    }
    Wexa::Mapping::DataHandler::ContextOutputDataHandlerBase* getContextOutputDataHandler(int32_t) override
    {
        return nullptr;
    }
    Wexa::Mapping::DataHandler::DiagInputDataHandlerBase* getDiagInputDataHandler() override { return nullptr; }
    Wexa::Mapping::DataHandler::LsgInputDataHandlerBase* getLsgInputDataHandler(uint8_t) override { return nullptr; }
    Wexa::Mapping::DataHandler::LsgOutputDataHandlerBase* getLsgOutputDataHandler(uint8_t) override { return nullptr; }
    Wexa::Mapping::DataHandler::ServiceDataHandlerInputBase* getServiceInputDataHandler(int32_t) override
    {
        return nullptr;
    }
    Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBase* getServiceOutputDataHandler(int32_t) override
    {
        return nullptr;
    }
    Wexa::Mapping::DataHandler::SystemEventInputDataHandlerBase* getSystemEventHandler() override { return nullptr; }
    Wexa::Mapping::DataHandler::ZrbLsgEventInputDataHandlerBase* getZrbLsgEventHandler() override { return nullptr; }
    Wexa::Mapping::DataHandler::ZrbFunctionEventInputDataHandlerBase* getZrbFunctionEventHandler() override
    {
        return nullptr;
    }
    Wexa::Mapping::DataHandler::CanEventInputDataHandlerBase* getCanEventHandler() override { return nullptr; }
    Wexa::Mapping::XObjectRefBase* getXObjectReferenceResolver() override { return nullptr; }
    Wexa::Mapping::IDbObjectIdMapper* getDBObjIdMapper() override { return nullptr; }
    Wexa::Mapping::IWexaServiceGeneral* getWexaServiceGeneral() override { return nullptr; }
    void addInputTriggerToCache(int, const Wexa::Mapping::InputTriggerId&) override {}
    bool getInputTriggerFromCache(int, Wexa::Mapping::InputTriggerId&) override { return false; }
};

} // namespace mapping_interface_fakes
