/*
 * Drives a mapping service's database callbacks for update, creation, attribute deletion and
 * mapper cache, and checks the returned results, the hooks that ran and the errors logged. A call
 * on Service turns the service name into an id, and the manager then supplies the Input that
 * InputFactory made, whose hooks answer with scripted results. Rig wires these parts together and
 * registers one known database object. The factory keeps a handle on the Input it made, so a test
 * can script and inspect the same handler the service uses. That handle is null until a handler is
 * first requested, so tests that script results first ask the manager for service 1.
 */
#include "../../../util/test/log_capture_channel.h"
#include "sfw/mapping/DataHandler/ServiceDataHandlerInputBase.h"
#include "sfw/mapping/MappingServiceBootstrap.h"
#include "sfw/mapping/MappingServiceDataHandlerGenerate.h"
#include "sfw/rest/Data/GenericObject.h"

#include "Wexa/Mapping/IDbObjectIdMapper.h"
#include "Wexa/Mapping/IMappingServiceManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sfw_mapping_db_callbacks_test {

namespace DH = Wexa::Mapping::DataHandler;
using Wexa::Mapping::AttributeMapPtr;
using Wexa::Mapping::IMappingServiceManagerContainer;
using Wexa::Mapping::OperationResult;
using Wexa::Mapping::ProcessingData;
using Result = OperationResult::Enum;

// Both lookups give an empty attribute map, so the outcomes rest on the scripted results alone.
class NoDatabase : public DH::ServiceDataHandlerInputBaseImpl {
public:
  AttributeMapPtr getAttributesToUpdateFromDB(Wexa::Mapping::XObjectId) override { return {}; }
  AttributeMapPtr getAttributesToUpdateFromDB(const std::string&, const std::string&, const std::string&) override
  {
    return {};
  }
};

// Answers from scripted results and records each call as "<hook>:<objId>".
class Input : public DH::ServiceDataHandlerInputBase {
public:
  Input(IMappingServiceManagerContainer* c, DH::ServiceDataHandlerInputBaseImpl* impl)
      : ServiceDataHandlerInputBase(c, impl)
  {
    // Id 11 is also the one Rig ties to database object 500; a creation under "cars" tries 11 and
    // then 12.
    m_ObjectIdMap["cars"] = {{"a", 11}, {"b", 12}};
    // Indexing without assigning still inserts the key, so "empty" is a known name with no objects
    // to try, unlike a name that is absent.
    m_ObjectIdMap["empty"];
  }
  // With this default an update stops after the attribute hook; a test must set ObjectProcessed or
  // ObjectUpdated to reach the object hook.
  Result attributeResult = OperationResult::ObjectUnchanged;
  Result objectResult = OperationResult::ObjectUpdated;
  // Keyed by mapped object id; an id without an entry answers ErrorOnUpdate, which makes the
  // creation move on to the next object.
  std::map<int32_t, Result> createdResults;
  std::vector<std::string> calls;
  // Holds the names from the latest deletion only, since each call overwrites it.
  std::vector<std::string> deleted;

  Result handleKrmAttributeChanged(const std::string&, const std::string&, const XObject&, AttributeMapPtr&,
                                   Wexa::Mapping::Int32 objId) override
  {
    calls.push_back("attribute:" + std::to_string(objId));
    return attributeResult;
  }
  Result handleKrmObjectChanged(const std::string&, const std::string&, const XObject&, AttributeMapPtr&,
                                Wexa::Mapping::Int32 objId) override
  {
    calls.push_back("object:" + std::to_string(objId));
    return objectResult;
  }
  Result handleKrmAttributeWillBeDeleted(const std::string&, const std::string&, const XObject&,
                                         const std::vector<std::string>& names, Wexa::Mapping::Int32 objId) override
  {
    calls.push_back("delete:" + std::to_string(objId));
    deleted = names;
    return OperationResult::ObjectProcessed;
  }
  Result handleKrmObjectCreated(int32_t objId, const XObject&, const AttributeMapPtr&) override
  {
    calls.push_back("created:" + std::to_string(objId));
    // The count check keeps operator[] from inserting a default entry for an unscripted id. With
    // only 12 scripted, id 11 answers ErrorOnUpdate and the map stays at one entry.
    return createdResults.count(objId) ? createdResults[objId] : OperationResult::ErrorOnUpdate;
  }
  Result handleKrmObjectDeleted(int32_t, const XObject&, const AttributeMapPtr&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  DH::Array::ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(Wexa::Mapping::Int32,
                                                                            Wexa::Mapping::ArrayMappingIdType_t) override
  {
    return {};
  }
  DH::Array::ITechnologyIndexAccessor<unsigned int>::Ptr getIndexAccessor(Wexa::Mapping::Int32,
                                                                          Wexa::Mapping::ArrayMappingIdType_t) override
  {
    return {};
  }
};

class InputFactory : public Wexa::Mapping::Factory::IServiceDataHandlerInputBaseFactory {
public:
  InputFactory() : IServiceDataHandlerInputBaseFactory(new NoDatabase) {}
  Poco::SharedPtr<DH::ServiceDataHandlerInputBase> createServiceInputDataHandler(IMappingServiceManagerContainer* c,
                                                                                 int32_t) override
  {
    // The member and the returned pointer share ownership, so the handler the test inspects is the
    // one the service calls. A second creation would replace the member, and input() would then
    // show the newer handler.
    made = new Input(c, impl());
    return made;
  }
  // Null until the first creation, which lets a test prove that no handler was requested.
  Poco::SharedPtr<Input> made;
};

class Service : public Wexa::Mapping::MappingServiceDataHandlerGenerate {
public:
  using MappingServiceDataHandlerGenerate::MappingServiceDataHandlerGenerate;
  // Only "car" resolves; a name such as "bike" takes the unknown-service path in every callback.
  int32_t getServiceId(const std::string& name) override { return name == "car" ? 1 : UNKNOWN_SERVICE_ID_VALUE; }
  Result handleDeleteXObjectRequested(const std::string&, const std::string&, const Wexa::Data::XObjectBase&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  void handleDeleteXObjectSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&) override {}
  void handleDeleteAttributesSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                        const std::vector<std::string>&) override
  {
  }

protected:
  void handleIPCStatusChanged(uint32_t, bool) override {}
  uint32_t getOwnIPCAddress() override { return 1; }
};

struct Rig {
  // Declared before the service, which keeps its address: members are built in this order and
  // destroyed in reverse, so the bootstrap outlives the service.
  Wexa::Mapping::MappingServiceBootstrap bootstrap;
  Poco::SharedPtr<InputFactory> factory{new InputFactory};
  Service service{&bootstrap};
  ProcessingData data;

  explicit Rig(bool withFactory = true)
  {
    // Passing false hands over a null factory, although the member factory still exists; its
    // handle then stays null and input() must not be used.
    bootstrap.createMappingServiceManager({}, {}, {}, {}, {}, {}, {}, withFactory ? factory : nullptr, {}, {}, {}, {},
                                          {});
    // Links database object 500 to mapped id 11, which is why the hooks record "attribute:11" for
    // it. The mapper is reached through the manager, so this has to follow the manager's creation.
    bootstrap.getMappingServiceManager()->getDBObjIdMapper()->addXObjId(11, 500, 0);
  }
  // Valid only once a handler has been created, because it dereferences the factory's handle.
  Input& input() { return *factory->made; }
};

TEST(MappingDbCallbacks, AnUpdateRunsTheObjectMappingOnlyAfterProcessedOrUpdated)
{
  struct Case {
    Result attribute;
    Result expected;
    std::vector<std::string> calls;
  };
  // The first three rows end at the attribute hook and return its result. The ObjectProcessed row
  // expects ObjectUpdated, which shows that the object hook's result wins once it has run.
  const Case cases[] = {
      {OperationResult::ObjectUnchanged, OperationResult::ObjectUnchanged, {"attribute:11"}},
      {OperationResult::ObjectCreated, OperationResult::ObjectCreated, {"attribute:11"}},
      {OperationResult::ErrorOnUpdate, OperationResult::ErrorOnUpdate, {"attribute:11"}},
      {OperationResult::ObjectProcessed, OperationResult::ObjectUpdated, {"attribute:11", "object:11"}},
      {OperationResult::ObjectUpdated, OperationResult::ObjectUpdated, {"attribute:11", "object:11"}},
  };
  for (const auto& c : cases) {
    // A new rig for each row starts with an empty call list, so the recorded calls belong to that
    // row alone.
    Rig rig;
    Wexa::Data::GenericObject<Wexa::Data::XObjectBase> object(500);
    // Makes the factory create the handler now, so its attribute result can be set before the
    // update runs. The update must reuse this handler, or the scripted value would be lost.
    rig.bootstrap.getMappingServiceManager()->getServiceInputDataHandler(1);
    rig.input().attributeResult = c.attribute;
    EXPECT_EQ(rig.service.handleUpdateXObject("car", "cars", object, rig.data), c.expected);
    EXPECT_EQ(rig.input().calls, c.calls);
  }
  Rig rig;
  Wexa::Data::GenericObject<Wexa::Data::XObjectBase> unknown(501);  // no mapping made it
  EXPECT_EQ(rig.service.handleUpdateXObject("car", "cars", unknown, rig.data), OperationResult::ErrorOnUpdate);
  EXPECT_TRUE(rig.factory->made.isNull());  // not even asked for
  Wexa::Data::GenericObject<Wexa::Data::XObjectBase> object(500);
  // Object 500 is registered, so the failure here comes from the service name and not from the
  // object lookup.
  EXPECT_EQ(rig.service.handleUpdateXObject("bike", "cars", object, rig.data), OperationResult::ErrorOnUpdate);
}

TEST(MappingDbCallbacks, ACreationTriesEachMappedObjectUntilOneTakesIt)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_ERROR);
  Rig rig;
  Wexa::Data::GenericObject<Wexa::Data::XObjectBase> object(700);
  rig.bootstrap.getMappingServiceManager()->getServiceInputDataHandler(1);
  // Only 12 is scripted to succeed: 11 answers ErrorOnUpdate, the walk goes on, and the
  // ObjectCreated from 12 becomes the result of the whole call.
  rig.input().createdResults[12] = OperationResult::ObjectCreated;
  EXPECT_EQ(rig.service.handleCreatedXObject("car", "cars", object, rig.data), OperationResult::ObjectCreated);
  EXPECT_EQ(rig.input().calls, (std::vector<std::string>{"created:11", "created:12"}));
  // There is no mapped object to offer the creation to, so nothing takes it and the result is an
  // error.
  EXPECT_EQ(rig.service.handleCreatedXObject("car", "empty", object, rig.data), OperationResult::ErrorOnUpdate);
  EXPECT_EQ(rig.service.handleCreatedXObject("bike", "cars", object, rig.data), OperationResult::ErrorOnUpdate);
  EXPECT_EQ(capture.count("Error: Object posted: no serviceId for service: bike found"), 1u);
  // This comes last because the steps above need the manager. "car" still resolves to an id, so
  // the error logged next is about the manager and not the service name.
  rig.bootstrap.resetMappingServiceManager();
  EXPECT_EQ(rig.service.handleCreatedXObject("car", "cars", object, rig.data), OperationResult::ErrorOnUpdate);
  EXPECT_EQ(capture.count("Error: Object posted: no MappingServiceManager found"), 1u);
}

TEST(MappingDbCallbacks, AttributeDeletionAndTheMapperCache)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_ERROR);
  Rig rig;
  Wexa::Data::GenericObject<Wexa::Data::XObjectBase> object(500);
  const std::vector<std::string> names{"speed", "unit"};
  // No handler is requested beforehand: the deletion itself causes its creation, and input() is
  // usable only after this call.
  EXPECT_EQ(rig.service.handleDeleteAttributesRequested("car", "cars", object, names),
            OperationResult::ObjectProcessed);
  EXPECT_EQ(rig.input().calls, (std::vector<std::string>{"delete:11"}));
  EXPECT_EQ(rig.input().deleted, names);
  // Object 9 was never given to the id mapper, so there is no mapped id to pass to the delete
  // hook.
  Wexa::Data::GenericObject<Wexa::Data::XObjectBase> unknown(9);
  EXPECT_EQ(rig.service.handleDeleteAttributesRequested("car", "cars", unknown, names),
            OperationResult::ErrorOnUpdate);
  // A null attribute map is accepted; what separates success from failure in these four calls is
  // whether the service name resolves.
  EXPECT_TRUE(rig.service.addToMapperCache("car", object, AttributeMapPtr()));
  EXPECT_FALSE(rig.service.addToMapperCache("bike", object, AttributeMapPtr()));
  EXPECT_TRUE(rig.service.clearMapperCache("car"));
  EXPECT_FALSE(rig.service.clearMapperCache("bike"));

  Rig without(false);  // no input factory: the manager throws, the cache call says so each time
  EXPECT_FALSE(without.service.clearMapperCache("car"));
  EXPECT_FALSE(without.service.clearMapperCache("car"));
  // The capture spans both rigs, but the earlier "bike" failures concern another service name, so
  // the count of two comes from the two calls just above.
  EXPECT_EQ(capture.count("Error: Caught exception while getting ServiceInputDataHandler for service 'car' - message: "),
            2u);
}

}  // namespace sfw_mapping_db_callbacks_test
