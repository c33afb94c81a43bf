/*
 * Drives the JSON mapping layer against a small media database and checks three things after a
 * step: the returned result, the framework's log lines and the change reports sent to the
 * subscription trigger. The fixture connects one cache, one recording trigger and one fake manager
 * to an output handler that writes and an input handler that reads back. Tests call map() to write
 * an object under a numeric mapping id and rowOf() to see which database row that id now has.
 * Reports and log lines pile up within a test, so expected counts include earlier steps unless the
 * reports were cleared.
 */
#include "sfw/db/Mapping/JSONAccessor.h"

#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"

#include "../../JSONDataCache/test/cache_fixture.h"
#include "mapping_fakes.h"
#include "log_capture_channel.h"
#include "sfw/db/Mapping/DataHandler/ServiceDataHandlerInputBaseImplDBData.h"
#include "sfw/db/Mapping/DataHandler/ServiceDataHandlerOutputBaseImplDBData.h"
#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"
#include "sfw/service/SubscriptionHandling/SubscriptionTrigger.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using sfw_db_mapping_test::addReference;
using sfw_db_mapping_test::Manager;
using Wexa::Mapping::Int32;
using Wexa::Mapping::OperationResult;
using Wexa::Mapping::ServiceArrayIndexType_t;
using Wexa::Mapping::XObjectId;
using Wexa::Mapping::XObjectRefBase;

// One trigger callback, flattened to strings so that tests can compare it without keeping the JSON
// object it was called with.
struct Report {
    std::string kind; // "element" or "collection"
    Wexa::Command::HttpRequest::RequestType type;
    std::string path;
    std::string json; // "-" for none
};

// Keeps each change callback in the order of arrival, which lets tests check the sequence as well
// as the content. The subscription requests themselves play no part here and get empty answers.
class Recording_trigger : public Wexa::Service::SubscriptionTrigger {
public:
    bool fetchData(const Wexa::Service::SubscriptionRequest&, Wexa::Command::WebSocketResponseObject&) override
    {
        return false;
    }
    void checkNewSubscription(Wexa::Service::SubscriptionSubscribingEventPayload&) override {}
    // The path ends at the resource, "media/albums", whereas changedElement appends the element's
    // UUID.
    bool changedResourceCollection(Wexa::Command::HttpRequest::RequestType type, const std::string& service,
                                   const std::string& resource, const Poco::JSON::Object* source) const override
    {
        reports.push_back({"collection", type, service + "/" + resource, text(source)});
        return true;
    }
    bool changedElement(Wexa::Command::HttpRequest::RequestType type, const std::string& service,
                        const std::string& resource, const std::string& element,
                        const Poco::JSON::Object* source) const override
    {
        reports.push_back({"element", type, service + "/" + resource + "/" + element, text(source)});
        return true;
    }
    // A null source becomes "-" and an empty object becomes "{}". The delete tests depend on this
    // difference: the deleted object is reported without a source, an object that referred to it
    // with an empty one. It is static so that tests without a trigger can use it too.
    static std::string text(const Poco::JSON::Object* source)
    {
        if (source == nullptr) {
            return "-";
        }
        std::ostringstream out;
        source->stringify(out);
        return out.str();
    }
    // Mutable because the callbacks that append to it are const in the interface.
    mutable std::vector<Report> reports;
};

// The text must be a JSON object: malformed text or a top-level array makes Poco throw, which ends
// the test instead of handing on a null pointer.
Poco::SharedPtr<Poco::JSON::Object> accessorJson(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// The order of the members matters. The log capture comes first so that it also hears the
// constructors of the others; the database precedes the cache built from its services; cache,
// trigger and manager precede the handlers that hold their addresses, and so are destroyed after
// them.
class JSONAccessorTest : public ::testing::Test {
protected:
    JSONAccessorTest() : cache(db.services(), nullptr), output(&cache, &trigger), input(&cache, &trigger)
    {
        // The output handler gets its reference table and id mapper from this manager, so tests
        // can prepare or inspect both through the manager member.
        output.mappingMgr = &manager;
    }

    // Maps item 0 of the given object into a resource of the "media" service. The UUID is copied
    // out whatever the result, so a caller should look at the result before using it.
    OperationResult::Enum map(Int32 objId, const std::string& resource, const std::string& body,
                              std::string* uuid = nullptr)
    {
        std::string out;
        const auto result = output.executeMappingToDb(objId, "media", resource, 0, accessorJson(body), out);
        if (uuid != nullptr) {
            *uuid = out;
        }
        return result;
    }
    // Gives the database row mapped to item 0 of the object, or -1 if the mapper knows none. It
    // asks the mapper alone, so a row number can come back even when the row itself has been
    // deleted.
    XObjectId rowOf(Int32 objId)
    {
        XObjectId id = -1;
        return manager.mapper.getXObjIdItemByObjId(objId, 0, id) ? id : -1;
    }

    sfw_util_test::Framework_log_capture log;
    sfw_db_cache_test::Media_db db;
    Wexa::Mapping::MappingServiceJSONDataCache cache;
    Recording_trigger trigger;
    Manager manager;
    Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBaseImplDBData output;
    Wexa::Mapping::DataHandler::ServiceDataHandlerInputBaseImplDBData input;
};

TEST_F(JSONAccessorTest, MappedObjectIsCreatedUpdatedReadAndDeleted)
{
    std::string uuid;
    ASSERT_EQ(OperationResult::ObjectCreated, map(42, "albums", R"({"title":"Blue","name":"first"})", &uuid));
    const XObjectId row = rowOf(42);
    ASSERT_NE(-1, row);
    // The log writes the object id in hexadecimal: 42 is 2 * 16 + 10, hence 0x2A.
    EXPECT_EQ(
        1u,
        log.count("Info: result of mapping of object 0x2A with uuid: " + uuid + " in media.albums : ObjectCreated"));
    // No reference names object 42, so its creation is told to the collection alone, with no
    // element report.
    ASSERT_EQ(1u, trigger.reports.size());
    EXPECT_EQ("collection", trigger.reports[0].kind);
    EXPECT_EQ(Wexa::Command::HttpRequest::POST, trigger.reports[0].type);

    // Only the title is sent. The name "first" has to survive this update, because the lookup by
    // name further down still relies on it.
    EXPECT_EQ(OperationResult::ObjectUpdated, map(42, "albums", R"({"title":"Green"})"));
    EXPECT_EQ(1u, log.count(" in media.albums : ObjectUpdated"));
    ASSERT_EQ(2u, trigger.reports.size());
    EXPECT_EQ("media/albums/" + uuid, trigger.reports[1].path);
    EXPECT_EQ(R"({"title":"Green"})", trigger.reports[1].json);
    // The same value a second time changes nothing, and the report count staying at 2 shows that
    // listeners are not woken for it.
    EXPECT_EQ(OperationResult::ObjectUnchanged, map(42, "albums", R"({"title":"Green"})"));
    EXPECT_EQ(2u, trigger.reports.size());

    // Read back as typed attributes, by name; an unknown object is no map.
    const auto attributes = input.getAttributesToUpdateFromDB(row);
    ASSERT_TRUE(attributes);
    ASSERT_TRUE(attributes->count("title"));
    EXPECT_EQ("Green", attributes->at("title")->getValueBase()->toJSON(0).convert<std::string>());
    const auto byUuid = input.getAttributesToUpdateFromDB("media", "albums", uuid);
    ASSERT_TRUE(byUuid);
    EXPECT_EQ(attributes->size(), byUuid->size());
    EXPECT_FALSE(input.getAttributesToUpdateFromDB(row + 100));
    EXPECT_FALSE(input.getAttributesToUpdateFromDB("media", "albums", "no-such-uuid"));

    EXPECT_EQ(row, output.getDBIdForObject("media", "albums", "first"));
    EXPECT_EQ(-1, output.getDBIdForObject("media", "albums", "nobody"));
    EXPECT_EQ(1u, log.count("Error: Failed to get DBID for object nobody in media/albums"));

    // The delete adds two reports to the two already there: index 2 for the element, then index 3
    // for its collection. The element report is expected with type POST, like the one for an
    // update.
    ASSERT_TRUE(output.executeMappingResultDeleteObject("media", "albums", 42, 0));
    EXPECT_EQ(1u, log.count("Info: delete of mapped object 0x2A with uuid: " + uuid + " in media.albums succeeded."));
    EXPECT_EQ(-1, rowOf(42));
    ASSERT_EQ(4u, trigger.reports.size());
    EXPECT_EQ("element", trigger.reports[2].kind);
    EXPECT_EQ(Wexa::Command::HttpRequest::POST, trigger.reports[2].type);
    EXPECT_EQ("collection", trigger.reports[3].kind);
    // Taken after the successful delete, so that the repeated delete can be shown to add no line
    // at all.
    const size_t lines = log.channel().lines().size();
    EXPECT_FALSE(output.executeMappingResultDeleteObject("media", "albums", 42, 0));
    EXPECT_EQ(lines, log.channel().lines().size()) << "an unknown mapped object is not an error";
}

// An object that left the database behind the mapping's back (a REST
// delete): the select fails, nothing else is touched.
TEST_F(JSONAccessorTest, DeleteOfAMappedObjectGoneFromTheDatabaseFails)
{
    std::string uuid;
    ASSERT_EQ(OperationResult::ObjectCreated, map(43, "albums", R"({"title":"Blue","name":"gone"})", &uuid));
    const XObjectId row = rowOf(43);
    ASSERT_NE(-1, row);
    // Deleting straight through the cache bypasses the id mapper, so object 43 still points at a
    // row that no longer exists.
    ASSERT_TRUE(cache.deleteXObject(uuid));
    // Counted after the cache's own delete, so that only reports caused by the failing mapped
    // delete would show up as a difference.
    const size_t reports = trigger.reports.size();
    EXPECT_FALSE(output.executeMappingResultDeleteObject("media", "albums", 43, 0));
    EXPECT_EQ(1u, log.count("Error: Select of object with typeId 43failed!"));
    EXPECT_EQ(0u, log.count("delete of mapped object"));
    EXPECT_EQ(row, rowOf(43)) << "the id mapping stays";
    EXPECT_EQ(reports, trigger.reports.size());
}

// The cache's own helpers for the mapping layer: a new object filled from
// JSON, or removed again when the JSON is refused; a stored one reloaded and
// changed; endpoints of the resource or of its elements.
TEST_F(JSONAccessorTest, CacheHelpersInsertUpdateAndFindEndpoints)
{
    using Wexa::DataLayer::JSONProcessingContext;
    const auto ipc = JSONProcessingContext::InputContext_IPC;
    Wexa::DBData::XObject created(nullptr);
    ASSERT_EQ(OperationResult::ObjectCreated, cache.insertCacheXObjectWithJSON(ipc, "media", "albums", created,
                                                                               *accessorJson(R"({"title":"Blue"})")));
    const std::string uuid = created.getUUID();
    // Selects the object afresh on each call instead of reading "created", so the checks see what
    // is stored and not what a local copy holds.
    const auto title = [&] {
        Wexa::DBData::XObject stored(nullptr);
        if (cache.selectXObject(created.getDBID(), stored) == OperationResult::ErrorOnUpdate ||
            !stored.getValue("title")) {
            return std::string("<none>");
        }
        return stored.getValue("title")->getValue().convert<std::string>();
    };
    EXPECT_EQ("Blue", title());

    // The value for year is refused after the object has been inserted, so the insertion must be
    // undone. The local object keeps its UUID and row id, which is how the log line and the
    // missing row can be checked.
    Wexa::DBData::XObject refused(nullptr);
    EXPECT_EQ(OperationResult::ErrorOnUpdate, cache.insertCacheXObjectWithJSON(ipc, "media", "albums", refused,
                                                                               *accessorJson(R"({"year":"soon"})")));
    EXPECT_EQ(1u, log.count("Error: Failed to initialise newly created XObject " + refused.getUUID() +
                            ". Incomplete xObject will be removed."));
    EXPECT_FALSE(cache.existsObjectWithId(refused.getDBID()));
    // An unknown resource fails one step earlier, at the insertion itself. The count of
    // initialisation failures therefore stays at the 1 left by the refused object above.
    Wexa::DBData::XObject nowhere(nullptr);
    EXPECT_EQ(OperationResult::ErrorOnUpdate,
              cache.insertCacheXObjectWithJSON(ipc, "media", "nosuch", nowhere, *accessorJson(R"({"title":"x"})")));
    EXPECT_EQ(1u, log.count("Error: updateAttributeValueFromXObject failed to insert element media, nosuch"));
    EXPECT_EQ(1u, log.count("Failed to initialise newly created XObject ")) << "the processor did not run";

    // Reloaded by its UUID, whatever the copy held.
    Wexa::DBData::XObject copy(nullptr);
    // A successful select answers ObjectUnchanged, which is why the title lambda tests for
    // ErrorOnUpdate and not for one success value.
    ASSERT_EQ(OperationResult::ObjectUnchanged, cache.selectXObject(created.getDBID(), copy));
    EXPECT_EQ(OperationResult::ObjectUpdated,
              cache.updateCacheXObjectWithJSON(ipc, "media", "albums", copy, accessorJson(R"({"title":"Green"})")));
    EXPECT_EQ("Green", title());
    // The same album offered under another resource is refused, and the stored album keeps its
    // title.
    EXPECT_EQ(OperationResult::ErrorOnUpdate,
              cache.updateCacheXObjectWithJSON(ipc, "media", "artists", copy, accessorJson(R"({"title":"x"})")));
    EXPECT_EQ(1u, log.count("Error: No attribute values found."));
    EXPECT_EQ("Green", title());

    // Values handed over as an extraction map take the same ways as those
    // extracted from JSON: written for IPC; the pending-cache phase needs a
    // data handler, which this cache has not.
    auto values = Poco::makeShared<Wexa::DataLayer::JSONExtractionMap_t>();
    Wexa::DBData::AttributeValuePtr titleValue = new Wexa::DBData::AttributeValue(*copy.getValue("title"));
    ASSERT_TRUE(titleValue->setValue(Poco::Dynamic::Var("Red")));
    (*values)["title"] = titleValue;
    EXPECT_EQ(OperationResult::ObjectUpdated, cache.processAttributeValues(ipc, "media", "albums", copy, values));
    EXPECT_EQ("Red", title());
    // An empty map is no error: there is nothing to write, so the object counts as unchanged.
    EXPECT_EQ(OperationResult::ObjectUnchanged,
              cache.processAttributeValues(ipc, "media", "albums", copy,
                                           Poco::makeShared<Wexa::DataLayer::JSONExtractionMap_t>()));
    EXPECT_EQ(OperationResult::ErrorOnUpdate,
              cache.processAttributeValues(JSONProcessingContext::InputContext_POST_On_Element_Cache_Only, "media",
                                           "albums", copy, values));
    EXPECT_GE(log.count("Warning: datahandler is NULL"), 1u);
    EXPECT_EQ("Red", title());

    // The resource gets one endpoint and its element two, so the size of the answer tells which of
    // them was asked: an empty UUID means the resource, a given one the element.
    Wexa::DBData::Endpoint get;
    get.setGet(true);
    Wexa::DBData::Endpoint del;
    del.setDelete(true);
    auto albums = db.services()["media"]->getResource("albums");
    albums->setEndpoints({get});
    Wexa::DBData::Element::Ptr album = albums->getElement();
    album->setEndpoints({del, get});
    std::vector<Wexa::DBData::Endpoint> found;
    ASSERT_TRUE(cache.queryCacheEndpoints("media", "albums", found, ""));
    EXPECT_EQ(1u, found.size());
    // The vector still holds the one endpoint of the query before. Finding 2 and not 1 + 2 = 3
    // shows that the call replaces the content instead of appending.
    ASSERT_TRUE(cache.queryCacheEndpoints("media", "albums", found, uuid));
    EXPECT_EQ(2u, found.size());
    EXPECT_FALSE(cache.queryCacheEndpoints("media", "nosuch", found, ""));
}

// The form without an item index maps item 0; the search by attribute
// values answers the stored objects themselves.
TEST_F(JSONAccessorTest, FirstItemFormAndSearchByValues)
{
    // Works without the output handler, so the reference table and the id mapper are passed to the
    // call directly.
    Wexa::Mapping::JSONAccessor accessor(&cache, &trigger);
    std::string uuid;
    ASSERT_EQ(OperationResult::ObjectCreated,
              accessor.updateCacheMappedXObjectWithJSON("media", "albums", 44,
                                                        accessorJson(R"({"title":"Blue","name":"fourth"})"),
                                                        manager.refs, manager.mapper, uuid));
    EXPECT_NE(-1, rowOf(44));
    std::vector<Wexa::DBData::XObject::Ptr> found;
    const Wexa::Mapping::JSONAccessor::AttributeValuePairs pairs{{"name", Poco::Dynamic::Var(std::string("fourth"))}};
    ASSERT_TRUE(accessor.getXObjectsWithAttributesOfValues("media", "albums", found, pairs));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(uuid, found[0]->getUUID());
    std::vector<Wexa::DBData::XObject::Ptr> none;
    const Wexa::Mapping::JSONAccessor::AttributeValuePairs nobody{{"name", Poco::Dynamic::Var(std::string("x"))}};
    accessor.getXObjectsWithAttributesOfValues("media", "albums", none, nobody);
    EXPECT_TRUE(none.empty());
}

TEST_F(JSONAccessorTest, FailedOrEmptyCreationLeavesNothingBehind)
{
    // An object without attributes is treated as a failed creation, just like one with a refused
    // value.
    EXPECT_EQ(OperationResult::ErrorOnUpdate, map(50, "albums", "{}"));
    EXPECT_EQ(1u, log.count(" was created but has no changes in attributes!"));
    EXPECT_EQ(OperationResult::ErrorOnUpdate, map(51, "albums", R"({"year":"soon"})"));
    EXPECT_EQ(1u, log.count("Trace: Created object deleted."));
    // A leftover id would make the next mapping of that object try an update of a missing row
    // instead of a creation; the case of object 60 below shows that outcome.
    EXPECT_TRUE(manager.mapper.ids.empty());
    std::vector<Wexa::DBData::XObject::Ptr> stored;
    cache.getXObjectsWithAttributesOfValues("media", "albums", stored);
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(trigger.reports.empty());

    // Maps object 60 to row 999, which does not exist. The known id leads to the update path,
    // where the select fails. This must come after the check for an empty mapper, since it adds an
    // entry itself.
    manager.mapper.addXObjId(60, 999, 0);
    EXPECT_EQ(OperationResult::ErrorOnUpdate, map(60, "albums", R"({"title":"x"})"));
    EXPECT_EQ(1u, log.count("Error: Failed to select XObject: 999"));
}

TEST_F(JSONAccessorTest, ReferencesAreFilledInWhenTheReferredObjectArrivesAndReportedOnDelete)
{
    // Object 1, an album, refers through "artist" to object 2, which is not mapped yet. The record
    // is listed under both ids, so the later arrival of object 2 can find the album.
    addReference(manager.refs, 1, "albums", "artist", 2);
    std::string album;
    std::string artist;
    ASSERT_EQ(OperationResult::ObjectCreated, map(1, "albums", R"({"title":"A"})", &album));
    EXPECT_EQ(1u, log.count("Debug: No xObjId found for objId: 2"));
    // Drops the report of the album's own creation, so that the indexes below start with the
    // artist's.
    trigger.reports.clear();

    ASSERT_EQ(OperationResult::ObjectCreated, map(2, "artists", R"({"title":"B"})", &artist));
    ASSERT_EQ(2u, trigger.reports.size());
    EXPECT_EQ("collection", trigger.reports[0].kind);
    EXPECT_EQ("media/albums/" + album, trigger.reports[1].path);
    // The reference is filled with the database row of the artist, not with its mapping id 2 or
    // its UUID.
    EXPECT_EQ(R"({"artist":)" + std::to_string(rowOf(2)) + "}", trigger.reports[1].json);
    Wexa::DBData::XObject stored(nullptr);
    ASSERT_TRUE(cache.selectXObjectByID(rowOf(1), stored, 0, false));
    EXPECT_TRUE(stored.getValue("artist")->hasValue());

    trigger.reports.clear();
    ASSERT_TRUE(output.executeMappingResultDeleteObject("media", "artists", 2, 0));
    // The order is fixed: the deleted artist, its collection, then the album that referred to it.
    ASSERT_EQ(3u, trigger.reports.size());
    EXPECT_EQ("media/artists/" + artist, trigger.reports[0].path);
    EXPECT_EQ("collection", trigger.reports[1].kind);
    EXPECT_EQ("media/albums/" + album, trigger.reports[2].path);
    EXPECT_EQ("{}", trigger.reports[2].json);
}

// Every object that refers to the created or deleted one is reported once,
// each with its own change.
TEST_F(JSONAccessorTest, EachReferringObjectIsReported)
{
    addReference(manager.refs, 1, "albums", "artist", 3);
    addReference(manager.refs, 2, "albums", "artist", 3);
    std::string first;
    std::string second;
    std::string artist;
    ASSERT_EQ(OperationResult::ObjectCreated, map(1, "albums", R"({"title":"A"})", &first));
    ASSERT_EQ(OperationResult::ObjectCreated, map(2, "albums", R"({"title":"B"})", &second));
    trigger.reports.clear();

    ASSERT_EQ(OperationResult::ObjectCreated, map(3, "artists", R"({"title":"C"})", &artist));
    const std::string filled = R"({"artist":)" + std::to_string(rowOf(3)) + "}";
    // The order among referring objects is left open, but a multiset still counts duplicates: an
    // album reported twice would fail here, where a plain set would hide it.
    std::multiset<std::string> referring;
    for (const Report& report : trigger.reports) {
        if (report.kind == "element") {
            referring.insert(report.path + " " + report.json);
        }
    }
    EXPECT_EQ(referring, (std::multiset<std::string>{"media/albums/" + first + " " + filled,
                                                     "media/albums/" + second + " " + filled}));

    trigger.reports.clear();
    ASSERT_TRUE(output.executeMappingResultDeleteObject("media", "artists", 3, 0));
    // Here all kinds of report are collected, so the comparison also rules out any extra one: two
    // for the artist and one for each album.
    std::multiset<std::string> told;
    for (const Report& report : trigger.reports) {
        told.insert(report.kind + " " + report.path + " " + report.json);
    }
    EXPECT_EQ(told, (std::multiset<std::string>{"element media/artists/" + artist + " -",
                                                "collection media/artists -",
                                                "element media/albums/" + first + " {}",
                                                "element media/albums/" + second + " {}"}))
        << trigger.reports.size();
}

// Needs no database, since setReference is static and works on the JSON object and the reference
// table alone.
TEST(JSONAccessor, SecondReferenceToOneAttributeMakesAnArray)
{
    XObjectRefBase refs;
    addReference(refs, 1, "albums", "guests", 2);
    addReference(refs, 1, "albums", "guests", 3);
    const auto list = refs.getDependencyInfos(1);
    Poco::SharedPtr<Poco::JSON::Object> obj = new Poco::JSON::Object;
    // The first record refers to object 2 and gets row 7, the second to object 3 and gets row 9.
    // Both name "guests", so the second value has to join the first, in call order, and not
    // overwrite it.
    Wexa::Mapping::JSONAccessor::setReference(obj, 1, 7, refs, *list.front());
    Wexa::Mapping::JSONAccessor::setReference(obj, 1, 9, refs, *list.back());
    EXPECT_EQ(R"({"guests":[7,9]})", Recording_trigger::text(obj.get()));
}

TEST(JSONAccessor, MissingListenerOrDatabaseIsLoggedOnce)
{
    // Must exist before the handler, because the two fatal lines are expected from its
    // constructor.
    sfw_util_test::Framework_log_capture log;
    Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBaseImplDBData output(nullptr, nullptr);
    EXPECT_EQ(1u, log.count("Fatal: missing app service CarDataChangeListener"));
    EXPECT_EQ(1u, log.count("Fatal: missing app service CarServiceJSONDataCache"));
    std::string uuid;
    // A handler built without cache and listener still answers a mapping with an error result.
    EXPECT_EQ(OperationResult::ErrorOnUpdate,
              output.executeMappingToDb(1, "media", "albums", 0, accessorJson("{}"), uuid));
}

} // namespace
