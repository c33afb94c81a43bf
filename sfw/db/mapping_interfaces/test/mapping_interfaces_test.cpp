#include "Wexa/Mapping/DataHandler/ServiceDataHandlerInputBaseImpl.h"
#include "Wexa/Mapping/DataHandler/ServiceDataHandlerOutputBaseImpl.h"
#include "Wexa/Mapping/IServiceDataHandler.h"
#include "Wexa/Mapping/XObjectRefBase.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace {

using Wexa::Mapping::Int32;
using Wexa::Mapping::ServiceArrayIndexType_t;
using Wexa::Mapping::XObjectId;
using Wexa::Mapping::XObjectRefBase;

int g_identsAlive = 0;

class CountedIdent : public Wexa::Mapping::IAttributeIdent {
public:
    explicit CountedIdent(Int32 objId) : m_objId(objId) { ++g_identsAlive; }
    ~CountedIdent() override { --g_identsAlive; }
    std::string getServiceName() const override { return "svc"; }
    std::string getResourceName() const override { return "res"; }
    std::string getAttributeName() const override { return "ref"; }
    Int32 getObjectId() const override { return m_objId; }

private:
    Int32 m_objId;
};

// A reference sits in the lists of both its objects; the table frees its
// record (and the record its attribute) exactly once.
TEST(MappingInterfaces, ReferenceTableOwnsEachRecordOnce)
{
    {
        XObjectRefBase table;
        auto* shared = new XObjectRefBase::XObjectRefData(new CountedIdent(1), 2);
        auto* single = new XObjectRefBase::XObjectRefData(new CountedIdent(3), 2);
        table.mapXObjectRefData[1].push_back(shared);
        table.mapXObjectRefData[2].push_back(shared);
        table.mapXObjectRefData[2].push_back(single);
        EXPECT_EQ(2, g_identsAlive);
        EXPECT_EQ(2U, table.getDependencyInfos(2).size());
        EXPECT_EQ(1, table.getDependencyInfos(1).front()->pointingFromObjectData->getObjectId());
        EXPECT_TRUE(table.getDependencyInfos(7).empty());
    }
    EXPECT_EQ(0, g_identsAlive);
}

class MapMapper : public Wexa::Mapping::IDbObjectIdMapper {
public:
    bool getObjIdItemByXObjId(XObjectId, Int32&, ServiceArrayIndexType_t&) const override { return false; }
    bool getXObjIdItemByObjId(Int32 objId, ServiceArrayIndexType_t index, XObjectId& xObjId) const override
    {
        auto it = ids.find({objId, index});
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
    void delXObjId(XObjectId) override {}

    std::map<std::pair<Int32, ServiceArrayIndexType_t>, XObjectId> ids;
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
    Wexa::Mapping::DataHandler::LsgOutputDataHandlerBase* getLsgOutputDataHandler(uint8_t) override
    {
        return nullptr;
    }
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
    XObjectRefBase* getXObjectReferenceResolver() override { return nullptr; }
    Wexa::Mapping::IDbObjectIdMapper* getDBObjIdMapper() override { return mapper; }
    Wexa::Mapping::IWexaServiceGeneral* getWexaServiceGeneral() override { return nullptr; }
    void addInputTriggerToCache(int, const Wexa::Mapping::InputTriggerId&) override {}
    bool getInputTriggerFromCache(int, Wexa::Mapping::InputTriggerId&) override { return false; }

    Wexa::Mapping::IDbObjectIdMapper* mapper = nullptr;
};

class NoDbOutput : public Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBaseImpl {
public:
    XObjectId getDBIdForObject(const std::string&, const std::string&, const std::string&) override { return -1; }
    Wexa::Mapping::OperationResult::Enum executeMappingToDb(Int32, const std::string&, const std::string&,
                                                            ServiceArrayIndexType_t,
                                                            Poco::SharedPtr<Poco::JSON::Object>,
                                                            std::string&) override
    {
        return Wexa::Mapping::OperationResult::ErrorOnUpdate;
    }
    bool executeMappingResultDeleteObject(const std::string&, const std::string&, Int32,
                                          ServiceArrayIndexType_t) override
    {
        return false;
    }
};

// The row id of a mapped object comes from the manager's mapper; without a
// manager, a mapper or an entry it is -1, never a stale value.
TEST(MappingInterfaces, OutputImplResolvesRowIdsThroughTheMapper)
{
    NoDbOutput output;
    EXPECT_EQ(-1, output.getXObjectId(4, 0));
    MapperOnlyManager manager;
    output.mappingMgr = &manager;
    EXPECT_EQ(&manager, output.getMappingServiceManager());
    EXPECT_EQ(-1, output.getXObjectId(4, 0));
    MapMapper mapper;
    mapper.addXObjId(4, 17, 2);
    manager.mapper = &mapper;
    EXPECT_EQ(17, output.getXObjectId(4, 2));
    EXPECT_EQ(-1, output.getXObjectId(4, 0));
    EXPECT_EQ(-1, output.getXObjectId(5, 2));
}

TEST(MappingInterfaces, ProcessingDataStartsUnset)
{
    Wexa::Mapping::ProcessingData data;
    EXPECT_EQ(-1, data.xObjId);
    EXPECT_TRUE(data.values.isNull());
    EXPECT_EQ(nullptr, data.orgJsonObj);
    EXPECT_EQ(5, static_cast<int>(Wexa::Mapping::OperationResult::ObjectProcessed));
}

}  // namespace
