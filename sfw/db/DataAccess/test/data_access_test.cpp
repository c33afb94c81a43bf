#include "../../JSONDataCache/test/cache_fixture.h"
#include "log_capture_channel.h"

#include "sfw/db/DataAccess/DBDataAccessPoint.h"
#include "sfw/db/DataAccess/ElementAccess.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/rest/Data/GenericObject.h"
#include "sfw/util/JSONTools.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

namespace {

using sfw_db_cache_test::Media_db;
using sfw_db_cache_test::cacheArray;
using sfw_util_test::Framework_log_capture;
using Wexa::DBData::DbId;
using Wexa::Service::DBDataAccessPoint;
using Wexa::Service::DataAccess::ElementAccess;
using UpdateResult = Wexa::Service::ServiceDataAccessPoint::UpdateResult;

Poco::JSON::Object::Ptr jsonBody(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

class DbDataAccessTest : public ::testing::Test {
protected:
    Media_db db;
    DBDataAccessPoint access{db.cache()};

    size_t albumCount() { return db.cache().selectElement("media", "albums")->getXObjectIds().size(); }
};

TEST_F(DbDataAccessTest, InsertFromJsonChecksWholeBodyFirst)
{
    const UpdateResult inserted = access.insertElement("media", "albums", jsonBody(R"({"title":"Low","year":1977})"));
    ASSERT_EQ(inserted.value(), UpdateResult::OK);
    ASSERT_TRUE(inserted.created);
    EXPECT_EQ(inserted.created->getName(), "");
    const auto element = inserted.created.cast<Wexa::Data::ElementBase>();
    ASSERT_TRUE(element);
    EXPECT_EQ(element->service(), "media");
    EXPECT_EQ(element->resource(), "albums");

    // Only values the new object holds already: nothing to write, yet done.
    const UpdateResult same = access.insertElement("media", "albums", jsonBody(R"({"name":""})"));
    EXPECT_EQ(same.value(), UpdateResult::NO_UPDATE);
    EXPECT_TRUE(same.created);
    EXPECT_EQ(albumCount(), 2u);

    struct Row {
        std::string body;
        UpdateResult::Value result;
        std::string logged;
    };
    const std::vector<Row> refused{
        {R"({"title":"x","unknown":1})", UpdateResult::INVALID_OBJECT,
         "Failed to initialise element with unknown attribute unknown"},
        {R"({"title":"x","year":"abc"})", UpdateResult::INVALID_REQUEST, "Invalid value for attribute year"},
        {R"({"artist":"/media/artists"})", UpdateResult::PROCESSING_ERROR, "Failed to initialise attribute artist"},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.body);
        Framework_log_capture log;
        const UpdateResult result = access.insertElement("media", "albums", jsonBody(row.body));
        EXPECT_EQ(result.value(), row.result);
        EXPECT_FALSE(result.created);
        EXPECT_EQ(log.count(row.logged), 1u);
        EXPECT_EQ(albumCount(), 2u);
    }
    EXPECT_EQ(access.insertElement("media", "albums", Poco::JSON::Object::Ptr()).value(),
              UpdateResult::INVALID_OBJECT);
    EXPECT_EQ(access.insertElement("media", "nowhere", jsonBody("{}")).value(), UpdateResult::PROCESSING_ERROR);
    EXPECT_EQ(access.insertElement(Poco::URI("/media/albums/" + db.uuidOf(1)), jsonBody("{}")).value(),
              UpdateResult::INVALID_REQUEST);
    EXPECT_EQ(access.insertElement(Poco::URI("/media/albums"), jsonBody("{}")).value(), UpdateResult::NO_UPDATE);
}

TEST_F(DbDataAccessTest, UpdateWritesOnlyAfterEveryValuePassed)
{
    const DbId album = db.insert("albums");
    ASSERT_TRUE(db.set(album, "title", std::string("Low")));
    ASSERT_TRUE(db.set(album, "year", 1977));

    // "live" orders before "year": a bad year writes nothing at all.
    EXPECT_EQ(access.updateElement(album, jsonBody(R"({"live":true,"year":"abc"})")).value(),
              UpdateResult::INVALID_REQUEST);
    EXPECT_TRUE(db.valueOf(album, "live").isEmpty());

    // A null clears the working value; the store refuses the removal, and
    // the values ordered before it stay written.
    EXPECT_EQ(access.updateElement(album, jsonBody(R"({"live":true,"title":null,"year":1978})")).value(),
              UpdateResult::PROCESSING_ERROR);
    EXPECT_TRUE(db.valueOf(album, "live").convert<bool>());
    EXPECT_EQ(db.valueOf(album, "title").convert<std::string>(), "Low");
    EXPECT_EQ(db.valueOf(album, "year").convert<int>(), 1977);

    {
        Framework_log_capture log;
        EXPECT_EQ(access.updateElement(album, jsonBody(R"({"title":"Low","year":1977})")).value(),
                  UpdateResult::NO_UPDATE);
        EXPECT_EQ(log.count("Skip update of attribute"), 2u);
    }
    const std::string uuid = db.uuidOf(album);
    EXPECT_EQ(access.updateElement("media", "albums", uuid, jsonBody(R"({"tags":["a","b"]})")).value(), UpdateResult::OK);
    EXPECT_EQ(db.indexed("albums", "tags", std::string("b")), std::vector<DbId>{album});
    EXPECT_EQ(access.updateElement(Poco::URI("/media/albums/" + uuid), jsonBody(R"({"rating":2.5})")).value(),
              UpdateResult::OK);
    EXPECT_EQ(access.updateElement(album + 100, Poco::JSON::Object::Ptr()).value(), UpdateResult::NOT_FOUND);
    EXPECT_EQ(access.updateElement("media", "artists", uuid, jsonBody("{}")).value(), UpdateResult::NOT_FOUND);
    // The store owns the identity: a body's "id" is not written.
    EXPECT_EQ(access.updateElement(album, jsonBody(R"({"id":"00000000-0000-4000-8000-000000000001"})")).value(),
              UpdateResult::NO_UPDATE);
    EXPECT_EQ(db.valueOf(album, "id").convert<std::string>(), uuid);
}

// An element made elsewhere may carry any object id: the UUID decides which
// object it updates.
TEST_F(DbDataAccessTest, ElementUpdatesFindTheirObjectByUuid)
{
    const DbId first = db.insert("albums");
    const DbId second = db.insert("albums");
    Wexa::Data::ElementGeneric element("media", "albums", "renamed", Poco::UUID(db.uuidOf(second)), first);
    EXPECT_EQ(access.updateElement(element).value(), UpdateResult::OK);
    EXPECT_EQ(db.valueOf(second, "name").convert<std::string>(), "renamed");
    EXPECT_EQ(db.valueOf(first, "name").convert<std::string>(), "");

    const Wexa::Data::ElementBase::Ptr view = access.getElement(second);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->getName(), "renamed");
    EXPECT_EQ(access.deleteElement(*view).value(), UpdateResult::OK);
    Framework_log_capture log;
    EXPECT_EQ(access.deleteElement(*view).value(), UpdateResult::NOT_FOUND);
    EXPECT_EQ(log.count("Failed to delete element /media/albums/"), 1u);
    EXPECT_EQ(access.deleteElement("media", "albums", std::string("not a uuid")).value(),
              UpdateResult::PROCESSING_ERROR);

    // Inserting an element: its values, the store's own identity.
    Wexa::Data::ElementGeneric fresh("media", "albums", "new", Poco::UUID(db.uuidOf(first)), -1);
    const UpdateResult inserted = access.insertElement(fresh);
    ASSERT_EQ(inserted.value(), UpdateResult::OK);
    ASSERT_TRUE(inserted.created);
    EXPECT_NE(inserted.created->getId(), fresh.getId());
    EXPECT_EQ(inserted.created->getName(), "new");
}

TEST_F(DbDataAccessTest, ReadsHandOutKeptViews)
{
    const auto services = access.getServices();
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0]->getName(), "books");
    EXPECT_EQ(access.getService("media"), services[1]);
    EXPECT_FALSE(access.getService("Media"));
    const auto media = services[1];
    EXPECT_EQ(media->getUri().toString(), "/" + media->getId().toString());
    EXPECT_EQ(media->getPort(), 8080u);
    EXPECT_EQ(media->getPrivileges(), std::vector<std::string>{"read"});
    EXPECT_EQ(media->getSpecification(), "{\"service\":\"media\"}");
    const auto resources = media->getResources();
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(media->getResources(), resources);
    EXPECT_EQ(resources[0]->getName(), "albums");
    EXPECT_EQ(resources[0]->getDescription(), "the albums");
    EXPECT_EQ(resources[0]->getSpecification(), "{\"resource\":\"albums\"}");

    EXPECT_TRUE(access.getResources("absent").empty());
    EXPECT_FALSE(access.getResource("media", "Albums"));
    const auto albums = access.getResource("media", "albums");
    ASSERT_TRUE(albums);
    const DbId album = db.insert("albums");
    EXPECT_TRUE(albums->hasElement(album));
    EXPECT_FALSE(albums->getElement(album + 1));
    ASSERT_EQ(access.getElements("media", "albums").size(), 1u);

    const std::string uuid = db.uuidOf(album);
    for (const auto& view : {access.getElement(album), access.getElement(Poco::URI("/media/albums/" + uuid)),
                             access.getElement("media", "albums", Poco::UUID(uuid)), albums->getElement(album)}) {
        ASSERT_TRUE(view);
        EXPECT_EQ(view->getId().toString(), uuid);
        EXPECT_EQ(view->getUri().getPath(), "/media/albums/" + uuid);
    }
    EXPECT_FALSE(access.getElement(Poco::URI("/media/albums")));
    EXPECT_FALSE(access.getElement("media", "artists", uuid));

    // A kept view outlives the removal of its service's objects: the element
    // type still lists the row id, the store no longer has it.
    db.cache().deleteAllServicesWithName("media");
    try {
        albums->getElements();
        ADD_FAILURE() << "getElements found a removed object";
    } catch (const Poco::NotFoundException& e) {
        EXPECT_EQ(e.message(), "XObject with ID " + std::to_string(album) + " not available for resource albums");
    }
    EXPECT_FALSE(albums->getElement(album));
    EXPECT_EQ(access.getServices().size(), 2u);
}

TEST_F(DbDataAccessTest, ElementViewsConvertOnDemand)
{
    const DbId album = db.insert("albums");
    ASSERT_TRUE(db.set(album, "title", std::string("Low")));
    const Wexa::DBData::XObject::Ptr object = db.cache().selectXObject(album, 0);
    const ElementAccess view(object, "media", "albums", &db.cache());
    EXPECT_EQ(view.size(), 2u);
    EXPECT_FALSE(view.hasValue("year"));
    EXPECT_EQ(view.getValue("year"), nullptr);
    EXPECT_EQ(view.size(), 2u);
    EXPECT_TRUE(view.hasValue("title"));
    EXPECT_EQ(view.size(), 3u);
    // id, uri, name (the empty text) and title: stored values without a
    // value make no attribute.
    EXPECT_EQ(view.getAttributes().size(), 4u);

    EXPECT_THROW(ElementAccess(object, Poco::URI("/media/albums"), &db.cache()), Poco::InvalidArgumentException);
    EXPECT_THROW(ElementAccess(object, Poco::URI("/a/b/c/d"), &db.cache()), Poco::InvalidArgumentException);
    EXPECT_THROW(ElementAccess(Wexa::DBData::XObject::Ptr(), &db.cache()), Poco::NullPointerException);
    EXPECT_THROW(ElementAccess(object, nullptr), Poco::NullPointerException);
    const Wexa::DBData::XObject::Ptr bare(new Wexa::DBData::XObject(Wexa::DBData::Element::Ptr()));
    EXPECT_THROW(ElementAccess(bare, &db.cache()), Poco::NullPointerException);

    // Named for expansion, a reference is completed from the cache and
    // rendered with the referred object's attributes.
    const DbId kept = db.insert("artists");
    ASSERT_TRUE(db.set(kept, "title", std::string("Ravi")));
    ASSERT_TRUE(db.set(album, "artist", db.uriOf("artists", kept)));
    {
        const ElementAccess expanded(db.cache().selectXObject(album, 0), &db.cache());
        const auto rendered = expanded.toJSON(std::vector<std::string>{"artist", "absent"});
        ASSERT_TRUE(rendered->getObject("artist"));
        EXPECT_EQ(rendered->getObject("artist")->optValue<std::string>("title", ""), "Ravi");
        EXPECT_EQ(rendered->getValue<std::string>("title"), "Low");
    }

    // A reference the cache cannot complete stays as it is.
    const DbId artist = db.insert("artists");
    ASSERT_TRUE(db.set(album, "artist", db.uriOf("artists", artist)));
    const ElementAccess referring(db.cache().selectXObject(album, 0), &db.cache());
    ASSERT_TRUE(db.cache().deleteXObject(db.uuidOf(artist)));
    Framework_log_capture log;
    const auto rendered = referring.toJSON(1);
    EXPECT_EQ(log.count("Failed to resolve XObject references"), 1u);
    EXPECT_TRUE(rendered->has("artist"));
}

}  // namespace
