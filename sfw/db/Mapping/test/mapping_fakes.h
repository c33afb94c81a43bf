#pragma once

// Stand-ins for what the mapping framework hands the database: an id
// mapper over a map, referring attributes, reference records and a manager
// that offers only the reference table and the id mapper.

#include "Wexa/Mapping/IAttributeIdent.h"
#include "Wexa/Mapping/IDbObjectIdMapper.h"
#include "Wexa/Mapping/IMappingServiceManager.h"
#include "Wexa/Mapping/XObjectRefBase.h"

#include <map>
#include <string>
#include <utility>

namespace sfw_db_mapping_test {

using Wexa::Mapping::Int32;
using Wexa::Mapping::ServiceArrayIndexType_t;
using Wexa::Mapping::XObjectId;
using Wexa::Mapping::XObjectRefBase;

class Id_mapper : public Wexa::Mapping::IDbObjectIdMapper {
public:
    bool getObjIdItemByXObjId(XObjectId xObjId, Int32& objId, ServiceArrayIndexType_t& index) const override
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
    bool getXObjIdItemByObjId(Int32 objId, ServiceArrayIndexType_t index, XObjectId& xObjId) const override
    {
        const auto it = ids.find({objId, index});
        if (it == ids.end()) {
            return false;
        }
        xObjId = it->second;
        return true;
    }
    void addXObjId(Int32 objId, XObjectId xObjId, ServiceArrayIndexType_t index) override
    {
        ids[{objId, index}] = xObjId;
    }
    void delXObjId(XObjectId xObjId) override
    {
        for (auto it = ids.begin(); it != ids.end(); ++it) {
            if (it->second == xObjId) {
                ids.erase(it);
                return;
            }
        }
    }
    std::map<std::pair<Int32, ServiceArrayIndexType_t>, XObjectId> ids;
};

class Attribute_ident : public Wexa::Mapping::IAttributeIdent {
public:
    Attribute_ident(std::string service, std::string resource, std::string attribute, Int32 objId)
        : m_service(std::move(service)), m_resource(std::move(resource)), m_attribute(std::move(attribute)),
          m_objId(objId)
    {}
    std::string getServiceName() const override { return m_service; }
    std::string getResourceName() const override { return m_resource; }
    std::string getAttributeName() const override { return m_attribute; }
    Int32 getObjectId() const override { return m_objId; }

private:
    std::string m_service, m_resource, m_attribute;
    Int32 m_objId;
};

// One reference record, listed under both objects as the mapping code does.
inline void addReference(XObjectRefBase& refs, Int32 from, const std::string& resource, const std::string& attribute,
                         Int32 to)
{
    auto* record = new XObjectRefBase::XObjectRefData(new Attribute_ident("media", resource, attribute, from), to);
    refs.mapXObjectRefData[from].push_back(record);
    refs.mapXObjectRefData[to].push_back(record);
}

class Manager : public Wexa::Mapping::IMappingServiceManager {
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
    XObjectRefBase* getXObjectReferenceResolver() override { return &refs; }
    Wexa::Mapping::IDbObjectIdMapper* getDBObjIdMapper() override { return &mapper; }
    Wexa::Mapping::IWexaServiceGeneral* getWexaServiceGeneral() override { return nullptr; }
    void addInputTriggerToCache(int, const Wexa::Mapping::InputTriggerId&) override {}
    bool getInputTriggerFromCache(int, Wexa::Mapping::InputTriggerId&) override { return false; }

    XObjectRefBase refs;
    Id_mapper mapper;
};

} // namespace sfw_db_mapping_test
