/*
 * Sends GET targets and websocket subscriptions through the cache's queryCache and checks status,
 * MIME type and body. The fixture fills five albums before a test starts, and gtest builds a new
 * fixture object per test, so the artists added or deleted in one test are unknown to the others.
 * getFromCache turns a target string into a request and returns status and response together. The
 * port goes along with the request, because the cache uses it to decide whether a service may
 * answer. Most expectations sit in tables, where SCOPED_TRACE names the row that failed.
 */
#include "cache_fixture.h"
#include "log_capture_channel.h"

#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Command/RequestBase.h"
#include "sfw/rest/Command/WebSocketRequestObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace {

using sfw_db_cache_test::compactJson;
using sfw_db_cache_test::Media_db;
using sfw_db_cache_test::memberPaths;
using sfw_db_cache_test::cacheArray;
using sfw_util_test::Framework_log_capture;
using Wexa::Command::HttpResponse;
using Wexa::Command::RequestBase;
using Wexa::DBData::DbId;
using Status = Poco::Net::HTTPResponse::HTTPStatus;

struct Answer {
    Status status;
    HttpResponse response;

    // Null when the body has no array under "data". A single element answers with an object there,
    // so it is read with getObject instead.
    Poco::JSON::Array::Ptr data() const { return response.getJson()->getArray("data"); }
    // The "title" of every item of "data", in order.
    std::vector<std::string> titles() const
    {
        std::vector<std::string> out;
        // An item without a title still yields an entry, "-", so the result keeps the length and
        // order of "data".
        for (const auto& item : *data()) {
            const auto object = item.extract<Poco::JSON::Object::Ptr>();
            out.push_back(object->has("title") ? object->getValue<std::string>("title") : "-");
        }
        return out;
    }
};

// The default port is that of the service "media". The cache fills the response in place and
// returns the status separately, so both are needed to judge an answer.
Answer getFromCache(Media_db& db, const std::string& target, Poco::UInt16 port = 8080)
{
    const RequestBase request{Poco::URI(target)};
    Answer answer{Status::HTTP_OK, HttpResponse()};
    answer.status = db.cache().queryCache(request, answer.response, port);
    return answer;
}

// Albums with titles, years and genres, for the searches of the table.
class DbCacheQueryTest : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body, so the tests can index ids without
    // checking its size. ids follows the table: ids[0] is "abc".
    void SetUp() override
    {
        const std::vector<std::tuple<std::string, int, std::string>> albums{
            {"abc", 2001, "rock"}, {"xab", 2001, "rock"}, {"abd", 1999, "jazz"},
            {"a.b", 2001, "pop"},  {"zzz", 2001, "jazz"},
        };
        // Fixed UUIDs: no id can match a search value by chance.
        for (const auto& [title, year, genre] : albums) {
            // The suffix is the number of albums inserted so far, so "abc" ends in 0 and "zzz" in
            // 4. A single digit completes the 36 characters of a UUID, which limits this scheme to
            // ten albums.
            const DbId id = db.insert("albums", "00000000-0000-4000-8000-00000000000" + std::to_string(ids.size()));
            ids.push_back(id);
            ASSERT_TRUE(db.set(id, "title", title));
            ASSERT_TRUE(db.set(id, "year", year));
            ASSERT_TRUE(db.set(id, "tags", cacheArray({genre})));
        }
    }

    Media_db db;
    std::vector<DbId> ids;
};

// A value must match the whole attribute, with % (%25 in a URL) standing for further characters. A
// comma separates alternatives, while separate parameters must all hold: ab%25 finds "abc" and
// "abd", and year=2001 then drops "abd", which is from 1999.
TEST_F(DbCacheQueryTest, SearchesSelectAndCombine)
{
    struct Row {
        std::string query;
        std::vector<std::string> titles;
    };
    // Items come sorted by "id" (the query filter's default order), so the
    // table compares sets.
    const std::vector<Row> rows{
        {"", {"abc", "xab", "abd", "a.b", "zzz"}},
        {"?title=ab%25", {"abc", "abd"}},
        {"?title=abc", {"abc"}},
        {"?title=ab", {}},
        {"?title=a.b", {"a.b"}},
        {"?title=a%25b", {"a.b"}},
        {"?title=ab%25&year=2001", {"abc"}},
        {"?title=abc,zzz", {"abc", "zzz"}},
        {"?title=ab,abc", {"abc"}},
        {"?tags=jazz", {"abd", "zzz"}},
        {"?$q=rock", {"abc", "xab"}},
        {"?$q=rock&year=2001", {"abc", "xab"}},
        {"?$q=jazz&year=2001", {"zzz"}},
        {"?$q=ab%25&tags=rock", {"abc"}},
        {"?nosuch=1", {}},
    };
    // $q names no attribute: it finds rock in the tags and ab%25 in the titles. $q=jazz matches
    // "abd" and "zzz", and year=2001 leaves "zzz". An unknown attribute such as nosuch matches
    // nothing but is no error, so the checks for 200 and "ok" hold for that row too.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        const Answer answer = getFromCache(db, "/media/albums" + row.query);
        ASSERT_EQ(answer.status, Status::HTTP_OK);
        EXPECT_EQ(answer.response.getJson()->getValue<std::string>("status"), "ok");
        std::vector<std::string> got = answer.titles();
        std::vector<std::string> expected = row.titles;
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
}

// The offset counts from zero, so offset 1 and limit 2 leave the second and third of five albums.
// The expected page is cut from the unpaged answer, so the test depends on both requests using the
// same order, not on a particular one.
TEST_F(DbCacheQueryTest, PagingCutsThePage)
{
    const Answer all = getFromCache(db, "/media/albums");
    const Answer page = getFromCache(db, "/media/albums?$offset=1&$limit=2");
    ASSERT_EQ(page.status, Status::HTTP_OK);
    const std::vector<std::string> titles = all.titles();
    EXPECT_EQ(page.titles(), std::vector<std::string>(titles.begin() + 1, titles.begin() + 3));
    EXPECT_TRUE(page.response.getJson()->has("paging"));
    EXPECT_FALSE(all.response.getJson()->has("paging"));
}

// The ids of the system and of a service are answered even on port 9999, which belongs to neither
// service. Resources demand their service's port: albums on 8081 and shelf on 8080 are 404
// although both exist.
TEST_F(DbCacheQueryTest, LevelsOfTheTree)
{
    const auto media = db.cache().selectService("media");
    struct Row {
        std::string target;
        Poco::UInt16 port;
        Status status;
        std::string mime;
        std::string text;
    };
    const std::vector<Row> rows{
        {"/id", 9999, Status::HTTP_OK, "text/plain", db.cache().getSystemUUID().toString()},
        {"/media/id", 9999, Status::HTTP_OK, "text/plain", media->getId().toString()},
        {"/media/spec", 8080, Status::HTTP_OK, "application/json; charset=utf-8", "{\"service\":\"media\"}"},
        {"/media/albums/id", 8080, Status::HTTP_OK, "text/plain", media->getResource("albums")->getId().toString()},
        {"/media/albums/spec", 8080, Status::HTTP_OK, "application/json; charset=utf-8", "{\"resource\":\"albums\"}"},
        {"/media/accessrights", 8080, Status::HTTP_NOT_FOUND, "", ""},
        {"/media/albums", 8081, Status::HTTP_NOT_FOUND, "", ""},
        {"/books/shelf", 8080, Status::HTTP_NOT_FOUND, "", ""},
        {"/nosuch", 8080, Status::HTTP_NOT_FOUND, "", ""},
        {"/media/nosuch", 8080, Status::HTTP_NOT_FOUND, "", ""},
        {"/media/albums/00000000-0000-4000-8000-0000000000ff", 8080, Status::HTTP_NOT_FOUND, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        const Answer answer = getFromCache(db, row.target, row.port);
        EXPECT_EQ(answer.status, row.status);
        // Rows without a MIME type are refusals, where just the status counts.
        if (!row.mime.empty()) {
            EXPECT_EQ(answer.response.getMimetype(), row.mime);
            EXPECT_EQ(answer.response.getText(), row.text);
        }
    }

    // The root lists the services (the query filter orders them, by "id"
    // unless asked otherwise), and filters like any list.
    const Answer root = getFromCache(db, "/?$sortby=name", 1);
    // Port 1 belongs to neither service, yet both are listed: the root does not select by port.
    ASSERT_EQ(root.status, Status::HTTP_OK);
    std::vector<std::string> names;
    for (const auto& item : *root.data()) {
        names.push_back(item.extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("name"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"books", "media"}));
    EXPECT_EQ(getFromCache(db, "/?name=media", 1).data()->size(), 1u);

    // "/media" describes the service too; "/media/" lists only its resources.
    const Answer service = getFromCache(db, "/media");
    const Answer resources = getFromCache(db, "/media/");
    ASSERT_EQ(service.status, Status::HTTP_OK);
    ASSERT_EQ(resources.status, Status::HTTP_OK);
    EXPECT_TRUE(service.response.getJson()->has("service"));
    EXPECT_FALSE(resources.response.getJson()->has("service"));
    EXPECT_EQ(resources.data()->size(), 2u);

    const Answer element = getFromCache(db, "/media/albums/" + db.uuidOf(ids[0]));
    ASSERT_EQ(element.status, Status::HTTP_OK);
    EXPECT_EQ(element.response.getJson()->getObject("data")->getValue<std::string>("title"), "abc");
}

// The album refers to an artist, who refers to a friend. $expand=1 renders the artist in full with
// the friend as a stub of id, name and uri; with 0 the artist itself is the stub.
TEST_F(DbCacheQueryTest, ExpansionAndDanglingReferenceOverGet)
{
    const DbId artist = db.insert("artists");
    const DbId other = db.insert("artists");
    ASSERT_TRUE(db.set(artist, "title", std::string("Bowie")));
    ASSERT_TRUE(db.set(artist, "friend", db.uriOf("artists", other)));
    ASSERT_TRUE(db.set(ids[0], "artist", db.uriOf("artists", artist)));
    const std::string target = "/media/albums/" + db.uuidOf(ids[0]);

    struct Row {
        std::string query;
        std::set<std::string> artistPaths;
    };
    const std::vector<Row> rows{
        {"", {"artist", "artist.id", "artist.name", "artist.uri"}},
        {"?$expand=0", {"artist", "artist.id", "artist.name", "artist.uri"}},
        {"?$expand=1",
         {"artist", "artist.id", "artist.name", "artist.uri", "artist.title", "artist.friend", "artist.friend.id",
          "artist.friend.name", "artist.friend.uri"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        const Answer answer = getFromCache(db, target + row.query);
        ASSERT_EQ(answer.status, Status::HTTP_OK);
        std::set<std::string> artistPaths;
        for (const auto& path : memberPaths(*answer.response.getJson()->getObject("data"))) {
            // rfind from position 0 can match at the start alone, so this keeps "artist.friend.id"
            // and drops "title".
            if (path.rfind("artist", 0) == 0) {
                artistPaths.insert(path);
            }
        }
        EXPECT_EQ(artistPaths, row.artistPaths);
    }

    ASSERT_TRUE(db.cache().deleteXObject(db.uuidOf(artist)));
    // The album still holds its reference after the artist is deleted. The first request meets it,
    // logs and drops it; the second finds nothing to report. A new capture per round keeps the two
    // counts apart.
    for (int round = 0; round < 2; ++round) {
        Framework_log_capture log;
        const Answer answer = getFromCache(db, target);
        ASSERT_EQ(answer.status, Status::HTTP_OK);
        EXPECT_FALSE(answer.response.getJson()->getObject("data")->has("artist"));
        EXPECT_EQ(log.count("Failed to retrieve references for"), round == 0 ? 1u : 0u);
    }
}

// Subscriptions are stricter than GET: "/media/id" gives 200 there but 500 and a log line here,
// and "/" is 404 instead of a list of services. Searches and the port check on a resource work as
// they do for GET.
TEST_F(DbCacheQueryTest, WebsocketAnswers)
{
    auto ask = [this](const std::string& event, Poco::UInt16 port) {
        // The event is pasted into the JSON text unescaped, so targets passed to ask must not
        // contain quotes or backslashes.
        const Wexa::Command::WebSocketRequestObject request("{\"type\":\"subscribe\",\"event\":\"" + event + "\"}");
        Wexa::Command::WebSocketResponseObject response(request);
        const Status status = db.cache().queryCache(request, response, port);
        return std::make_pair(status, response);
    };
    Framework_log_capture log;
    EXPECT_EQ(ask("/media/id", 8080).first, Status::HTTP_INTERNAL_SERVER_ERROR);
    EXPECT_EQ(log.count("Subscriptions to reserved keywords not allowed. (4)"), 1u);
    EXPECT_EQ(ask("/", 8080).first, Status::HTTP_NOT_FOUND);
    const auto albums = ask("/media/albums?title=abc", 8080);
    ASSERT_EQ(albums.first, Status::HTTP_OK);
    const auto data = albums.second.getDataAsJsonArray();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), 1u);
    EXPECT_EQ(data->getObject(0)->getValue<std::string>("title"), "abc");
    EXPECT_EQ(ask("/media/albums", 8081).first, Status::HTTP_NOT_FOUND);
}

}  // namespace
