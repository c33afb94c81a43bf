/*
 * Runs searches, sorting, paging and rendering over a deque of generated records and checks which
 * records come back in which order. The records follow from their index alone, so an expected
 * result can be worked out by hand. Each query text is parsed into a request, which first narrows
 * the list and then renders that same list into a response. The response is turned back into
 * record indexes through the last two digits of each id.
 */
#include "sfw/rest/Command/QueryFilterData.h"
#include "sfw/rest/Data/GenericObject.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

namespace {

using namespace Wexa::Command;
using namespace Wexa::Data;
using Record = Poco::SharedPtr<XObjectGeneric>;
using List = std::deque<Record>;
using Query = QueryFilterData<List>;

// Keep i within 0 to 99: two digits complete the 36 characters of a UUID, and a third would make
// the text malformed.
Poco::UUID idOf(int i)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-0000000000%02d", i);
    return Poco::UUID(text);
}

// Records 0..count-1 in id order; every third has no "colour".
List records(int count)
{
    List list;
    for (int i = 0; i < count; ++i) {
        // With a count of 10 the factor 7 shuffles the names without repeating one: record 3 gets
        // 21 % 10, hence "rec1". A count of 7 names every record "rec0".
        Record record = new XObjectGeneric("rec" + std::to_string((i * 7) % count), idOf(i),
                                           Poco::URI("/svc/res/" + idOf(i).toString()), -1);
        if (i % 3 != 0) {
            record->setValue<Attribute<AttributeValueStringable<std::string>>>("colour",
                                                                                std::string(i % 2 ? "red" : "blue"));
        }
        record->setValue<Attribute<AttributeValueInteger>>("size", int64_t{i % 4});
        list.push_back(record);
    }
    return list;
}

std::vector<int> positions(const Poco::SharedPtr<ResponseObject>& response)
{
    std::vector<int> out;
    const auto data = response->getDataAsJsonArray();
    for (unsigned i = 0; i < data->size(); ++i) {
        const std::string id = data->getObject(i)->getValue<std::string>("id");
        // Ids from idOf differ only after their first 34 characters. std::stoi throws if letters
        // stand there.
        out.push_back(std::stoi(id.substr(34)));
    }
    return out;
}

// The list is taken by value because the search narrows it in place; the records themselves stay
// shared with the caller's list.
Poco::SharedPtr<ResponseObject> run(List list, const std::string& query)
{
    const RequestBase request{Poco::URI("/svc/res" + query)};
    EXPECT_TRUE(request.getUrlPath().isValid()) << query;
    Query::applySearchQuery(list, request);
    return Query::renderQueryResult(list, request);
}

std::string json(const Poco::JSON::Object::Ptr& object)
{
    std::ostringstream out;
    object->stringify(out, 0, -1);
    return out.str();
}

TEST(QueryFilterData, DefaultsAndPages)
{
    // A default page holds 25 records: 25 need no paging object, while 26 leave one record over
    // and bring paging.
    const auto few = run(records(25), "");
    EXPECT_EQ(positions(few).size(), 25u);
    EXPECT_FALSE(few->getPaging());
    const auto many = run(records(26), "");
    EXPECT_EQ(positions(many).size(), 25u);
    ASSERT_TRUE(many->getPaging());
    EXPECT_EQ(many->getPaging()->getValue<int>("total"), 26);
    EXPECT_EQ(many->getPaging()->getValue<int>("limit"), 25);

    EXPECT_TRUE(positions(run(records(10), "?$limit=0")).empty());
    EXPECT_EQ(json(run(records(10), "?$limit=0")->getPaging()), R"({"total":10})");
    // Offset -1 is the last record, and a limit of -3 reaches back over 9, 8 and 7; the page still
    // lists them in list order.
    EXPECT_EQ(positions(run(records(10), "?$offset=-1&$limit=-3")), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(positions(run(records(10), "?$offset=" + idOf(4).toString() + "&$limit=2")), (std::vector<int>{4, 5}));
    // Ids compare by their lower-case text: an upper-case offset is no id.
    List lettered = records(10);
    lettered[4]->setId(Poco::UUID("00000000-0000-0000-0000-0000000000ab"));
    const auto lower = run(lettered, "?$offset=00000000-0000-0000-0000-0000000000ab&$limit=2");
    // Read directly, as positions() cannot turn the "ab" at the end of this id into a number.
    EXPECT_EQ(lower->getDataAsJsonArray()->getObject(0)->getValue<std::string>("id"),
              "00000000-0000-0000-0000-0000000000ab");
    EXPECT_EQ(positions(run(lettered, "?$offset=00000000-0000-0000-0000-0000000000AB&$limit=2")),
              (std::vector<int>{0, 1}));
    EXPECT_TRUE(positions(run(records(10), "?$offset=10")).empty());
}

TEST(QueryFilterData, SearchesAndOrder)
{
    EXPECT_EQ(positions(run(records(10), "?colour=red")), (std::vector<int>{1, 5, 7}));
    // Values joined by a comma are alternatives, but different names must all match: records 2 and
    // 6 have size 2, and 6 has no colour.
    EXPECT_EQ(positions(run(records(10), "?colour=red,blue&size=2")), (std::vector<int>{2}));
    EXPECT_EQ(positions(run(records(10), "?name=rec1%25")), (std::vector<int>{3}));
    EXPECT_EQ(positions(run(records(10), "?$q=blue")), (std::vector<int>{2, 4, 8}));
    // Ascending: records lacking the attribute last; descending: first.
    const auto ascending = positions(run(records(7), "?$sortby=colour,id"));
    EXPECT_EQ(ascending, (std::vector<int>{2, 4, 1, 5, 0, 3, 6}));
    const auto descending = positions(run(records(7), "?$sortby=-colour,id"));
    EXPECT_EQ(descending, (std::vector<int>{0, 3, 6, 1, 5, 2, 4}));
    // The sizes are 0, 1, 2, 3, 0, so records 0 and 4 tie and the second key puts 4 first.
    EXPECT_EQ(positions(run(records(5), "?$sortby=-size,-id")), (std::vector<int>{3, 2, 1, 4, 0}));
}

TEST(QueryFilterData, Rendering)
{
    const auto fields = run(records(2), "?$fields=colour,size");
    // The id, name and uri come along with the requested fields: 3 + 2 members for record 1, 3 + 1
    // for record 0, which lacks a colour.
    EXPECT_EQ(fields->getDataAsJsonArray()->getObject(1)->size(), 5u);
    EXPECT_EQ(fields->getDataAsJsonArray()->getObject(0)->size(), 4u);

    List list = records(2);
    list[0]->setValue<Attribute<AttributeValueObjectGeneric>>("twin", *records(2)[1]);
    const auto expanded = run(list, "?$expand=0&$fields=twin");
    EXPECT_EQ(json(expanded->getDataAsJsonArray()->getObject(0)->getObject("twin")),
              R"({"id":"00000000-0000-0000-0000-000000000001","name":"rec1","uri":"/svc/res/00000000-0000-0000-0000-000000000001"})");
    const auto full = run(list, "?$expand=1");
    EXPECT_TRUE(full->getDataAsJsonArray()->getObject(0)->getObject("twin")->has("size"));
}

}  // namespace
