/*
 * Checks the filtering of plain Poco JSON by request queries: which items stay, how they are
 * ordered, which page is cut out and how nested objects are reduced. Inputs are built in reverse
 * or parsed from text, passed through the filter together with a request, and compared as id lists
 * or as compact JSON strings. The order of two values and the single match conditions are also
 * tested directly, without a whole filter run. The last part feeds positions and totals straight
 * into the paging code and compares the links, page counts and log messages it produces.
 */
#include "sfw/rest/Command/QueryFilterJSON.h"

#include "log_capture_channel.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Wexa::Command;

// Takes objects and arrays alike. Poco sorts the keys of an object by default, so expected strings
// must name them alphabetically, whatever the order in which they were set.
template <class T>
std::string json(const T& value)
{
    std::ostringstream out;
    value.stringify(out, 0, -1);
    return out.str();
}

// Text that holds something other than an object makes extract throw, which ends the test instead
// of yielding a null pointer.
Poco::JSON::Object::Ptr parseObject(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

Poco::JSON::Array::Ptr parseArray(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Array::Ptr>();
}

// Items "id00".."idNN" in reverse order, with a nested object and array.
Poco::JSON::Array::Ptr items(int count)
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
    for (int i = count - 1; i >= 0; --i) {
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
        char id[8];
        // The zero padding makes text order equal number order up to id99; without it "id10" would
        // sort before "id2".
        std::snprintf(id, sizeof id, "id%02d", i);
        item->set("id", std::string(id));
        item->set("n", i);
        Poco::JSON::Object::Ptr owner = new Poco::JSON::Object;
        owner->set("id", "o");
        owner->set("name", "owner");
        owner->set("uri", "/o");
        // A member beyond id, name and uri: its presence or absence in a result shows whether the
        // owner was expanded or reduced.
        owner->set("secret", i);
        item->set("owner", owner);
        Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
        for (int k = 0; k < 4; ++k) {
            list->add(k);
        }
        item->set("list", list);
        array->add(item);
    }
    return array;
}

// Expects objects with an id only; for another kind of element getObject returns null and the
// access throws.
std::vector<std::string> ids(const Poco::JSON::Array& array)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < array.size(); ++i) {
        out.push_back(array.getObject(i)->getValue<std::string>("id"));
    }
    return out;
}

TEST(QueryFilterJSON, DefaultsSortByIdAndPageAbove25)
{
    const auto input = items(30);
    Poco::JSON::Array out;
    Poco::JSON::Object::Ptr paging;
    QueryFilterJSON().filterJSONArrayByQuery(*input, RequestBase(Poco::URI("/svc/res")), out, paging);
    ASSERT_EQ(out.size(), 25u);
    EXPECT_EQ(ids(out).front(), "id00");
    EXPECT_EQ(ids(out).back(), "id24");
    ASSERT_TRUE(paging);
    // 30 items make one full page of 25 and a second of 5. The first page has a next link but no
    // previous one.
    EXPECT_EQ(json(*paging), R"({"limit":25,"next":"/svc/res?$limit=25&$offset=25","offset":0,"offsetId":"id00",)"
                             R"("total":30,"totalPages":2})");

    const auto few = items(25);
    Poco::JSON::Object::Ptr untouched;
    // The output still holds 25 items from the call before; a size of 25 rather than 50 shows that
    // it is replaced, not appended to.
    QueryFilterJSON().filterJSONArrayByQuery(*few, RequestBase(Poco::URI("/svc/res")), out, untouched);
    EXPECT_EQ(out.size(), 25u);
    EXPECT_EQ(ids(out).front(), "id00");
    EXPECT_FALSE(untouched);
}

TEST(QueryFilterJSON, OnlyObjectsAndSearches)
{
    // The number and the string carry no members and are dropped before counting, so the total
    // checked at the end is 3, not 5.
    const auto input = parseArray(R"([1,"x",{"id":"b","c":"red","t":"big dog"},{"id":"a","c":"blue","t":"dog"},)"
                                  R"({"id":"c","t":"big"}])");
    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    // A lone wildcard (%25 decodes to %) still demands that the member exists, so item c fails
    // "?c=%25". Repeated $q conditions must all hold: "big dog" alone meets both "big%" and
    // "%dog". Sorting by c puts the item without it first when ascending and last when descending,
    // the reverse of what QueryFilterData does with records lacking an attribute.
    const Case cases[] = {
        {"", {"a", "b", "c"}},
        {"?c=red", {"b"}},
        {"?c=%25", {"a", "b"}},
        {"?$q=big%25&$q=%25dog", {"b"}},
        {"?$q=big%25", {"b", "c"}},
        {"?missing=x", {}},
        {"?$sortby=-id", {"c", "b", "a"}},
        {"?$sortby=c", {"c", "a", "b"}},
        {"?$sortby=-c", {"b", "a", "c"}},
        {"?$limit=0", {}},
    };
    for (const Case& c : cases) {
        Poco::JSON::Array out;
        QueryFilterJSON().filterJSONArrayByQuery(*input, RequestBase(Poco::URI("/svc/res" + c.query)), out);
        EXPECT_EQ(ids(out), c.ids) << c.query;
    }
    Poco::JSON::Array out;
    Poco::JSON::Object::Ptr paging;
    QueryFilterJSON().filterJSONArrayByQuery(*input, RequestBase(Poco::URI("/svc/res?$limit=0")), out, paging);
    ASSERT_TRUE(paging);
    EXPECT_EQ(json(*paging), R"({"total":3})");
}

TEST(QueryFilterJSON, ValueOrder)
{
    struct Case {
        std::string items;
        std::vector<std::string> ids;
    };
    // Two numbers compare by value, so 9 goes before 10, but as soon as a string is involved the
    // texts decide and "10" goes before "9". A missing member precedes null, and null precedes a
    // number. Arrays compare by length first: [3] comes before [1,1], and only then do the
    // elements decide between [1,1] and [1,2].
    const Case cases[] = {
        {R"([{"id":"a","v":10},{"id":"b","v":9}])", {"b", "a"}},
        {R"([{"id":"a","v":"10"},{"id":"b","v":"9"}])", {"a", "b"}},
        {R"([{"id":"a","v":10},{"id":"b","v":"9"}])", {"a", "b"}},
        {R"([{"id":"a","v":1.5},{"id":"b","v":1}])", {"b", "a"}},
        {R"([{"id":"a","v":1},{"id":"b","v":null},{"id":"c"}])", {"c", "b", "a"}},
        {R"([{"id":"a","v":18446744073709551615},{"id":"b","v":-1},{"id":"c","v":3}])", {"b", "c", "a"}},
        {R"([{"id":"a","v":[1,2]},{"id":"b","v":[3]},{"id":"c","v":[1,1]}])", {"b", "c", "a"}},
        {R"([{"id":"a","v":{"id":"z"}},{"id":"b","v":{"id":"y"}}])", {"b", "a"}},
    };
    for (const Case& c : cases) {
        Poco::JSON::Array out;
        QueryFilterJSON().filterJSONArrayByQuery(*parseArray(c.items), RequestBase(Poco::URI("/s/r?$sortby=v")), out);
        EXPECT_EQ(ids(out), c.ids) << c.items;
    }
    // An empty sort name: items without such a member are equal on it.
    Poco::JSON::Array out;
    // Both items tie on the empty name, so the next key, id, has to turn the input order b, a
    // around.
    QueryFilterJSON().filterJSONArrayByQuery(*parseArray(R"([{"id":"b"},{"id":"a"}])"),
                                             RequestBase(Poco::URI("/s/r?$sortby=,id")), out);
    EXPECT_EQ(ids(out), (std::vector<std::string>{"a", "b"}));
}

// The comparison of two items on one field, in both directions.
TEST(QueryFilterJSON, PairwiseComparison)
{
    // These two differ by 1 but become the same number as a double, so the comparison must stay in
    // integers. Read as a signed 64-bit value, the larger one would be -1, which the case against
    // "-1" rules out.
    const std::string umax = "18446744073709551615";
    const std::string umaxLess = "18446744073709551614";
    struct Case {
        std::string a, b;
        // Results of asking whether a precedes b and whether b precedes a. Both false means that
        // the two are equal in the order.
        bool aFirst, bFirst;
    };
    const Case cases[] = {
        {umax, umaxLess, false, true},
        {umax, "-1", false, true},
        {umax, "3", false, true},
        {"2.5", "0.5", false, true},
        {"1.5", "1.5", false, false},
        {"null", "null", false, false},
        {"null", "0", true, false},
        {"[1,2]", "[1,2]", false, false},
        {"[[1]]", "[[2]]", true, false},
        {"[[[1]]]", "[[[2]]]", false, false},  // compared no deeper than three levels
        {"[1]", R"("x")", true, false},
        // An object goes first, but a number against an object compares texts: no order both ways.
        {R"({"id":"a"})", "5", true, true},
        {"false", "true", true, false},
    };
    const SortingParameter ascending("v");
    const SortingParameter descending("-v");
    for (const Case& c : cases) {
        const auto a = parseObject(R"({"v":)" + c.a + "}");
        const auto b = parseObject(R"({"v":)" + c.b + "}");
        EXPECT_EQ(QueryFilterJSON::precedes(ascending, *a, *b), c.aFirst) << c.a << " / " << c.b;
        EXPECT_EQ(QueryFilterJSON::precedes(ascending, *b, *a), c.bFirst) << c.a << " / " << c.b;
        // Descending is ascending with the items swapped, so b before a here must give the same
        // answer as a before b above.
        EXPECT_EQ(QueryFilterJSON::precedes(descending, *b, *a), c.aFirst) << c.a << " / " << c.b;
    }
    // An unsigned and a signed value of the same number are equal.
    Poco::JSON::Object unsignedFive;
    // Set as typed values instead of parsed text, so that one side is unsigned and the other
    // signed although the numbers are equal.
    unsignedFive.set("v", Poco::UInt64(5));
    Poco::JSON::Object signedFive;
    signedFive.set("v", Poco::Int64(5));
    EXPECT_FALSE(QueryFilterJSON::precedes(ascending, unsignedFive, signedFive));
    EXPECT_FALSE(QueryFilterJSON::precedes(ascending, signedFive, unsignedFive));
    signedFive.set("v", Poco::Int64(6));
    EXPECT_TRUE(QueryFilterJSON::precedes(ascending, unsignedFive, signedFive));
    EXPECT_FALSE(QueryFilterJSON::precedes(ascending, signedFive, unsignedFive));
}

TEST(QueryFilterJSON, InconsistentOrderIsOnlyAnOrder)
{
    // Objects go before strings, strings compare by text with objects'
    // JSON: no consistent order exists, the sort must still be safe.
    std::string text = "[";
    for (int i = 0; i < 200; ++i) {
        // Every third item holds an object and the others a string from "0" to "12", for example
        // "7" for i = 1 and "1" for i = 2, since 14 % 13 is 1.
        text += i % 3 == 0 ? R"({"id":")" + std::to_string(i) + R"(","v":{"id":"m"}})"
                           : R"({"id":")" + std::to_string(i) + R"(","v":")" + std::to_string(i * 7 % 13) + "\"}";
        text += i < 199 ? "," : "]";
    }
    Poco::JSON::Array out;
    QueryFilterJSON().filterJSONArrayByQuery(*parseArray(text), RequestBase(Poco::URI("/s/r?$sortby=v&$limit=100")),
                                             out);
    // Only the size can be checked, because no particular sequence is right here: 200 items go in
    // and the limit keeps 100.
    EXPECT_EQ(out.size(), 100u);
}

TEST(QueryFilterJSON, InputIsNeverChanged)
{
    const auto input = items(30);
    // Nested objects and arrays are held through shared pointers, so a copied item still refers to
    // the same owner and list. Reducing them in the copy would show up in the input, which this
    // text would reveal.
    const std::string before = json(*input);
    for (const std::string query : {"?$expand=0", "?$expand=owner", "?$fields=list($offset:1,$limit:2)",
                                    "?$fields=owner&$expand=0", "?$offset=-3&$limit=2&$expand=1", "?$q=owner"}) {
        Poco::JSON::Array out;
        QueryFilterJSON().filterJSONArrayByQuery(*input, RequestBase(Poco::URI("/svc/res" + query)), out);
        // Each query must return something, otherwise the comparison of the input would prove
        // little.
        EXPECT_FALSE(out.size() == 0) << query;
        EXPECT_EQ(json(*input), before) << query;
    }
    Poco::JSON::Array out;
    QueryFilterJSON().filterJSONArrayByQuery(*input, RequestBase(Poco::URI("/svc/res?$fields=list($offset:1,$limit:2)")),
                                             out);
    // From [0,1,2,3] the nested offset 1 and limit 2 cut out [1,2]. The id is kept although only
    // the list was asked for.
    EXPECT_EQ(json(*out.getObject(0)), R"({"id":"id00","list":[1,2]})");
    QueryFilterJSON().filterJSONArrayByQuery(*input, RequestBase(Poco::URI("/svc/res?$expand=0&$limit=1")), out);
    EXPECT_EQ(json(*out.getObject(0)->getObject("owner")), R"({"id":"o","name":"owner","uri":"/o"})");

    // The output may be the input.
    Poco::JSON::Array::Ptr same = items(3);
    // Works only if the items are taken from the input before the output is emptied; clearing
    // first would leave nothing to sort.
    QueryFilterJSON().filterJSONArrayByQuery(*same, RequestBase(Poco::URI("/svc/res")), *same);
    EXPECT_EQ(ids(*same), (std::vector<std::string>{"id00", "id01", "id02"}));
}

TEST(QueryFilterJSON, SingleObject)
{
    const auto input = items(1)->getObject(0);
    const std::string before = json(*input);
    Poco::JSON::Object out;
    QueryFilterJSON().filterJSONObjectByQuery(*input, RequestBase(Poco::URI("/svc/res")), out);
    EXPECT_EQ(json(out), before);
    // The output of the previous call is reused; n and list must be gone afterwards, so the result
    // replaces the old members rather than joining them.
    QueryFilterJSON().filterJSONObjectByQuery(*input, RequestBase(Poco::URI("/svc/res?$fields=owner&$expand=0")), out);
    EXPECT_EQ(json(out), R"({"id":"id00","owner":{"id":"o","name":"owner","uri":"/o"}})");
    EXPECT_EQ(json(*input), before);
}

// Once $expand names a property, nested objects under other names are reduced to id, name and uri.
// Without any $expand, as in the test before, the owner stays whole.
TEST(QueryFilterJSON, PropertyExpansionOfASingleObject)
{
    const auto input = items(1)->getObject(0);
    const std::string before = json(*input);
    Poco::JSON::Object out;
    QueryFilterJSON().filterJSONObjectByQuery(*input, RequestBase(Poco::URI("/svc/res?$expand=owner")), out);
    EXPECT_EQ(json(*out.getObject("owner")), R"({"id":"o","name":"owner","secret":0,"uri":"/o"})");
    QueryFilterJSON().filterJSONObjectByQuery(*input, RequestBase(Poco::URI("/svc/res?$expand=other")), out);
    EXPECT_EQ(json(*out.getObject("owner")), R"({"id":"o","name":"owner","uri":"/o"})");
    EXPECT_EQ(json(*input), before);
}

TEST(QueryFilterJSON, PagesFromAnElementId)
{
    // i must be a single digit, as it supplies the last of the 36 characters of the UUID.
    const auto id = [](int i) { return "6ba7b810-9dad-11d1-80b4-00c04fd430c" + std::to_string(i); };
    Poco::JSON::Array input;
    for (int i = 4; i >= 0; --i) {
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
        item->set("id", id(i));
        input.add(item);
    }
    Poco::JSON::Array out;
    Poco::JSON::Object::Ptr paging;
    QueryFilterJSON().filterJSONArrayByQuery(input, RequestBase(Poco::URI("/svc/res?$offset=" + id(2) + "&$limit=2")),
                                             out, paging);
    EXPECT_EQ(ids(out), (std::vector<std::string>{id(2), id(3)}));
    ASSERT_TRUE(paging);
    // The id is resolved to its position after sorting, 2, and the links go on with numbers: 2 + 2
    // and 2 - 2. One page before that position and two from it on (two items, then one) make 3
    // pages.
    EXPECT_EQ(json(*paging), R"({"limit":2,"next":"/svc/res?$limit=2&$offset=4","offset":2,"offsetId":")" + id(2) +
                                 R"(","previous":"/svc/res?$limit=2&$offset=0","total":5,"totalPages":3})");
    // An id that no item has: the page starts at the first item.
    QueryFilterJSON().filterJSONArrayByQuery(
        input, RequestBase(Poco::URI("/svc/res?$offset=6ba7b810-9dad-11d1-80b4-00c04fd430c9&$limit=2")), out, paging);
    EXPECT_EQ(ids(out), (std::vector<std::string>{id(0), id(1)}));
    EXPECT_EQ(paging->getValue<std::string>("offsetId"), id(0));
    EXPECT_EQ(paging->getValue<int>("offset"), 0);
}

TEST(QueryFilterJSON, Predicates)
{
    const auto object = items(1)->getObject(0);
    const RequestBase request(Poco::URI("/svc/res?$fields=owner&$fields=nothing&n=0&$q=owner"));
    const RequestBase::RenderCollection* fields = nullptr;
    ASSERT_TRUE(request.getRenderCriteria<FilterParameter>(fields));
    // All requested fields must be present: the owner exists, but "nothing" does not, so the
    // answer is false.
    EXPECT_FALSE(QueryFilterJSON::findContainedFields(*object, fields));
    const RequestBase one(Poco::URI("/svc/res?$fields=owner"));
    ASSERT_TRUE(one.getRenderCriteria<FilterParameter>(fields));
    EXPECT_TRUE(QueryFilterJSON::findContainedFields(*object, fields));
    // Empty entries are passed over.
    const RequestBase::RenderCollection withEmpty{RequestBase::RenderCollection::value_type(), fields->front()};
    EXPECT_TRUE(QueryFilterJSON::findContainedFields(*object, &withEmpty));
    {
        sfw_util_test::Framework_log_capture log;
        // A null collection is not the same as an empty one: it yields false and logs one error.
        EXPECT_FALSE(QueryFilterJSON::findContainedFields(*object, nullptr));
        EXPECT_EQ(log.count("Error: Received invalid pointer for FieldFilter"), 1u);
    }
    // The query value "0" is text while the member n holds the number 0; the two still match.
    EXPECT_TRUE(QueryFilterJSON::findContainedAttributePairs(*object, request.extractSearchCriteria<AttributeValueSearch>()));
    EXPECT_TRUE(QueryFilterJSON::findContainedFreetexts(*object, request.extractSearchCriteria<AnyValueSearch>()));
    // A null entry matches nothing here, unlike the empty field entries above, which are passed
    // over. With no entries at all there is no condition to fail, so the result is true.
    EXPECT_FALSE(QueryFilterJSON::findContainedFreetexts(*object, {Poco::SharedPtr<AnyValueSearch>()}));
    EXPECT_TRUE(QueryFilterJSON::findContainedFreetexts(*object, {}));
}

TEST(PagingInfo, LinksAndPages)
{
    const RequestBase request(Poco::URI("/api/v1/svc/res?$q=x&$limit=5&$offset=3"));
    Poco::JSON::Object info;
    // The links drop the /api/v1 prefix, put $limit and $offset first and keep the other
    // parameters. The previous offset 3 - 5 is raised to 0. Elements 0 to 2, 3 to 7 and 8 to 9
    // make 3 pages.
    Paging::createPagingInfo(request, Paging::TYPE_INDEX, "", 3, 5, 10, info);
    EXPECT_EQ(json(info), R"({"limit":5,"next":"/svc/res?$limit=5&$offset=8&$q=x","offset":3,)"
                          R"("previous":"/svc/res?$limit=5&$offset=0&$q=x","total":10,"totalPages":3})");

    sfw_util_test::Framework_log_capture log;
    Poco::JSON::Object empty;
    // The offset passed as an argument counts, not the 3 in the request. With a total of 0 the
    // valid range is empty, so even offset 0 is logged as outside.
    Paging::createPagingInfo(request, Paging::TYPE_INDEX, "", 0, 5, 0, empty);
    EXPECT_EQ(json(empty), R"({"limit":5,"offset":0,"total":0,"totalPages":0})");
    EXPECT_EQ(log.count("Debug: Paging offset value 0 outside of range. (0...-1)"), 1u);

    // Every direction of offset and limit, the range check, a limit of 0 and the types.
    struct Case {
        std::string request;
        Paging::PagingType type;
        std::string id;
        int64_t offset, limit;
        uint64_t total;
        std::string info, logged;
    };
    const std::string uuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    // A negative limit pages backwards: from 3 with -2 the page is 3 and 2, next starts at 1 and
    // previous at 5. Elements 0 to 3 give 2 pages and 4 to 9 give 3, together 5. Negative offsets
    // stay negative in the links, as -3 + 2 = -1 shows. An offset out of range gets no links,
    // while the page count remains. TYPE_TOTAL reports the total alone, whatever else is passed,
    // and an element id at the end of the request path is left out of the links.
    const Case cases[] = {
        {"/svc/res", Paging::TYPE_INDEX, "", 3, -2, 10,
         R"({"limit":-2,"next":"/svc/res?$limit=-2&$offset=1","offset":3,)"
         R"("previous":"/svc/res?$limit=-2&$offset=5","total":10,"totalPages":5})", ""},
        // Elements 7 and 8: partial pages at both ends make one page more.
        {"/svc/res", Paging::TYPE_INDEX, "", -3, 2, 10,
         R"({"limit":2,"next":"/svc/res?$limit=2&$offset=-1","offset":-3,)"
         R"("previous":"/svc/res?$limit=2&$offset=-5","total":10,"totalPages":6})", ""},
        {"/svc/res", Paging::TYPE_INDEX, "", -1, -3, 10,
         R"({"limit":-3,"next":"/svc/res?$limit=-3&$offset=-4","offset":-1,"total":10,"totalPages":4})", ""},
        {"/svc/res", Paging::TYPE_INDEX, "", -11, 2, 10, R"({"limit":2,"offset":-11,"total":10,"totalPages":5})",
         "Debug: Paging offset value -11 outside of range. (-10...9)"},
        {"/svc/res", Paging::TYPE_INDEX, "", 10, 5, 10, R"({"limit":5,"offset":10,"total":10,"totalPages":2})",
         "Debug: Paging offset value 10 outside of range. (-10...9)"},
        {"/svc/res", Paging::TYPE_INDEX, "", 0, 0, 10,
         R"({"limit":0,"next":"/svc/res?$limit=0&$offset=0","offset":0,"total":10,"totalPages":1})",
         "Debug: Cannot apply paging for a limit value of 0"},
        {"/svc/res", Paging::TYPE_TOTAL, "x", 3, 5, 10, R"({"total":10})", ""},
        {"/svc/res/" + uuid, Paging::TYPE_UUID, "abc", 0, 5, 10,
         R"({"limit":5,"next":"/svc/res?$limit=5&$offset=5","offset":0,"offsetId":"abc","total":10,"totalPages":2})", ""},
        {"/svc?$offset=0&$limit=5", Paging::TYPE_INDEX, "", 0, 5, 6,
         R"({"limit":5,"next":"/svc?$limit=5&$offset=5","offset":0,"total":6,"totalPages":2})", ""},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the messages of one case out of the count of the next.
        sfw_util_test::Framework_log_capture caseLog;
        Poco::JSON::Object info;
        Paging::createPagingInfo(RequestBase(Poco::URI(c.request)), c.type, c.id, c.offset, c.limit, c.total, info);
        const std::string label = c.request + " " + std::to_string(c.offset) + "," + std::to_string(c.limit);
        EXPECT_EQ(json(info), c.info) << label;
        if (c.logged.empty()) {
            // Looks for error messages only; a debug message in a case that expects none would go
            // unnoticed.
            EXPECT_EQ(caseLog.count("Error: "), 0u) << label;
        } else {
            EXPECT_EQ(caseLog.count(c.logged), 1u) << label;
        }
    }

    // Query values are encoded again, so a link means what the request did.
    const RequestBase special(Poco::URI("/svc/res?name=a%26b%3Dc%2Bd%20e%25&$limit=1"));
    Poco::JSON::Object encoded;
    Paging::createPagingInfo(special, Paging::TYPE_INDEX, "", 0, 1, 3, encoded);
    const std::string next = encoded.getValue<std::string>("next");
    EXPECT_EQ(next, "/svc/res?$limit=1&$offset=1&name=a%26b%3Dc%2Bd%20e%25");
    // Index 2 because $limit and $offset come first. An unencoded & inside the name would split
    // the value into two parameters.
    EXPECT_EQ(Poco::URI(next).getQueryParameters()[2].second, "a&b=c+d e%");

    // 64-bit positions: no wrap-around near the limits.
    Poco::JSON::Object huge;
    // Adding the limit of 100 to this offset would overflow a signed 64-bit integer. The position
    // is far outside the 10 elements, so no next link may appear, and the offset is reported as
    // given.
    Paging::createPagingInfo(request, Paging::TYPE_INDEX, "", INT64_MAX, 100, 10, huge);
    EXPECT_FALSE(huge.has("next"));
    EXPECT_EQ(huge.getValue<Poco::Int64>("offset"), INT64_MAX);
}

}  // namespace
