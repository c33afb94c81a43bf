// The service input handler base over a database side that builds a fresh
// attribute map per call and an id mapper table: the post cache laid over
// the database values, presence tests, reference tests by row id and by
// UUID text, string-array membership, item variants and object maps.

#include "sfw/mapping/DataHandler/ServiceDataHandlerInputBase.h"

#include "log_capture_channel.h"
#include "mapping_fakes.h"

#include "sfw/rest/Data/Attribute.h"
#include "sfw/rest/Data/AttributeValue.h"
#include "sfw/rest/Data/GenericObject.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {
namespace input_base_test {

using namespace Wexa::Mapping;
using namespace Wexa::Mapping::DataHandler;
using namespace Wexa::Data;
using sfw_mapping_fakes::Container;
using sfw_mapping_fakes::MapperOnlyManager;

using Text = AttributeValueStringable<std::string>;
using Id = AttributeValueStringable<Poco::UUID>;
using RefArray = AttributeValueArray<AttributeValueObjectGeneric>;

const Poco::UUID uuidTarget("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
const Poco::UUID uuidOther("6ba7b811-9dad-11d1-80b4-00c04fd430c8");

XObjectGeneric target(XObjectId row, const Poco::UUID& uuid)
{
    return XObjectGeneric("t", uuid, Poco::URI("/svc/res/" + uuid.toString()), row);
}

template <class V>
Wexa::Mapping::Attribute attr(const std::string& name, V value)
{
    return Wexa::Mapping::Attribute(new Wexa::Data::Attribute<V>(1, name, std::move(value)));
}

AttributeMapPtr mapOf(std::initializer_list<Wexa::Mapping::Attribute> attrs)
{
    AttributeMapPtr map(new AttributeMap);
    for (const auto& a : attrs) {
        (*map)[a->getName()] = a;
    }
    return map;
}

class Database : public ServiceDataHandlerInputBaseImpl {
public:
    AttributeMapPtr getAttributesToUpdateFromDB(XObjectId row) override
    {
        const auto it = rows.find(row);
        return it != rows.end() ? it->second() : AttributeMapPtr();
    }
    AttributeMapPtr getAttributesToUpdateFromDB(const std::string&, const std::string&, const std::string&) override
    {
        return AttributeMapPtr();
    }
    std::map<XObjectId, std::function<AttributeMapPtr()>> rows;
};

class TenthConverter : public DataHandler::Array::ITechnologyIndexConverter<unsigned int> {
public:
    bool getTechIndex(ArrayIndexType_t generic, unsigned int& tech) override
    {
        if (generic >= 5) {
            return false;
        }
        tech = generic + 1;
        return true;
    }
    bool getGenericIndex(unsigned int, ArrayIndexType_t&) override { return false; }
};

class ServiceInput : public ServiceDataHandlerInputBase {
public:
    using ServiceDataHandlerInputBase::ServiceDataHandlerInputBase;
    OperationResult::Enum handleKrmAttributeChanged(const std::string&, const std::string&, const XObject&,
                                                    AttributeMapPtr&, Int32) override
    {
        return OperationResult::ObjectUnchanged;
    }
    OperationResult::Enum handleKrmObjectChanged(const std::string&, const std::string&, const XObject&,
                                                 AttributeMapPtr&, Int32) override
    {
        return OperationResult::ObjectUnchanged;
    }
    OperationResult::Enum handleKrmAttributeWillBeDeleted(const std::string&, const std::string&, const XObject&,
                                                          const std::vector<std::string>&, Int32) override
    {
        return OperationResult::ObjectUnchanged;
    }
    OperationResult::Enum handleKrmObjectCreated(int32_t, const XObject&, const AttributeMapPtr&) override
    {
        return OperationResult::ObjectUnchanged;
    }
    OperationResult::Enum handleKrmObjectDeleted(int32_t, const XObject&, const AttributeMapPtr&) override
    {
        return OperationResult::ObjectUnchanged;
    }
    DataHandler::Array::ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(Int32 objId,
                                                                                       ArrayMappingIdType_t) override
    {
        return objId == 10 ? DataHandler::Array::ITechnologyIndexConverter<unsigned int>::Ptr(new TenthConverter)
                           : DataHandler::Array::ITechnologyIndexConverter<unsigned int>::Ptr();
    }
    DataHandler::Array::ITechnologyIndexAccessor<unsigned int>::Ptr getIndexAccessor(Int32,
                                                                                     ArrayMappingIdType_t) override
    {
        return DataHandler::Array::ITechnologyIndexAccessor<unsigned int>::Ptr();
    }
    using ServiceDataHandlerInputBase::m_ObjectIdMap;
};

// Object 10 (row 100, also item 2 at row 102) refers to object 20 (row 200)
// and lists tags; object 20 has its UUID as "id"; object 21 (row 201)
// carries the same UUID under another row.
struct Fixture {
    Fixture() : fake(new MapperOnlyManager), manager(fake), container(manager), input(&container, &database)
    {
        fake->mapper.addXObjId(10, 100, 0);
        fake->mapper.addXObjId(10, 102, 2);
        fake->mapper.addXObjId(20, 200, 0);
        fake->mapper.addXObjId(20, 202, 2);
        fake->mapper.addXObjId(21, 201, 0);
        fake->mapper.addXObjId(30, 300, 0);
        database.rows[100] = [] {
            return mapOf({attr("tags", AttributeValueStringArray({Text("a"), Text("b")})),
                          attr("ref", AttributeValueObjectGeneric(target(200, uuidTarget))),
                          attr("refByUuid", AttributeValueObjectGeneric(target(999, uuidTarget))),
                          attr("refOther", AttributeValueObjectGeneric(target(300, uuidOther))),
                          attr("refs",
                               RefArray({AttributeValueObjectGeneric(target(300, uuidOther)),
                                         AttributeValueObjectGeneric(target(200, uuidOther))})),
                          attr("name", Text("ten"))});
        };
        database.rows[102] = [] {
            return mapOf({attr("tags", AttributeValueStringArray({Text("item")})),
                          attr("refs", RefArray({AttributeValueObjectGeneric(target(202, uuidOther))}))});
        };
        database.rows[200] = [] { return mapOf({attr("id", Id(uuidTarget))}); };
        database.rows[202] = [] { return mapOf({attr("id", Id(uuidOther))}); };
        database.rows[201] = [] { return mapOf({attr("id", Id(uuidTarget))}); };
    }

    MapperOnlyManager* fake;
    Poco::SharedPtr<IMappingServiceManager> manager;
    Container container;
    Database database;
    ServiceInput input;
};

TEST(ServiceDataHandlerInputBase, ClientValuesLieOverTheDatabaseValues)
{
    Fixture f;
    bool found = false;
    ASSERT_TRUE(f.input.isContainsInAttributeArray(10, "tags", "a", found));
    EXPECT_TRUE(found);

    XObjectGeneric object(100);
    f.input.addToCache(object, mapOf({attr("tags", AttributeValueStringArray({Text("x")}))}));
    f.input.addToCache(object,
                       mapOf({attr("tags", AttributeValueStringArray({Text("c")})),
                              attr("extra", AttributeValueStringArray({Text("e")}))}));
    found = false;
    ASSERT_TRUE(f.input.isContainsInAttributeArray(10, "tags", "c", found));
    EXPECT_TRUE(found); // the client's value wins
    found = true;
    ASSERT_TRUE(f.input.isContainsInAttributeArray(10, "tags", "a", found));
    EXPECT_FALSE(found);
    found = false;
    ASSERT_TRUE(f.input.isContainsInAttributeArray(10, "extra", "e", found));
    EXPECT_TRUE(found); // a name only the client sent
    EXPECT_TRUE(f.input.isAttributeInPostCache(10, "tags"));
    EXPECT_FALSE(f.input.isAttributeInPostCache(10, "name")); // only in the database

    // Without database data the client's map stands alone.
    f.fake->mapper.addXObjId(40, 400, 0);
    f.input.addToCache(XObjectGeneric(400), mapOf({attr("tags", AttributeValueStringArray({Text("q")}))}));
    found = false;
    ASSERT_TRUE(f.input.isContainsInAttributeArray(40, "tags", "q", found));
    EXPECT_TRUE(found);

    f.input.clearCache();
    f.input.clearCache();
    EXPECT_FALSE(f.input.isAttributeInPostCache(10, "tags"));
    found = false;
    ASSERT_TRUE(f.input.isContainsInAttributeArray(10, "tags", "a", found));
    EXPECT_TRUE(found);
}

TEST(ServiceDataHandlerInputBase, AnAttributeSentWithoutValueIsNotInThePostCache)
{
    Fixture f;
    Wexa::Mapping::Attribute empty(new Wexa::Data::Attribute<Text>(100, "name"));
    AttributeMapPtr post(new AttributeMap);
    (*post)["name"] = empty;
    f.input.addToCache(XObjectGeneric(100), post);
    EXPECT_FALSE(f.input.isAttributeInPostCache(10, "name"));
    EXPECT_FALSE(f.input.isAttributeInPostCache(99, "name")); // unknown object
}

TEST(ServiceDataHandlerInputBase, ReferencesMatchByRowIdOrByUuidText)
{
    sfw_util_test::Framework_log_capture log;
    Fixture f;
    struct Case {
        const char* attribute;
        Int32 compared;
        bool result, refers;
        const char* warning;
    } cases[] = {
        {"ref", 20, true, true, nullptr},
        {"refByUuid", 20, true, true, nullptr}, // another row id, the same UUID text
        {"ref", 21, true, true, nullptr}, // 21's "id" is the referenced UUID
        {"refOther", 20, true, false, nullptr},
        {"tags", 20, false, false, "Debug: Attribute for reference check ('tags') is no XObject Reference."},
        {"ref", 77, false, false, "Debug: Object for reference check not found in attribute: ref."},
        {"missing", 20, false, false, "Debug: No data for attribute 'missing' found"},
    };
    for (const Case& c : cases) {
        bool refers = false;
        EXPECT_EQ(c.result, f.input.isAttributeRefToObject(10, c.attribute, c.compared, refers)) << c.attribute;
        EXPECT_EQ(c.refers, refers) << c.attribute << " " << c.compared;
        if (c.warning != nullptr) {
            EXPECT_GE(log.count(c.warning), 1u) << c.warning;
        }
    }
    bool refers = false;
    EXPECT_FALSE(f.input.isAttributeRefToObject(31, "ref", 20, refers));
    EXPECT_EQ(1u, log.count("Debug: No data for update of objId: 0x1F for attribute: ref found"));
}

TEST(ServiceDataHandlerInputBase, ArraysOfReferences)
{
    Fixture f;
    bool found = false;
    EXPECT_TRUE(f.input.isContainsAttributeArrayRefToObject(10, "refs", 20, found));
    EXPECT_TRUE(found);
    found = true;
    EXPECT_FALSE(f.input.isContainsAttributeArrayRefToObject(10, "refs", 21, found));
    EXPECT_FALSE(found);
    found = true;
    EXPECT_FALSE(f.input.isContainsAttributeArrayRefToObject(10, "name", 20, found));
    EXPECT_FALSE(found);

    // Item 1 of array 3 is service item 2.
    found = false;
    EXPECT_TRUE(f.input.isContainsAttributeItemArrayRefToObject(10, "refs", 20, 3, 1, found));
    EXPECT_TRUE(found);
    found = true;
    EXPECT_FALSE(f.input.isContainsAttributeItemArrayRefToObject(10, "refs", 20, 3, 9, found));
    EXPECT_FALSE(found);
    bool refers = true;
    EXPECT_FALSE(f.input.isAttributeItemRefToObject(10, "ref", 20, 3, 9, refers));
    EXPECT_FALSE(refers);
    found = false;
    EXPECT_TRUE(f.input.isContainsInAttributeItemArray(10, "tags", "item", 3, 1, found));
    EXPECT_TRUE(found);
    EXPECT_FALSE(f.input.isContainsInAttributeItemArray(10, "tags", "item", 3, 6, found));
}

TEST(ServiceDataHandlerInputBase, ItemOperationsSayWhyTheIndexFailed)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    Fixture f;
    f.fake->mapper.addXObjId(42, 420, 0);
    EXPECT_FALSE(f.input.isAttributeItemInPostCache(42, "tags", 3, 7));
    EXPECT_EQ(1u,
              log.count("Debug: isAttributeItemInPostCache - technologyIndexConverter not found. objId: 0x2A "
                        "arrayMappingId: 3 genericIndex: 7"));
    EXPECT_FALSE(f.input.isAttributeItemInPostCache(10, "tags", 3, 7));
    EXPECT_EQ(1u,
              log.count("Debug: isAttributeItemInPostCache - technologyIndexConverter->getTechIndex failed. "
                        "objId: 0xA arrayMappingId: 3 genericIndex: 7"));
    f.input.addToCache(XObjectGeneric(102), mapOf({attr("tags", AttributeValueStringArray({Text("i")}))}));
    EXPECT_TRUE(f.input.isAttributeItemInPostCache(10, "tags", 3, 1));
}

TEST(ServiceDataHandlerInputBase, ObjectMapsAndFaults)
{
    Fixture f;
    EXPECT_TRUE(f.input.getObjectMap("lights").empty());
    EXPECT_EQ(1u, f.input.m_ObjectIdMap.count("lights"));
    f.input.m_ObjectIdMap["lights"]["front"] = 7;
    Int32 id = 0;
    EXPECT_TRUE(f.input.getObjectIdFromResourceObjectName("lights", "front", id));
    EXPECT_EQ(7, id);
    EXPECT_FALSE(f.input.getObjectIdFromResourceObjectName("doors", "front", id));
    EXPECT_FALSE(f.input.getObjectIdFromResourceObjectName("lights", "rear", id));
    EXPECT_EQ(0u, f.input.m_ObjectIdMap.count("doors"));

    // A string test on an array of references is a fault of the mapping.
    bool found = false;
    EXPECT_THROW(f.input.isContainsInAttributeArray(10, "refs", "x", found), Poco::BugcheckException);

    // No manager: the lookups cannot resolve anything.
    Container none{Poco::SharedPtr<IMappingServiceManager>()};
    ServiceInput orphan(&none, &f.database);
    EXPECT_THROW(orphan.isAttributeInPostCache(10, "tags"), Poco::NullPointerException);
    EXPECT_THROW(ServiceInput(&none, nullptr), Poco::NullPointerException);
}

} // namespace input_base_test
} // namespace
