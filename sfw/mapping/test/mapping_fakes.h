#pragma once

// A mapping service manager that holds only an id mapper, the mapper (a
// table of object id and item index to row id), and a container that hands
// the manager out: what the handler bases ask of the rest of a mapping
// service.

#include "Wexa/Mapping/IDbObjectIdMapper.h"
#include "Wexa/Mapping/IMappingServiceManager.h"
#include "sfw/mapping/IMappingServiceManagerContainer.h"

#include <map>
#include <utility>

namespace sfw_mapping_fakes {

class TableMapper : public Wexa::Mapping::IDbObjectIdMapper {
public:
    using Key = std::pair<Wexa::Mapping::Int32, Wexa::Mapping::ServiceArrayIndexType_t>;

    bool getObjIdItemByXObjId(Wexa::Mapping::XObjectId xObjId, Wexa::Mapping::Int32& objId,
                              Wexa::Mapping::ServiceArrayIndexType_t& index) const override
    {
        for (const auto& entry : rows) {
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
        const auto it = rows.find(Key(objId, index));
        if (it == rows.end()) {
            return false;
        }
        xObjId = it->second;
        return true;
    }
    void addXObjId(Wexa::Mapping::Int32 objId, Wexa::Mapping::XObjectId xObjId,
                   Wexa::Mapping::ServiceArrayIndexType_t index) override
    {
        rows[Key(objId, index)] = xObjId;
    }
    void delXObjId(Wexa::Mapping::XObjectId) override {}

    std::map<Key, Wexa::Mapping::XObjectId> rows;
};

class MapperOnlyManager : public Wexa::Mapping::IMappingServiceManager {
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
    Wexa::Mapping::IDbObjectIdMapper* getDBObjIdMapper() override { return &mapper; }
    Wexa::Mapping::IWexaServiceGeneral* getWexaServiceGeneral() override { return nullptr; }
    void addInputTriggerToCache(int, const Wexa::Mapping::InputTriggerId&) override {}
    bool getInputTriggerFromCache(int, Wexa::Mapping::InputTriggerId&) override { return false; }

    TableMapper mapper;
};

class Container : public Wexa::Mapping::IMappingServiceManagerContainer {
public:
    explicit Container(Poco::SharedPtr<Wexa::Mapping::IMappingServiceManager> manager) : m_manager(manager) {}
    Poco::SharedPtr<Wexa::Mapping::IMappingServiceManager> getMappingServiceManager() const override
    {
        return m_manager;
    }

private:
    Poco::SharedPtr<Wexa::Mapping::IMappingServiceManager> m_manager;
};

} // namespace sfw_mapping_fakes
