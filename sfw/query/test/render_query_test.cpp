// Rendering a query result: sorting (a missing property, values of
// different types answered as an invalid request, null entries, values that
// change while the sort runs), the default page of 25, the total-only page,
// an unusable sort criterion and field selection.

#include <gtest/gtest.h>

#include "album_set.h"
#include "log_capture_channel.h"

#include "sfw/data/Data/Base/Property.h"
#include "sfw/query/Command/SortingFilter.h"
#include "sfw/rest/Command/Query/Paging.h"

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace sfw_query_test {
namespace {

using Wexa::Command::DataQuery;
using Wexa::Command::QueryResponse;
using Wexa::Command::RequestBase;
using Wexa::Data::ElementQueryResult;

// An album-like element whose "year" is text, not a number.
class Text_year : public Wexa::Data::Element {
public:
    Text_year(Wexa::Data::AbstractResource& resource, const std::string& name, const std::string& year)
        : Element(sfw_data_fixture::Album::TYPE_NAME, &resource, Wexa::Data::Base::PropertyValueString(name),
                  Wexa::Data::Base::PropertyValueUuid(Poco::UUIDGenerator::defaultGenerator().createRandom())),
          m_year("year", this, Wexa::Data::Base::PropertyValueString(year))
    {
    }
    ~Text_year() override { releaseElement(); }

    Wexa::Data::Base::PropertyString m_year;
};

std::vector<std::string> sorted_names(const Album_set& set, bool descending)
{
    std::vector<std::string> names;
    for (const auto& row : set.rows) {
        names.push_back(row.name);
    }
    std::sort(names.begin(), names.end());
    if (descending) {
        std::reverse(names.begin(), names.end());
    }
    return names;
}

TEST(DataQuerySort, ValuesOfDifferentTypesAreAnInvalidRequestNeverAThrow)
{
    Album_set set;
    set.media.albums.take(Wexa::Data::Element::Ptr(new Text_year(set.media.albums, "Odd", "nineteen-ninety")));
    sfw_util_test::Framework_log_capture log;
    for (const std::string sortby : {"year", "-year", "name,year", "rating,-year"}) {
        QueryResponse response;
        ASSERT_NO_THROW(response = ask(set.media.service, "/media/albums?$sortby=" + sortby)) << sortby;
        EXPECT_EQ(response.getOperationResult(), Wexa::Command::INVALID_REQUEST) << sortby;
        const auto status = response.getResponseObject()->getObject();
        EXPECT_EQ(status->getValue<int>("code"), 400) << sortby;
        EXPECT_EQ(status->getValue<std::string>("message"), "invalid request") << sortby;
    }
    EXPECT_EQ(log.count("the values of \"year\" have different types"), 4U);
    // A field whose values agree still sorts.
    const auto by_name = ask(set.media.service, "/media/albums?$sortby=name&$limit=3");
    EXPECT_EQ(by_name.getOperationResult(), Wexa::Command::OK);
    EXPECT_EQ(names_of(by_name).size(), 3U);
}

TEST(DataQuerySort, TheFilterLetsTheComparisonsThrowThroughAndTheRenderAnswers)
{
    Album_set set;
    ElementQueryResult mixed{set.albums[0], Wexa::Data::Element::Ptr(new Text_year(set.media.albums, "Odd", "x")),
                             set.albums[1]};
    const Wexa::Command::SortingParameter by_year("year");
    const Wexa::Command::ElementSortingFilter filter(by_year);
    EXPECT_THROW(filter(mixed), std::runtime_error);
    EXPECT_EQ(mixed.size(), 3U);
    EXPECT_EQ(Wexa::Command::findUnsortableField(mixed, by_year), "year");
    const RequestBase request{Poco::URI("/media/albums?$sortby=year")};
    EXPECT_EQ(DataQuery::renderQueryResult(mixed, request).getOperationResult(), Wexa::Command::INVALID_REQUEST);
}

TEST(DataQuerySort, NullEntriesGoLastAndAreNotRendered)
{
    Album_set set;
    ElementQueryResult list{{}, set.albums[3], {}, set.albums[1], set.albums[2], {}};
    const Wexa::Command::SortingParameter by_name("name");
    const Wexa::Command::ElementSortingFilter filter(by_name);
    const ElementQueryResult sorted = filter(list);
    ASSERT_EQ(sorted.size(), list.size());
    EXPECT_TRUE(sorted[3].isNull() && sorted[4].isNull() && sorted[5].isNull());
    const RequestBase request{Poco::URI("/media/albums?$sortby=-name")};
    const auto response = DataQuery::renderQueryResult(list, request);
    ASSERT_EQ(response.getOperationResult(), Wexa::Command::OK);
    std::vector<std::string> expected{set.rows[1].name, set.rows[2].name, set.rows[3].name};
    std::sort(expected.rbegin(), expected.rend());
    EXPECT_EQ(names_of(response), expected);
}

// The element ordering on its own puts every list in the filter's order.
TEST(DataQuerySort, TheElementOrderingAgreesWithTheFilter)
{
    Album_set set;
    ElementQueryResult list = set.albums;
    list.insert(list.begin() + 2, Wexa::Data::Element::Ptr());
    for (const char* criteria : {"name", "-name", "rating,name", "-rating,name", "year,-name"}) {
        SCOPED_TRACE(criteria);
        const Wexa::Command::SortingParameter sortby(criteria);
        const Wexa::Command::ElementPredicateLessThan less(sortby);
        ElementQueryResult by_predicate = list;
        std::sort(by_predicate.begin(), by_predicate.end(), less);
        const ElementQueryResult by_filter = Wexa::Command::ElementSortingFilter(sortby)(list);
        ASSERT_EQ(by_predicate.size(), by_filter.size());
        for (std::size_t i = 0; i < by_filter.size(); ++i) {
            EXPECT_EQ(by_predicate[i].get(), by_filter[i].get()) << i;
        }
        EXPECT_FALSE(less(list[0], list[0]));
        EXPECT_TRUE(less(list[0], Wexa::Data::Element::Ptr()));
        EXPECT_FALSE(less(Wexa::Data::Element::Ptr(), list[0]));
    }
}

TEST(DataQuerySort, AlbumsWithoutARatingGoLastAscendingAndFirstDescending)
{
    Album_set set;
    std::vector<std::string> rated;
    for (std::size_t i = 0; i < set.rows.size(); i += 3) {
        rated.push_back(set.rows[i].name);
    }
    const auto has_rating = [&](const std::string& name) {
        return std::find(rated.begin(), rated.end(), name) != rated.end();
    };
    const auto up = names_of(ask(set.media.service, "/media/albums?$sortby=rating,name&$limit=26"));
    const auto down = names_of(ask(set.media.service, "/media/albums?$sortby=-rating,name&$limit=26"));
    ASSERT_EQ(up.size(), 26U);
    ASSERT_EQ(down.size(), 26U);
    for (std::size_t i = 0; i < up.size(); ++i) {
        EXPECT_EQ(has_rating(up[i]), i < rated.size()) << i << " " << up[i];
        EXPECT_EQ(has_rating(down[i]), i >= up.size() - rated.size()) << i << " " << down[i];
    }
}

// Array values order element by element, a shorter prefix first.
TEST(DataQuerySort, ArraysOrderElementByElement)
{
    std::vector<Album_row> rows = album_rows();
    rows.resize(4);
    Album_set set(rows);
    const char* const tags[] = {R"(["b"])", R"(["a","z"])", R"([])", R"(["a"])"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(static_cast<sfw_data_fixture::Album&>(*set.albums[i]).m_tags.setValueFromString(tags[i])) << i;
    }
    const std::vector<std::string> up{rows[2].name, rows[3].name, rows[1].name, rows[0].name};
    const auto ascending = ask(set.media.service, "/media/albums?$sortby=tags");
    EXPECT_EQ(ascending.getOperationResult(), Wexa::Command::OK);
    EXPECT_EQ(names_of(ascending), up);
    EXPECT_EQ(names_of(ask(set.media.service, "/media/albums?$sortby=-tags")),
              std::vector<std::string>(up.rbegin(), up.rend()));
}

TEST(DataQueryPaging, TwentyFiveAreOnePageTwentySixGetTheDefaultPage)
{
    auto rows = album_rows();
    rows.pop_back();
    Album_set twenty_five(rows);
    const auto all = ask(twenty_five.media.service, "/media/albums?$sortby=name");
    EXPECT_EQ(names_of(all), sorted_names(twenty_five, false));
    EXPECT_TRUE(all.getResponseObject()->getPaging().isNull());

    Album_set twenty_six;
    const auto page = ask(twenty_six.media.service, "/media/albums?$sortby=-name");
    auto expected = sorted_names(twenty_six, true);
    expected.pop_back();
    EXPECT_EQ(names_of(page), expected);
    const auto paging = page.getResponseObject()->getPaging();
    ASSERT_FALSE(paging.isNull());
    EXPECT_EQ(paging->getValue<int>("offset"), 0);
    EXPECT_EQ(paging->getValue<int>("limit"), 25);
    EXPECT_EQ(paging->getValue<int>("total"), 26);
}

TEST(DataQueryPaging, ALimitOfZeroGivesTheTotalOnly)
{
    Album_set set;
    const auto response = ask(set.media.service, "/media/albums?name=Ra%25&$limit=0");
    ASSERT_EQ(response.getOperationResult(), Wexa::Command::OK);
    const auto object = response.getResponseObject();
    EXPECT_EQ(object->getDataAsJsonArray()->size(), 0U);
    EXPECT_EQ(json_text(object->getPaging()), R"({"total":3})");
}

// Stores a criterion of another class under the sort key, as a request
// built in code could: the sort criterion is then unusable.
class Unusable_sort_request : public RequestBase {
public:
    explicit Unusable_sort_request(const std::string& target) : RequestBase(Poco::URI(target))
    {
        renderCriteria[typeid(Wexa::Command::SortingParameter).name()].push_back(
            new Wexa::Command::Paging(int64_t{0}, int64_t{5}));
    }
};

TEST(DataQuerySort, AnUnusableSortCriterionIsAnsweredWithTheStatusObject)
{
    Album_set set;
    sfw_util_test::Framework_log_capture log;
    const Unusable_sort_request request("/media/albums");
    const auto response = DataQuery::apply(set.media.service, request, {});
    EXPECT_EQ(response.getOperationResult(), Wexa::Command::INVALID_REQUEST);
    ASSERT_EQ(response.getType(), QueryResponse::JSON_OBJ);
    const auto status = response.getJsonObj();
    EXPECT_EQ(status->getValue<std::string>("status"), "error");
    EXPECT_EQ(status->getValue<int>("code"), 400);
    EXPECT_EQ(status->getValue<std::string>("message"), "invalid query parameter");
    EXPECT_EQ(log.count("Debug: Invalid use of query keyword $sortby"), 1U);
}

TEST(DataQueryRender, FieldsTrimEveryObject)
{
    Album_set set;
    const auto response = ask(set.media.service, "/media/albums?$sortby=name&$limit=2&$fields=name");
    const auto data = response.getResponseObject()->getDataAsJsonArray();
    ASSERT_EQ(data->size(), 2U);
    // The identity (id, uri) stays with every object.
    for (unsigned i = 0; i < data->size(); ++i) {
        const auto object = data->getObject(i);
        EXPECT_TRUE(object->has("name") && !object->has("year") && !object->has("tags")) << json_text(object);
    }
}

TEST(DataQuerySort, SortingWhileAnotherThreadChangesTheValuesStaysSound)
{
    Album_set set;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        int64_t round = 0;
        while (!done.load()) {
            for (auto element : set.albums) {
                auto* album = dynamic_cast<sfw_data_fixture::Album*>(element.get());
                album->m_year.setValueFromString(std::to_string(1960 + (round++ * 7) % 40));
            }
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int answers = 0;
    while (std::chrono::steady_clock::now() < until || answers < 20) {
        const auto response = ask(set.media.service, "/media/albums?$sortby=-year,name&$limit=26");
        ASSERT_EQ(response.getOperationResult(), Wexa::Command::OK);
        ASSERT_EQ(names_of(response).size(), 26U);
        ++answers;
    }
    done = true;
    writer.join();
}

}  // namespace
}  // namespace sfw_query_test
