/*
 * Tests the cache's store directly: inserting, updating, selecting and deleting by row id or UUID,
 * and looking up definitions. Each test builds its own Media_db, so the order of calls matters
 * just within a test. The usual path is to insert an object, set attributes, and then compare a
 * selected copy with what the attribute's index finds, because an update has to change both or
 * neither. Log captures live as long as the block around them, which is why some calls sit in
 * braces: their messages are counted apart from later ones.
 */
#include "cache_fixture.h"
#include "log_capture_channel.h"

#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/UUID.h>

#include <gtest/gtest.h>

namespace {

using sfw_db_cache_test::Media_db;
using sfw_db_cache_test::cacheArray;
using sfw_util_test::Framework_log_capture;
using Wexa::DBData::AttributeValue;
using Wexa::DBData::DbId;
using Wexa::DBData::XObject;

// Makes arrays of values and arrays of references comparable: a resolved reference becomes the
// UUID of its object, anything else its text. The value must hold a ValueArrayPtr, or extract
// throws; a removed array is therefore checked with isEmpty instead.
std::vector<std::string> storedTexts(const Poco::Dynamic::Var& value)
{
    std::vector<std::string> out;
    for (const auto& element : *value.extract<AttributeValue::ValueArrayPtr>()) {
        out.push_back(element.type() == typeid(XObject::Ptr) ? element.extract<XObject::Ptr>()->getId().toString()
                                                             : element.convert<std::string>());
    }
    return out;
}

TEST(DbJsonDataCacheTest, InsertGivesDefaultValuesAndRowIdsInNameOrder)
{
    Media_db db;
    const DbId id = db.insert("albums");
    const XObject::Ptr object = db.cache().selectXObject(id, 0);
    ASSERT_TRUE(object);
    const std::string uuid = object->getId().toString();
    EXPECT_EQ(object->getValue("id")->getValue().convert<std::string>(), uuid);
    EXPECT_EQ(object->getValue("name")->getValue().convert<std::string>(), "");
    EXPECT_EQ(object->getValue("uri")->getValue().convert<std::string>(), "/media/albums/" + uuid);
    EXPECT_FALSE(object->getValue("title")->hasValue());
    std::vector<std::string> order;
    // In a new database the first object's attribute records get the row ids 1 to 11, in the order
    // of their names: "artist" is 1 and "year" is 11. The records exist even for attributes
    // without a value, such as "title".
    DbId expected = 1;
    for (const auto& record : object->getAttributeValues()) {
        EXPECT_EQ(record->getDBID(), expected++);
        EXPECT_EQ(record->getParent(), id);
        order.push_back(record->getName());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"artist", "copies", "guests", "id", "live", "name", "rating", "tags",
                                               "title", "uri", "year"}));
    // The default values are indexed by the insertion itself, with no update needed.
    EXPECT_EQ(db.indexed("albums", "id", uuid), std::vector<DbId>{id});
}

TEST(DbJsonDataCacheTest, GivenUuidIsStoredCanonicalAndUsedOnce)
{
    Media_db db;
    const std::string upper = "0C3C6A5E-3B46-4A0E-9F6E-6F1D2C0A4B11";
    std::string given = upper;
    DbId id = -1;
    ASSERT_TRUE(db.cache().insertXObject("media", "albums", given, id));
    // The string is passed by reference and comes back in lower case, the form the URI uses too.
    // Callers should go on with the rewritten string.
    EXPECT_EQ(given, Poco::toLower(upper));
    EXPECT_EQ(db.valueOf(id, "uri").convert<std::string>(), "/media/albums/" + Poco::toLower(upper));

    Framework_log_capture log;
    std::string again = upper;
    DbId other = -1;
    // The UUID is taken although the second object would belong to another resource: uniqueness
    // spans the resources, and upper case does not get around it.
    EXPECT_FALSE(db.cache().insertXObject("media", "artists", again, other));
    EXPECT_EQ(log.count("Failed to insert XObject with pre-defined UUID"), 1u);
    // A refused insertion leaves nothing behind, neither an object under the next row id nor an
    // entry in the list of its element.
    EXPECT_FALSE(db.cache().existsObjectWithId(id + 1));
    EXPECT_TRUE(db.cache().selectElement("media", "artists")->getXObjectIds().empty());
    EXPECT_FALSE(db.cache().insertXObject("media", "nowhere", again, other));
}

// A reference to a deleted object is found at the first selection that
// meets it: logged once, then gone from store and index.
TEST(DbJsonDataCacheTest, DanglingReferencesArePrunedOnce)
{
    Media_db db;
    const DbId album = db.insert("albums");
    const DbId kept = db.insert("artists");
    const DbId gone = db.insert("artists");
    const DbId alsoKept = db.insert("artists");
    // Read before the deletion, since the row id leads to no object afterwards.
    const std::string goneUuid = db.uuidOf(gone);
    ASSERT_TRUE(db.set(album, "artist", db.uriOf("artists", gone)));
    ASSERT_TRUE(db.set(album, "guests", cacheArray({db.uriOf("artists", kept), db.uriOf("artists", gone),
                                                 db.uriOf("artists", alsoKept)})));
    EXPECT_EQ(db.indexed("albums", "artist", goneUuid), std::vector<DbId>{album});
    ASSERT_TRUE(db.cache().deleteXObject(goneUuid));

    {
        Framework_log_capture log;
        const XObject::Ptr selected = db.cache().selectXObject(album, 0);
        EXPECT_FALSE(selected->getValue("artist")->hasValue());
        const auto guests = selected->getValue("guests")->getValue().extract<AttributeValue::ValueArrayPtr>();
        // Just the dead element leaves the array, and the others keep their order; the single
        // reference "artist" loses its value altogether.
        ASSERT_EQ(guests->size(), 2u);
        EXPECT_EQ(log.count("Failed to retrieve references for " + db.uuidOf(album) + " attribute artist"), 1u);
    }
    EXPECT_TRUE(db.indexed("albums", "artist", goneUuid).empty());
    EXPECT_EQ(db.indexed("albums", "guests", db.uuidOf(kept)), std::vector<DbId>{album});
    EXPECT_EQ(storedTexts(db.valueOf(album, "guests")), (std::vector<std::string>{db.uuidOf(kept), db.uuidOf(alsoKept)}));
    // This capture starts after the pruning, so a message counted here would mean that the
    // reference had survived in the store.
    Framework_log_capture log;
    db.cache().selectXObject(album, 0);
    EXPECT_EQ(log.count("Failed to retrieve references"), 0u);
    EXPECT_EQ(log.count("Can not find XObject with UUID"), 0u);
}

TEST(DbJsonDataCacheTest, ArrayUpdatesDropEmptyElementsAndRefuseWhole)
{
    Media_db db;
    const DbId album = db.insert("albums");
    {
        Framework_log_capture log;
        // An empty element is skipped with a log line and does not refuse the update: a, empty, b
        // is stored as a, b.
        ASSERT_TRUE(db.set(album, "tags", cacheArray({std::string("a"), Poco::Dynamic::Var(), std::string("b")})));
        EXPECT_EQ(log.count("Array must not contain null values!"), 1u);
    }
    EXPECT_EQ(storedTexts(db.valueOf(album, "tags")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(db.indexed("albums", "tags", std::string("b")), std::vector<DbId>{album});

    // Only empty elements: a removal, refused without allowDelete.
    EXPECT_FALSE(db.set(album, "tags", cacheArray({Poco::Dynamic::Var()})));
    EXPECT_EQ(storedTexts(db.valueOf(album, "tags")), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(db.set(album, "guests", cacheArray({db.uriOf("albums", album)})));
    // One element that does not convert refuses the whole array: store and
    // index keep the old one.
    EXPECT_FALSE(db.set(album, "guests", cacheArray({db.uriOf("albums", album), std::string("/not/a/reference/x")})));
    EXPECT_EQ(storedTexts(db.valueOf(album, "guests")), std::vector<std::string>{db.uuidOf(album)});
    EXPECT_EQ(db.indexed("albums", "guests", db.uuidOf(album)), std::vector<DbId>{album});
    // An array without elements counts as a removal, which needs allowDelete. It empties the value
    // and takes the old elements out of the index.
    EXPECT_TRUE(db.set(album, "tags", cacheArray({}), true));
    EXPECT_TRUE(db.valueOf(album, "tags").isEmpty());
    EXPECT_TRUE(db.indexed("albums", "tags", std::string("b")).empty());
}

// What a caller does to a selected copy never reaches the store, arrays
// included; a refused scalar update changes neither store nor index.
TEST(DbJsonDataCacheTest, SelectedCopiesShareNothingAndRefusalsChangeNothing)
{
    Media_db db;
    const DbId album = db.insert("albums");
    ASSERT_TRUE(db.set(album, "tags", cacheArray({std::string("x")})));
    ASSERT_TRUE(db.set(album, "year", 1999));

    const XObject::Ptr copy = db.cache().selectXObject(album, 0);
    // This copies the pointer, not the array, so push_back changes the array inside the selected
    // copy. If the store shared that array, "y" would show up in the next selection.
    AttributeValue::ValueArrayPtr tags = copy->getValue("tags")->getValue().extract<AttributeValue::ValueArrayPtr>();
    tags->push_back(std::string("y"));
    copy->getValue("year")->getValue() = 2000;
    EXPECT_EQ(storedTexts(db.valueOf(album, "tags")), std::vector<std::string>{"x"});
    EXPECT_EQ(db.valueOf(album, "year").convert<int>(), 1999);

    Framework_log_capture log;
    // Two kinds of refusal: text that is no number for "year", and an empty value without
    // allowDelete. The same empty value is accepted below, once allowDelete is true.
    EXPECT_FALSE(db.set(album, "year", std::string("abc")));
    EXPECT_FALSE(db.set(album, "year", Poco::Dynamic::Var(), false));
    EXPECT_EQ(log.count("is not allowed"), 1u);
    EXPECT_EQ(log.count("Attribute update failed"), 1u);
    EXPECT_EQ(db.valueOf(album, "year").convert<int>(), 1999);
    EXPECT_EQ(db.indexed("albums", "year", Poco::Int64(1999)), std::vector<DbId>{album});
    EXPECT_TRUE(db.set(album, "year", Poco::Dynamic::Var(), true));
    EXPECT_TRUE(db.indexed("albums", "year", Poco::Int64(1999)).empty());
}

TEST(DbJsonDataCacheTest, SelectionByAttributeValues)
{
    Media_db db;
    const DbId first = db.insert("albums");
    const DbId second = db.insert("albums");
    const DbId third = db.insert("albums");
    // Leaves the first album with 1977 and not live, the second with 1977 and live, the third with
    // 1980 and live. Year 1977 and live together thus select the second alone.
    for (const DbId id : {first, second, third}) {
        ASSERT_TRUE(db.set(id, "year", id == third ? 1980 : 1977));
        ASSERT_TRUE(db.set(id, "live", id != first));
    }
    using Pairs = Wexa::JSONDataCache::JSONDataCache::AttributeValuePairs;
    struct Row {
        Pairs pairs;
        bool result;
        std::vector<DbId> ids;
    };
    // A marker that none of the expected selections contains. Finding it afterwards shows that the
    // call did not touch the vector; finding it gone shows that results replace the old content
    // instead of being appended.
    const std::vector<DbId> untouched{42};
    const std::vector<Row> rows{
        {{{"year", Poco::Int64(1977)}, {"live", true}}, true, {second}},
        {{{"year", Poco::Int64(1977)}}, true, {first, second}},
        {{{"unknown", 1}, {"live", true}}, true, {second, third}},
        {{{"unknown", 1}}, true, untouched},
        {{{"year", Poco::Int64(1900)}, {"live", true}}, true, {}},
        {{}, false, untouched},
    };
    // Unknown names are skipped: "unknown" with live selects by live alone. If no known name
    // remains, the call succeeds but leaves the ids as they were, so a caller must not take them
    // for a result. A known name without a match empties them, and a call without pairs fails.
    for (const Row& row : rows) {
        std::vector<DbId> ids = untouched;
        EXPECT_EQ(db.cache().selectXObjectIDsWithAttributesOfValues("media", "albums", ids, row.pairs), row.result);
        EXPECT_EQ(ids, row.ids);
    }
    std::vector<DbId> ids;
    EXPECT_FALSE(db.cache().selectXObjectIDsWithAttributesOfValues("media", "nowhere", ids, {{"year", 1}}));
}

TEST(DbJsonDataCacheTest, ObjectOfAnotherElementTypeIsNotFound)
{
    Media_db db;
    const DbId artist = db.insert("artists");
    XObject target{Wexa::DBData::Element::Ptr()};
    EXPECT_TRUE(db.cache().selectXObjectByUUID("media", "artists", db.uuidOf(artist), target, 0, false));
    // The UUID exists, but under "artists": the lookup also compares the element type and does not
    // hand out an object through the wrong resource.
    EXPECT_FALSE(db.cache().selectXObjectByUUID("media", "albums", db.uuidOf(artist), target, 0, false));
    EXPECT_FALSE(db.cache().selectXObject("media", "albums", db.uuidOf(artist), 0));
    // Text that is no UUID gives a null result like an unknown one; an exception would fail the
    // test.
    EXPECT_FALSE(db.cache().selectXObject("media", "artists", "not-a-uuid", 0));
}

// The definition lookups the cache's queries build on: a service's resources
// in name order, appended; the element type's name of a resource.
TEST(DbJsonDataCacheTest, ResourcesAndElementNamesOfTheDefinitions)
{
    // Reach is never instantiated. Its using declarations make the two functions nameable here,
    // and since they remain members of the base class, &Reach::selectResources is a pointer to a
    // member of JSONDataCache that can be called on the fixture's cache without a cast.
    struct Reach : Wexa::JSONDataCache::JSONDataCache {
        using JSONDataCache::selectResourceElementName;
        using JSONDataCache::selectResources;
    };
    Media_db db;
    const auto& cache = db.cache();
    std::vector<Wexa::DBData::Resource::Ptr> resources;
    ASSERT_TRUE((cache.*(&Reach::selectResources))("media", resources));
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[0]->getName(), "albums");
    EXPECT_EQ(resources[1]->getName(), "artists");
    ASSERT_TRUE((cache.*(&Reach::selectResources))("books", resources));
    // The vector still holds the two resources of "media", so "shelf" comes third. A caller that
    // wants one service has to pass an empty vector.
    ASSERT_EQ(resources.size(), 3u);
    EXPECT_EQ(resources[2]->getName(), "shelf");
    std::vector<Wexa::DBData::Resource::Ptr> none;
    EXPECT_FALSE((cache.*(&Reach::selectResources))("nosuch", none));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ((cache.*(&Reach::selectResourceElementName))("media", "albums"), "albums-element");
    EXPECT_EQ((cache.*(&Reach::selectResourceElementName))("media", "nosuch"), "");
    EXPECT_EQ((cache.*(&Reach::selectResourceElementName))("nosuch", "albums"), "");
}

TEST(DbJsonDataCacheTest, DeleteForgetsObjectEverywhere)
{
    Media_db db;
    const DbId album = db.insert("albums");
    ASSERT_TRUE(db.set(album, "title", std::string("Heroes")));
    const std::string uuid = db.uuidOf(album);
    ASSERT_TRUE(db.cache().deleteXObject(uuid));
    // The object has to vanish from three places: the store by row id, the list of its element,
    // and the index of its attributes.
    EXPECT_FALSE(db.cache().existsObjectWithId(album));
    EXPECT_FALSE(db.cache().selectElement("media", "albums")->hasXObject(album));
    EXPECT_TRUE(db.indexed("albums", "title", std::string("Heroes")).empty());
    Framework_log_capture log;
    EXPECT_FALSE(db.cache().deleteXObject(uuid));
    EXPECT_EQ(log.count("Failed to delete XObject " + uuid + ". XObject not found"), 1u);
}

TEST(DbJsonDataCacheTest, ServiceUuidAndRemoval)
{
    Media_db db;
    // The pointer is held across the updates: a new UUID is visible through it without selecting
    // the service again.
    const auto media = db.cache().selectService("media");
    const std::string before = media->getId().toString();
    {
        Framework_log_capture log;
        EXPECT_FALSE(db.cache().updateServiceUUID("media", "no uuid"));
        EXPECT_EQ(log.count("Failed to updateServiceUUID no uuid: "), 1u);
    }
    // The malformed text is refused before anything is stored, so the old UUID stays.
    EXPECT_EQ(media->getId().toString(), before);
    EXPECT_TRUE(db.cache().updateServiceUUID("media", "0C3C6A5E-3B46-4A0E-9F6E-6F1D2C0A4B11"));
    EXPECT_EQ(media->getId().toString(), "0c3c6a5e-3b46-4a0e-9f6e-6f1d2c0a4b11");
    EXPECT_TRUE(db.cache().updateServiceUUID("media", ""));
    EXPECT_TRUE(media->getId().isEmpty());
    EXPECT_FALSE(db.cache().updateServiceUUID("absent", ""));

    const DbId album = db.insert("albums");
    {
        Framework_log_capture log;
        // A name that the cache does not hold also gives 1, so the return value does not tell it
        // from a real removal; the log line does.
        EXPECT_EQ(db.cache().deleteAllServicesWithName("absent"), 1u);
        EXPECT_EQ(log.count("Service absent was deleted from DB but could not be found in service cache."), 1u);
    }
    EXPECT_EQ(db.cache().deleteAllServicesWithName("media"), 1u);
    // Removing a service takes its objects along, while the other service stays.
    EXPECT_FALSE(db.cache().existsObjectWithId(album));
    EXPECT_FALSE(db.cache().selectService("media"));
    EXPECT_TRUE(db.cache().selectService("books"));
}

}  // namespace
