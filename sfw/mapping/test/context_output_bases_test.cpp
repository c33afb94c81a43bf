#include "sfw/mapping/DataHandler/ContextDataHandlerBases.h"
#include "sfw/mapping/DataHandler/ServiceDataHandlerOutputBase.h"

#include "mapping_fakes.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace context_output_test {

using namespace Wexa::Mapping;
using namespace Wexa::Mapping::DataHandler;
using sfw_mapping_fakes::Container;
using sfw_mapping_fakes::MapperOnlyManager;

class Context : public IContext {
public:
    explicit Context(int32_t id) : id(id) {}
    int32_t id;
};

class Factory : public IContextFactory {
public:
    Poco::SharedPtr<IContext> createContext(Poco::SharedPtr<IMappingServiceManager> manager, int32_t id) override
    {
        managers.push_back(manager.get());
        ++calls;
        return answerEmpty ? Poco::SharedPtr<IContext>() : Poco::SharedPtr<IContext>(new Context(id * 100 + calls));
    }
    bool answerEmpty = false;
    int calls = 0;
    std::vector<IMappingServiceManager*> managers;
};

class ContextInput : public ContextInputDataHandlerBase {
public:
    using ContextInputDataHandlerBase::ContextInputDataHandlerBase;
    bool handleContextDataChanged(int32_t, int32_t) override { return false; }
    bool insertArrayElement(int32_t, int32_t) override { return false; }
    bool modifyArrayElement(int32_t, int32_t, ArrayIndexType_t) override { return false; }
    bool deleteArrayElement(int32_t, int32_t, ArrayIndexType_t) override { return false; }
    DataHandler::Array::ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(int32_t,
                                                                                       ArrayMappingIdType_t) override
    {
        return DataHandler::Array::ITechnologyIndexConverter<unsigned int>::Ptr();
    }
    DataHandler::Array::ITechnologyIndexAccessor<unsigned int>::Ptr getIndexAccessor(int32_t,
                                                                                     ArrayMappingIdType_t) override
    {
        return DataHandler::Array::ITechnologyIndexAccessor<unsigned int>::Ptr();
    }
};

int32_t idOf(const Poco::SharedPtr<IContext>& context) { return context.isNull() ? -1 : context.cast<Context>()->id; }

TEST(ContextInputDataHandlerBase, ContextsAreMadeOnDemandByTheFactory)
{
    Poco::SharedPtr<IMappingServiceManager> manager(new MapperOnlyManager);
    Container container(manager);
    Poco::SharedPtr<Factory> factory(new Factory);
    ContextInput input(&container, factory);

    EXPECT_EQ(-1, idOf(input.getContext(4)));
    EXPECT_EQ(401, idOf(input.createContext(4)));
    EXPECT_EQ(402, idOf(input.createContext(4))); // the second replaces the first
    EXPECT_EQ(402, idOf(input.getOrCreateContext(4)));
    EXPECT_EQ(2, factory->calls);
    EXPECT_EQ(manager.get(), factory->managers[0]);

    factory->answerEmpty = true;
    EXPECT_EQ(-1, idOf(input.createContext(4)));
    EXPECT_EQ(402, idOf(input.getContext(4))); // an empty answer changes nothing
    EXPECT_EQ(-1, idOf(input.getOrCreateContext(7)));
    EXPECT_EQ(-1, idOf(input.getContext(7)));
    factory->answerEmpty = false;
    EXPECT_EQ(705, idOf(input.getOrCreateContext(7))); // asked again while empty
    EXPECT_EQ(705, idOf(input.getOrCreateContext(7)));
    EXPECT_EQ(5, factory->calls);
}

TEST(ContextInputDataHandlerBase, WithoutAFactoryCreatingFailsLoudly)
{
    ContextInput input(nullptr, Poco::SharedPtr<IContextFactory>());
    EXPECT_THROW(input.createContext(1), Poco::NullPointerException);
    EXPECT_THROW(input.getOrCreateContext(1), Poco::NullPointerException);
    EXPECT_EQ(-1, idOf(input.getContext(1)));
}

class DatabaseSide : public ServiceDataHandlerOutputBaseImpl {
public:
    XObjectId getDBIdForObject(const std::string& service, const std::string& resource,
                               const std::string& objectName) override
    {
        asked.push_back(service + "/" + resource + "/" + objectName);
        return objectName == "known" ? 77 : -1;
    }
    OperationResult::Enum executeMappingToDb(Int32 objId, const std::string& service, const std::string& resource,
                                             ServiceArrayIndexType_t index, Poco::SharedPtr<Poco::JSON::Object> json,
                                             std::string& uuid) override
    {
        asked.push_back("write " + std::to_string(objId) + " " + service + "/" + resource + " " +
                        std::to_string(index) + " " + json->getValue<std::string>("v"));
        uuid = "u-1";
        return OperationResult::ObjectCreated;
    }
    bool executeMappingResultDeleteObject(const std::string& service, const std::string& resource, Int32 objId,
                                          ServiceArrayIndexType_t index) override
    {
        asked.push_back("delete " + std::to_string(objId) + " " + service + "/" + resource + " " +
                        std::to_string(index));
        return true;
    }
    std::vector<std::string> asked;
};

class ServiceOutput : public ServiceDataHandlerOutputBase {
public:
    using ServiceDataHandlerOutputBase::executeMappingResultDeleteObject;
    using ServiceDataHandlerOutputBase::executeMappingToDb;
    using ServiceDataHandlerOutputBase::existObjectWithId;
    using ServiceDataHandlerOutputBase::isEventConsumed;
    using ServiceDataHandlerOutputBase::ServiceDataHandlerOutputBase;
    bool outputKrm(uint32_t, const InputTriggerId&) override { return false; }
    void outputKrmArray(uint32_t, ArrayIndexType_t, ArrayItemActionType, const InputTriggerId&) override {}
};

TEST(ServiceDataHandlerOutputBase, ForwardsToTheDatabaseSideByMappedId)
{
    MapperOnlyManager* fake = new MapperOnlyManager;
    Poco::SharedPtr<IMappingServiceManager> manager(fake);
    fake->mapper.addXObjId(12, 500, 0);
    fake->mapper.addXObjId(13, 501, 2);
    Container container(manager);
    DatabaseSide database;
    ServiceOutput output(&container, &database);
    EXPECT_EQ(manager.get(), database.mappingMgr);

    EXPECT_EQ(77, output.getDBIdForObject("svc", "res", "known"));
    EXPECT_EQ(-1, output.getDBIdForRestrictionReasonObject("global", "other"));
    Poco::SharedPtr<Poco::JSON::Object> json(new Poco::JSON::Object);
    json->set("v", "x");
    std::string uuid;
    EXPECT_EQ(OperationResult::ObjectCreated, output.executeMappingToDb(12, "svc", "res", 3, json, uuid));
    EXPECT_EQ("u-1", uuid);
    EXPECT_TRUE(output.executeMappingResultDeleteObject("svc", "res", 12, 4));
    EXPECT_EQ((std::vector<std::string>{"svc/res/known", "global/restrictionReasons/other", "write 12 svc/res 3 x",
                                        "delete 12 svc/res 4"}),
              database.asked);

    EXPECT_TRUE(output.existObjectWithId(12, 0));
    EXPECT_FALSE(output.existObjectWithId(13, 0)); // known only at item index 2
    EXPECT_TRUE(output.existObjectWithId(13, 2));
    EXPECT_FALSE(output.existObjectWithId(14, 0));
}

TEST(ServiceDataHandlerOutputBase, WhichMappingResultsConsumeTheEvent)
{
    EXPECT_FALSE(ServiceOutput::isEventConsumed(ServiceDataHandlerOutputBase::MappingUnchanged));
    EXPECT_TRUE(ServiceOutput::isEventConsumed(ServiceDataHandlerOutputBase::MappingAttributeDeleted));
    EXPECT_TRUE(ServiceOutput::isEventConsumed(ServiceDataHandlerOutputBase::MappingSuccess));
    EXPECT_FALSE(ServiceOutput::isEventConsumed(ServiceDataHandlerOutputBase::MappingFailure));
    EXPECT_TRUE(ServiceOutput::isEventConsumed(ServiceDataHandlerOutputBase::MappingDeleteObject));
}

TEST(ServiceDataHandlerOutputBase, WithoutADatabaseSideConstructionFails)
{
    EXPECT_THROW(ServiceOutput(nullptr, nullptr), Poco::NullPointerException);
}

} // namespace context_output_test
} // namespace
