/*
 * Checks how rows of a media database become JSON answers: a list of services, the resources of
 * one service, single objects and arrays of objects. Each test builds a Media_db, reads services
 * or objects back through its cache and hands them to the static functions of the transformator,
 * which fill a JSON target supplied by the caller. Whole answers are compared as compact text, so
 * member order and value forms are pinned along with the content. Parts that are known only at run
 * time are either read from the database and spliced into the expected text, or masked.
 */
#include "cache_fixture.h"

#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/JSONDataCache/DBDataToJSONTransformator.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <regex>

namespace {

using sfw_db_cache_test::compactJson;
using sfw_db_cache_test::Media_db;
using sfw_db_cache_test::memberPaths;
using sfw_db_cache_test::cacheArray;
using Wexa::DBData::DbId;
using Wexa::DBData::XObject;
using Wexa::JSONDataCache::DBDataToJSONTransformator;

// Replaces the digits after "timestamp" by a fixed letter, so "timestamp":123 becomes
// "timestamp":T and the rest of the answer can be compared exactly. A timestamp written as quoted
// text would not match the expression and would make the comparison fail.
std::string withoutTimestamp(std::string text)
{
    return std::regex_replace(text, std::regex("\"timestamp\":[0-9]+"), "\"timestamp\":T");
}

// Member order of every object the transformation builds is byte order of
// the names, whatever order they were set in.
TEST(DbTransformatorTest, ServiceAnswersListMembersInNameOrder)
{
    Media_db db;
    const auto media = db.cache().selectService("media");
    const std::string id = media->getId().toString();

    DBDataToJSONTransformator::JsonObjectPtr list(new Poco::JSON::Object);
    ASSERT_TRUE(DBDataToJSONTransformator::transformServicesToJSONObject({media}, list, std::string()));
    EXPECT_EQ(compactJson(list),
              "{\"data\":[{\"description\":\"media service\",\"id\":\"" + id +
                  "\",\"name\":\"media\",\"port\":8080,\"serviceCategories\":[\"infotainment\"],\"uri\":\"/media/\","
                  "\"versions\":[\"1.0.0\"]}],\"status\":\"ok\"}");

    DBDataToJSONTransformator::JsonObjectPtr answer(new Poco::JSON::Object);
    // With true the answer also carries a "service" member describing the service itself. That
    // description lists "privileges", which the entry in the service list above does not.
    ASSERT_TRUE(DBDataToJSONTransformator::transformToServiceQueryAnswer(*media, answer, true, std::string()));
    const auto albums = media->getResource("albums");
    const auto artists = media->getResource("artists");
    EXPECT_EQ(withoutTimestamp(compactJson(answer)),
              "{\"data\":[{\"description\":\"the albums\",\"id\":\"" + albums->getId().toString() +
                  "\",\"name\":\"albums\",\"uri\":\"/media/albums/\"},{\"description\":\"the artists\",\"id\":\"" +
                  artists->getId().toString() +
                  "\",\"name\":\"artists\",\"uri\":\"/media/artists/\"}],\"service\":{\"description\":\"media "
                  "service\",\"id\":\"" +
                  id +
                  "\",\"name\":\"media\",\"port\":8080,\"privileges\":[\"read\"],\"serviceCategories\":["
                  "\"infotainment\"],\"uri\":\"/media/\",\"versions\":[\"1.0.0\"]},\"status\":\"ok\",\"timestamp\":T}");

    // The same call with false has to succeed as well, but without the "service" member.
    DBDataToJSONTransformator::JsonObjectPtr bare(new Poco::JSON::Object);
    ASSERT_TRUE(DBDataToJSONTransformator::transformToServiceQueryAnswer(*media, bare, false, std::string()));
    EXPECT_FALSE(bare->has("service"));

    // The target has to exist beforehand: a null pointer is answered with an exception, not with a
    // false result or a newly made object.
    DBDataToJSONTransformator::JsonObjectPtr none;
    EXPECT_THROW(DBDataToJSONTransformator::transformServicesToJSONObject({media}, none, std::string()),
                 Poco::NullPointerException);
}

TEST(DbTransformatorTest, ObjectMembersAndValueForms)
{
    Media_db db;
    const DbId album = db.insert("albums");
    // One value each of text, integer, boolean and floating point, so that the expected text shows
    // how each is written: quoted, 1971, true and 4.5.
    ASSERT_TRUE(db.set(album, "title", std::string("Blue")));
    ASSERT_TRUE(db.set(album, "year", 1971));
    ASSERT_TRUE(db.set(album, "live", true));
    ASSERT_TRUE(db.set(album, "rating", 4.5));
    const DbId empty = db.insert("albums");

    const XObject::Ptr object = db.cache().selectXObject(album, 0);
    Poco::JSON::Object rendered;
    ASSERT_TRUE(DBDataToJSONTransformator::transformXObjectToJSONObject(*object, rendered, 0));
    const std::string uuid = db.uuidOf(album);
    // Empty values are absent; "name" holds the empty text, so it is there.
    EXPECT_EQ(compactJson(rendered), "{\"id\":\"" + uuid +
                                     "\",\"live\":true,\"name\":\"\",\"rating\":4.5,\"title\":\"Blue\",\"uri\":\"/media/"
                                     "albums/" +
                                     uuid + "\",\"year\":1971}");

    // An array whose elements all drop out stays as a null member; a null
    // vector is absent.
    XObject copy(*db.cache().selectXObject(empty, 0));
    // The only element is an empty value, so nothing is left to write once it is dropped.
    copy.getValue("tags")->getValue() = cacheArray({Poco::Dynamic::Var()});
    copy.getValue("guests")->getValue() = Wexa::DBData::AttributeValue::ValueArrayPtr();
    ASSERT_TRUE(DBDataToJSONTransformator::transformXObjectToJSONObject(copy, rendered, 0));
    // Both checks are needed: isNull() is also true for a member that does not exist, so only
    // has() tells a null member from an absent one.
    EXPECT_TRUE(rendered.has("tags"));
    EXPECT_TRUE(rendered.isNull("tags"));
    EXPECT_FALSE(rendered.has("guests"));

    // A stored "id" that is not the object's UUID is a corrupt row.
    copy.getValue("id")->getValue() = std::string("00000000-0000-4000-8000-000000000001");
    // The same copy was rendered without an exception just before, so the changed "id" alone
    // causes this one.
    EXPECT_THROW(DBDataToJSONTransformator::transformXObjectToJSONObject(copy, rendered, 0), Poco::BugcheckException);
}

TEST(DbTransformatorTest, ArrayOfObjectsEmptiedByOneWithoutValues)
{
    Media_db db;
    const XObject::Ptr first = db.cache().selectXObject(db.insert("albums"), 0);
    const XObject::Ptr last = db.cache().selectXObject(db.insert("albums"), 0);
    // Built from a null element, this object has no values at all, unlike a freshly inserted
    // album, which at least has its id.
    const XObject::Ptr hollow(new XObject(Wexa::DBData::Element::Ptr()));

    Poco::JSON::Array array;
    // A null pointer in the list is skipped and is no failure: three entries give two elements.
    ASSERT_TRUE(DBDataToJSONTransformator::transformXObjectsToJSONArray({first, nullptr, last}, array, 0));
    EXPECT_EQ(array.size(), 2u);
    Poco::JSON::Array refused;
    // An object without values fails the whole call. As "first" stands before it in the list, the
    // size of 0 shows that no partly filled array is left behind.
    EXPECT_FALSE(DBDataToJSONTransformator::transformXObjectsToJSONArray({first, hollow, last}, refused, 0));
    EXPECT_EQ(refused.size(), 0u);
}

}  // namespace
