#include "Wexa/Mapping/DataHandler/ServiceDataHandlerInputBaseImpl.h"
#include "Wexa/Mapping/DataHandler/ServiceDataHandlerOutputBaseImpl.h"
#include "Wexa/Mapping/IServiceDataHandler.h"
#include "Wexa/Mapping/XObjectRefBase.h"
#include "mapping_interface_fakes.h"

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

class MapperOnlyManager : public mapping_interface_fakes::EmptyManager {
public:
    Wexa::Mapping::IDbObjectIdMapper* getDBObjIdMapper() override { return mapper; }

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
    mapping_interface_fakes::MapIdMapper mapper;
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
