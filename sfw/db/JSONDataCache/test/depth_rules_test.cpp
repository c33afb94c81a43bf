#include "cache_fixture.h"

#include "sfw/db/DataAccess/DBDataAccessPoint.h"
#include "sfw/db/JSONDataCache/DBDataToJSONTransformator.h"

#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

namespace {

using sfw_db_cache_test::Media_db;
using sfw_db_cache_test::memberPaths;
using sfw_db_cache_test::cacheArray;
using Wexa::DBData::DbId;
using Wexa::DBData::XObject;
using Wexa::JSONDataCache::DBDataToJSONTransformator;

// The depth rules, one table for the three places that apply them: the
// cache's selection (which resolves references), the rendering of rows
// (which walks them) and an element view of the data access (which
// completes stub references from the cache, two levels deep, before it
// writes JSON). -1 keeps the identity, 0 turns references into stubs, 1
// renders them in full with stubs inside, 2 one level more. The artists
// refer to each other, so every walk ends only by depth.
TEST(DbDepthRulesTest, SelectionRenderingAndViewsAgree)
{
    Media_db db;
    const DbId album = db.insert("albums");
    const DbId bowie = db.insert("artists");
    const DbId eno = db.insert("artists");
    ASSERT_TRUE(db.set(album, "title", std::string("Low")));
    ASSERT_TRUE(db.set(album, "artist", db.uriOf("artists", bowie)));
    ASSERT_TRUE(db.set(album, "guests", cacheArray({db.uriOf("artists", eno)})));
    ASSERT_TRUE(db.set(bowie, "title", std::string("Bowie")));
    ASSERT_TRUE(db.set(bowie, "friend", db.uriOf("artists", eno)));
    ASSERT_TRUE(db.set(eno, "title", std::string("Eno")));
    ASSERT_TRUE(db.set(eno, "friend", db.uriOf("artists", bowie)));

    Wexa::Service::DBDataAccessPoint access(db.cache());
    using Paths = std::set<std::string>;
    auto join = [](std::initializer_list<Paths> parts) {
        Paths all;
        for (const auto& part : parts) {
            all.insert(part.begin(), part.end());
        }
        return all;
    };
    auto stub = [](const std::string& at) { return Paths{at + ".id", at + ".name", at + ".uri"}; };
    auto full = [](const std::string& at) {
        return Paths{at + ".id", at + ".name", at + ".uri", at + ".title", at + ".friend"};
    };
    const Paths album_members{"id", "name", "uri", "title", "artist", "guests"};

    struct Row {
        int depth;
        Paths paths;
    };
    const std::vector<Row> rows{
        {-1, {"id", "name", "uri"}},
        {0, join({album_members, stub("artist"), stub("guests[]")})},
        {1, join({album_members, full("artist"), stub("artist.friend"), full("guests[]"), stub("guests[].friend")})},
        {2, join({album_members, full("artist"), full("artist.friend"), stub("artist.friend.friend"), full("guests[]"),
                  full("guests[].friend"), stub("guests[].friend.friend")})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("depth " + std::to_string(row.depth));
        const XObject::Ptr selected = db.cache().selectXObject(album, row.depth);
        ASSERT_TRUE(selected);
        Poco::JSON::Object rendered;
        ASSERT_TRUE(DBDataToJSONTransformator::transformXObjectToJSONObject(*selected, rendered, row.depth));
        EXPECT_EQ(memberPaths(rendered), row.paths);

        const Wexa::Data::ElementBase::Ptr view = access.getElement(album);
        ASSERT_TRUE(view);
        EXPECT_EQ(memberPaths(*view->toJSON(row.depth)), row.paths);
    }
}

}  // namespace
