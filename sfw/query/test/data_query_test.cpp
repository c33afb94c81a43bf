// Data queries through the media fixture: what each kind of path answers
// (results, payload kinds, error texts and log lines), element lookups with
// and without the caller's access filter, index searches (each object once,
// AND across criteria, OR within one), literal search texts in bounded
// time, and faults of the data model or the filter answered, not thrown.

#include <gtest/gtest.h>

#include "album_set.h"
#include "log_capture_channel.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace sfw_query_test {
namespace {

using Wexa::Command::DataQuery;
using Wexa::Command::ElementAccessFilter;
using Wexa::Command::ElementAccessFilterPtr;
using Wexa::Command::QueryResponse;
using Wexa::Command::QueryResult;
using Wexa::Command::RequestBase;
using Wexa::Data::ElementQueryResult;

// Joins code and message with one blank, as in "404 not_found", so a test compares both at once.
// An answer without a response object gives an empty text, which equals no expected status.
std::string status_of(const QueryResponse& response)
{
    const auto object = response.getResponseObject();
    if (object.isNull()) {
        return "";
    }
    const auto status = object->getObject();
    return std::to_string(status->getValue<int>("code")) + " " + status->getValue<std::string>("message");
}

// For comparisons where order does not matter. Duplicates collapse in the set, so a test that
// cares about them has to check the size of names_of as well.
std::set<std::string> name_set(const QueryResponse& response)
{
    // The list is held in a variable because both iterators must come from the same vector; two
    // calls of names_of would give iterators of two different ones.
    const auto names = names_of(response);
    return {names.begin(), names.end()};
}

// One row of the path table. The result and the payload type are checked for every row, the answer
// and the log line only where the row gives a text.
struct Path_case {
    std::string target;
    QueryResult result;
    QueryResponse::Type type;
    // TEXT: the text; RESPONSE_OBJ errors: "code message"; empty: not checked.
    std::string answer;
    // A fragment of the error line logged, empty for none.
    std::string logged;
};

TEST(DataQueryPaths, EveryKindOfPathIsAnsweredAsItsTableRowSays)
{
    Album_set set;
    const std::string service_id = set.media.service.getIdentification().toString();
    const std::string resource_id = set.media.albums.getIdentification().toString();
    // Well formed, but not in the set: the album ids start with 00000001 to 0000001a. The lookup
    // so gets past the path check and ends as not found instead of as an invalid query.
    const std::string missing = "0badc0de-0000-4000-8000-000000000000";
    const Path_case cases[] = {
        {"/media/albums/word", Wexa::Command::INVALID_REQUEST, QueryResponse::RESPONSE_OBJ, "400 invalid query",
         "Debug: Query /media/albums/word is invalid"},
        {"/", Wexa::Command::INVALID_REQUEST, QueryResponse::RESPONSE_OBJ, "400 invalid query",
         "Debug: Can not apply query / onto /" + service_id},
        {"/id", Wexa::Command::INVALID_REQUEST, QueryResponse::RESPONSE_OBJ, "400 invalid query", "Can not apply query"},
        {"/radio/albums", Wexa::Command::INVALID_REQUEST, QueryResponse::RESPONSE_OBJ, "400 invalid query",
         "Can not apply query /radio/albums onto"},
        {"/media/records", Wexa::Command::NOT_FOUND, QueryResponse::RESPONSE_OBJ, "404 resource unknown",
         "Debug: Resource records is unknown for service media"},
        {"/media/id", Wexa::Command::OK, QueryResponse::TEXT, service_id, ""},
        {"/media/albums/$id", Wexa::Command::OK, QueryResponse::TEXT, resource_id, ""},
        {"/MEDIA/Albums/$id", Wexa::Command::OK, QueryResponse::TEXT, resource_id, ""},
        {"/media/spec", Wexa::Command::OK, QueryResponse::JSON_OBJ, "", ""},
        {"/media/albums/spec", Wexa::Command::OK, QueryResponse::JSON_OBJ, "", ""},
        {"/media/albums/logo.png", Wexa::Command::INVALID_REQUEST, QueryResponse::RESPONSE_OBJ, "400 invalid query",
         "Debug: Query /media/albums/logo.png is invalid"},
        {"/media/albums/" + missing, Wexa::Command::NOT_FOUND, QueryResponse::RESPONSE_OBJ, "",
         "Debug: Requested element /media/albums/" + missing + " not found"},
        {"/media/albums", Wexa::Command::OK, QueryResponse::RESPONSE_OBJ, "", ""},
    };
    for (const Path_case& c : cases) {
        // Made anew for each row, so the counts below cover this row's request alone.
        sfw_util_test::Framework_log_capture log;
        const QueryResponse response = ask(set.media.service, c.target);
        EXPECT_EQ(response.getOperationResult(), c.result) << c.target;
        EXPECT_EQ(response.getType(), c.type) << c.target;
        if (!c.answer.empty()) {
            // A TEXT payload is compared as it stands; the other kinds go through status_of, which
            // reads the code and message of the response object.
            EXPECT_EQ(c.type == QueryResponse::TEXT ? response.getText() : status_of(response), c.answer) << c.target;
        }
        if (!c.logged.empty()) {
            // Exactly one line: a fault reported twice on its way up fails here as well as one not
            // reported.
            EXPECT_EQ(log.count(c.logged), 1U) << c.target;
        }
        // Answered to the client, which asks as often as it likes.
        EXPECT_EQ(log.count("Error: "), 0U) << c.target;
    }
}

TEST(DataQueryPaths, TheServiceFieldDependsOnTheTrailingSlash)
{
    Album_set set;
    const auto with = ask(set.media.service, "/media").getResponseObject();
    const auto without = ask(set.media.service, "/media/").getResponseObject();
    ASSERT_FALSE(with.isNull());
    ASSERT_FALSE(without.isNull());
    EXPECT_TRUE(with->getObject()->has("service"));
    EXPECT_FALSE(without->getObject()->has("service"));
    // Both spellings list the same number of entries, so the slash decides about the service field
    // without emptying the data.
    EXPECT_EQ(with->getDataAsJsonArray()->size(), 2U);
    EXPECT_EQ(without->getDataAsJsonArray()->size(), 2U);
}

// Calls the resource overload directly with a resource the path does not name. The mismatch counts
// as a processing error and is logged as an error, unlike the client faults of the path table,
// which stay at debug level.
TEST(DataQueryPaths, AResourceAnswersOnlyForItsOwnPath)
{
    Album_set set;
    sfw_util_test::Framework_log_capture log;
    const RequestBase request{Poco::URI("/media/albums")};
    const QueryResponse response = DataQuery::apply(set.media.artists, request, {});
    EXPECT_EQ(response.getOperationResult(), Wexa::Command::PROCESSING_ERROR);
    EXPECT_EQ(response.getText(), "internal error");
    EXPECT_EQ(log.count("Error: Can not apply query /media/albums onto /media/artists"), 1U);
}

// Lets through the albums of the years it was made with.
class Year_filter : public ElementAccessFilter {
public:
    explicit Year_filter(std::set<int64_t> years) : m_years(std::move(years)) {}
    ElementQueryResult operator()(const ElementQueryResult& input) const override
    {
        ElementQueryResult out;
        for (const auto& element : input) {
            // An element of another type has no m_year to read, so the cast gives null and the
            // element is dropped. Elements that pass keep their input order.
            const auto* album = dynamic_cast<const sfw_data_fixture::Album*>(element.get());
            if (album != nullptr && m_years.count(album->m_year.getValue()) != 0) {
                out.push_back(element);
            }
        }
        return out;
    }

private:
    std::set<int64_t> m_years;
};

// Throws whatever the input is, even for an empty list, so any request that runs the filter meets
// the exception.
class Throwing_filter : public ElementAccessFilter {
public:
    ElementQueryResult operator()(const ElementQueryResult&) const override
    {
        throw Poco::IllegalStateException("access store unreachable");
    }
};

// Paging parameters are sent along on purpose: a path to one element answers with a JSON object
// rather than an array, and the offset and limit leave no paging part in it.
TEST(DataQueryElements, OneElementIsItsObjectWithoutPagingAndAHiddenOneIsNotFound)
{
    Album_set set;
    const Album_row& row = set.rows[4];
    const std::string target = "/media/albums/" + row.id;
    const auto shown = ask(set.media.service, target + "?$offset=-1&$limit=5");
    ASSERT_EQ(shown.getOperationResult(), Wexa::Command::OK);
    const auto object = shown.getResponseObject();
    EXPECT_EQ(object->getDataAsJsonObject()->getValue<std::string>("name"), row.name);
    EXPECT_TRUE(object->getPaging().isNull());
    // Paging may still empty a single answer.
    EXPECT_FALSE(ask(set.media.service, target + "?$limit=0").getResponseObject()->hasData());

    // Hidden by the filter and missing read the same.
    sfw_util_test::Framework_log_capture log;
    // Row 4 has the year 1960 + (4 * 7) % 13 = 1962, so a filter for 1963 hides just this album
    // from its own lookup.
    const ElementAccessFilterPtr other_years(new Year_filter({row.year + 1}));
    const auto hidden = ask(set.media.service, target, other_years);
    EXPECT_EQ(hidden.getOperationResult(), Wexa::Command::NOT_FOUND);
    EXPECT_EQ(status_of(hidden), "404 not_found");
    // The log line is the same as for an id that does not exist, so neither the answer nor the log
    // tells a hidden element from a missing one.
    EXPECT_EQ(log.count("Debug: Requested element " + target + " not found"), 1U);

    // The counterpart: with 1962 let through the same request succeeds, so the not found above
    // comes from the year and not from a filter being present.
    const ElementAccessFilterPtr own_year(new Year_filter({row.year}));
    EXPECT_EQ(ask(set.media.service, target, own_year).getOperationResult(), Wexa::Command::OK);
}

// The one service whose element part may be any file name: its elements
// are still found by id only.
class Cdn_service : public Wexa::Data::Service {
public:
    Cdn_service() : Service("cdn", "Images", 8081, Wexa::Data::Base::PropertyValueUuid()) {}
    const std::string& getSpecificationAsString() const override
    {
        // A function-local static, because the method returns a reference that must stay valid
        // after the call.
        static const std::string specification = R"({"name":"cdn","resources":["albums"]})";
        return specification;
    }
};

TEST(DataQueryElements, AnElementPartThatIsNoIdIsAnInvalidElementUuid)
{
    Cdn_service service;
    // Declared after the service it is built on and therefore destroyed before it; keep this
    // order.
    sfw_data_fixture::Album_resource albums(service);
    const Poco::UUID id("00000001-0000-4000-8000-000000000001");
    albums.take(Wexa::Data::Element::Ptr(new sfw_data_fixture::Album(albums, "Cover", 2001, id)));
    sfw_util_test::Framework_log_capture log;
    // Poco alone would read the leading 36 characters of the second as an id.
    for (const std::string element : {"logo.v2.png", "00000001-0000-4000-8000-0000000000010.png"}) {
        // The first 36 characters of the second name are exactly the id of the stored album,
        // followed by "0.png". A lookup that parsed only this prefix would answer with "Cover"
        // instead of refusing the request.
        const auto answer = ask(service, "/cdn/albums/" + element);
        EXPECT_EQ(answer.getOperationResult(), Wexa::Command::INVALID_REQUEST) << element;
        EXPECT_EQ(answer.getText(), "invalid element uuid") << element;
        EXPECT_EQ(log.count("Debug: Requested element identifier " + element + "is no valid uuid"), 1U) << element;
    }
    EXPECT_EQ(names_of(ask(service, "/cdn/albums?$sortby=name")), std::vector<std::string>{"Cover"});
    // The full id still finds the album, so the refusals above are due to the element part and not
    // to this service or its resource.
    const auto found = ask(service, "/cdn/albums/" + id.toString()).getResponseObject();
    EXPECT_EQ(found->getDataAsJsonObject()->getValue<std::string>("name"), "Cover");
}

// Covers both uses of the filter, on a collection and on a single element. The client sees only
// "internal error"; the exception's own text goes to the log.
TEST(DataQueryElements, AFilterThatThrowsIsAnsweredAsAnInternalError)
{
    Album_set set;
    sfw_util_test::Framework_log_capture log;
    const ElementAccessFilterPtr broken(new Throwing_filter());
    for (const std::string& target : std::vector<std::string>{"/media/albums", "/media/albums/" + set.rows[0].id}) {
        // Declared outside the macro so that the checks after EXPECT_NO_THROW can read it.
        QueryResponse response;
        EXPECT_NO_THROW(response = ask(set.media.service, target, broken)) << target;
        EXPECT_EQ(response.getOperationResult(), Wexa::Command::PROCESSING_ERROR) << target;
        EXPECT_EQ(response.getText(), "internal error") << target;
    }
    // The capture spans both requests, so one line is expected from each.
    EXPECT_EQ(log.count("access store unreachable"), 2U);
}

TEST(DataQuerySearch, CriteriaAreAndValuesOfOneAreOrEachObjectOnce)
{
    Album_set set;
    // All names that start with "Ra". "Rumours" and "Revolver" share only the "R", so they show
    // whether the second letter counts.
    const std::set<std::string> ra{"Ramones", "Raw Power", "Random Access Memories"};
    struct Case {
        std::string query;
        std::set<std::string> names;
    };
    int64_t ramones_year = 0;
    // The year is read from the rows instead of being written down. For Ramones, row 22, it is
    // 1960 + (22 * 7) % 13 = 1971, which Kind of Blue, row 9, shares.
    for (const auto& row : set.rows) {
        if (row.name == "Ramones") {
            ramones_year = row.year;
        }
    }
    std::set<std::string> of_that_year;
    for (const auto& row : set.rows) {
        if (row.year == ramones_year) {
            of_that_year.insert(row.name);
        }
    }
    // "%25" is the URL form of "%", which here stands for any ending. Ramones matches all three
    // values of the second case and must still come once. In the third, "Ra%" yields three albums
    // and 1971 yields Ramones and Kind of Blue, so only Ramones is in both. "ra%" finds nothing
    // because case counts, and an unknown property empties the whole conjunction.
    const Case cases[] = {
        {"name=Ra%25", ra},
        {"name=Ra%25,Ram%25,Ramones", ra},
        {"name=Ra%25&year=" + std::to_string(ramones_year), {"Ramones"}},
        {"$q=" + std::to_string(ramones_year), of_that_year},
        {"$q=Ra%25&name=R%25", ra},
        {"name=ra%25", {}},
        {"nosuch=1", {}},
        {"name=Ra%25&nosuch=1", {}},
        {"name=Ra.*", {}},
    };
    for (const Case& c : cases) {
        const auto response = ask(set.media.service, "/media/albums?" + c.query);
        ASSERT_EQ(response.getOperationResult(), Wexa::Command::OK) << c.query;
        const auto names = names_of(response);
        // Compared as a list size first, because name_set would hide an album that was returned
        // twice.
        EXPECT_EQ(names.size(), c.names.size()) << c.query;
        EXPECT_EQ(name_set(response), c.names) << c.query;
    }
}

TEST(DataQuerySearch, ARegularExpressionLookingTextIsLiteralAndQuick)
{
    Album_set set;
    // Read as a pattern, "(a+)+$" would backtrack on this name for ages.
    auto* trap = new sfw_data_fixture::Album(set.media.albums, std::string(30, 'a') + "!", 1990);
    // Starts with the characters of the search text itself, so it is the one album a literal
    // prefix search may find. The trap's name starts with "a" and must stay out.
    auto* literal = new sfw_data_fixture::Album(set.media.albums, "(a+)+$ and more", 1991);
    // The raw pointers stay usable only while a shared pointer owns the album; the test never
    // deletes them itself.
    set.media.albums.take(Wexa::Data::Element::Ptr(trap));
    set.media.albums.take(Wexa::Data::Element::Ptr(literal));
    // "+" written as %2B, since a query's "+" stands for a blank.
    for (const std::string query : {"name=(a%2B)%2B$%25", "$q=(a%2B)%2B$%25"}) {
        const auto start = std::chrono::steady_clock::now();
        QueryResponse response;
        EXPECT_NO_THROW(response = ask(set.media.service, "/media/albums?" + query)) << query;
        // A generous bound: a literal comparison needs a tiny part of it, while a backtracking
        // match over thirty letters doubles its work with each further letter.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << query;
        EXPECT_EQ(names_of(response), std::vector<std::string>{"(a+)+$ and more"}) << query;
    }
}

TEST(DataQuerySearch, ACombinedQuerySkipsNullEntriesWithAWarning)
{
    Album_set set;
    sfw_util_test::Framework_log_capture log;
    Wexa::Command::PropertyIndexCombinedQuery query;
    // The empty braces make a null pointer entry. It comes first, so it is skipped while the
    // result is still empty, and that must not be taken for a sub-query that found nothing.
    query.queryList.push_back({});
    const RequestBase request{Poco::URI("/media/albums?name=Ra%25")};
    DataQuery::createSearchQuery(request, query);
    // The null entry stays in the list and the single name criterion is appended behind it.
    ASSERT_EQ(query.queryList.size(), 2U);
    ElementQueryResult found;
    set.media.albums.findElements(query, found);
    // The three "Ra" albums, the same as without the null entry.
    EXPECT_EQ(found.size(), 3U);
    EXPECT_EQ(log.count("Warning: Found invalid entry in query list!"), 1U);
}

}  // namespace
}  // namespace sfw_query_test
