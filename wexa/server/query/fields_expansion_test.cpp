// Field selection and the expansion of references inside listed objects,
// compared as whole objects, and the order and run state of the pipeline.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ara/rest/exception.h"
#include "nx/testing/log_capture.h"
#include "query/query_test_items.h"

namespace wexa_query_test {
namespace {

// Three levels of references below the listed object, a plain object that
// holds one, an array of references with other values among them, and an
// array of texts.
const char* const kDeep =
    R"({"id":"e1","name":"one","uri":"/s/r/e1","color":"red",)"
    R"("owner":{"id":"o","name":"own","uri":"/o","mail":"m",)"
    R"("team":{"id":"t","name":"team","uri":"/t","size":3,)"
    R"("lead":{"id":"l","name":"lead","uri":"/l","age":40,)"
    R"("desk":{"id":"d","name":"desk","uri":"/d","floor":2}}}},)"
    R"("parts":[{"id":"p1","name":"a","uri":"/p1","w":1},"x",5,{"id":"p2","name":"b","uri":"/p2","w":2},{"w":3}],)"
    R"("plain":{"inner":{"id":"i","name":"in","uri":"/i","more":1}},)"
    R"("tags":["a","b","c","d"],"size":9})";

// Runs the handler over a list that holds only this object and returns the shaped result as text.
// The two switches are set after construction and before Process, so they are in force for the
// whole run.
std::string RunOne(const std::string& query, const char* object = kDeep, bool flat = false, bool references = false)
{
    ItemList items;
    items.Add(object);
    Handler handler(Request("/list?" + query), &items);
    KeepOrder(handler);
    handler.flatExpansion = flat;
    handler.referencesOnly = references;
    auto page = handler.Process();
    EXPECT_EQ(page->GetSize(), 1U);
    return Text(static_cast<const Object&>(page->GetValue(0)));
}

// The text that kDeep becomes when each named part is replaced.
struct Shape {
    // Only these two parts differ between the cases. Expected fixes the rest of kDeep, so each
    // case also checks that color, plain, tags and size stay as they were.
    const char* owner;
    const char* parts;
};

const char* const kOwnerRef = R"({"id":"o","name":"own","uri":"/o"})";
// Depth 1 shows owner whole and cuts team, the next reference down. Each further level moves the
// cut one step along the chain owner, team, lead, desk.
const char* const kOwnerTeamRef = R"({"id":"o","name":"own","uri":"/o","mail":"m","team":{"id":"t","name":"team","uri":"/t"}})";
const char* const kOwnerLeadRef =
    R"({"id":"o","name":"own","uri":"/o","mail":"m","team":{"id":"t","name":"team","uri":"/t","size":3,)"
    R"("lead":{"id":"l","name":"lead","uri":"/l"}}})";
const char* const kOwnerDeskRef =
    R"({"id":"o","name":"own","uri":"/o","mail":"m","team":{"id":"t","name":"team","uri":"/t","size":3,)"
    R"("lead":{"id":"l","name":"lead","uri":"/l","age":40,"desk":{"id":"d","name":"desk","uri":"/d"}}}})";
// The cut touches only the objects: the text and the number stay, p1 and p2 lose w, and {"w":3},
// which has no reference field to keep, becomes an empty object instead of being dropped.
const char* const kPartsRefs = R"([{"id":"p1","name":"a","uri":"/p1"},"x",5,{"id":"p2","name":"b","uri":"/p2"},{}])";
const char* const kPartsWhole =
    R"([{"id":"p1","name":"a","uri":"/p1","w":1},"x",5,{"id":"p2","name":"b","uri":"/p2","w":2},{"w":3}])";

std::string Expected(const Shape& shape)
{
    // The reference under plain keeps its field "more" at depth 0 too, because it sits inside a
    // plain object.
    return Text(*Json(std::string(R"({"id":"e1","name":"one","uri":"/s/r/e1","color":"red","owner":)") + shape.owner +
                      R"(,"parts":)" + shape.parts +
                      R"(,"plain":{"inner":{"id":"i","name":"in","uri":"/i","more":1}},"tags":["a","b","c","d"],"size":9})"));
}

TEST(QueryExpansion, DepthShowsReferencesThatDeepInFull)
{
    struct Case {
        const char* query;
        Shape shape;
    };
    // The number counts the references shown in full along the chain: 0 cuts owner, 1 cuts team, 2
    // cuts lead and 3 cuts desk. The values 5 and 2147483647 are accepted but give the same result
    // as 0, and 002 is read as 2. In a nested page, offset 1 with limit 2 takes the elements at 1
    // and 2. A negative offset counts pages from the end: -1 with limit 2 starts at 5 - 2 = 3 and
    // takes the last two.
    const Case cases[] = {
        {"", {kOwnerRef, kPartsRefs}},
        {"$expand=0", {kOwnerRef, kPartsRefs}},
        {"$expand=1", {kOwnerTeamRef, kPartsWhole}},
        {"$expand=2", {kOwnerLeadRef, kPartsWhole}},
        {"$expand=3", {kOwnerDeskRef, kPartsWhole}},
        {"$expand=5", {kOwnerRef, kPartsRefs}},
        {"$expand=2147483647", {kOwnerRef, kPartsRefs}},
        {"$expand=002", {kOwnerLeadRef, kPartsWhole}},
        // Listed fields stay whole for one level, every other one is cut,
        // objects in an unlisted array down to their reference fields.
        {"$expand=owner", {kOwnerTeamRef, kPartsRefs}},
        {"$expand=parts", {kOwnerRef, kPartsWhole}},
        {"$expand=nothing", {kOwnerRef, kPartsRefs}},
        {"$expand=owner,parts($offset:1,$limit:2)", {kOwnerTeamRef, R"(["x",5])"}},
        {"$expand=parts($offset:-1,$limit:2)", {kOwnerRef, R"([{"id":"p2","name":"b","uri":"/p2","w":2},{"w":3}])"}},
        // A bad nested number leaves that array as far as it got.
        {"$expand=parts($offset:99999999999,$limit:1)", {kOwnerRef, kPartsWhole}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(RunOne(c.query), Expected(c.shape));
    }
}

TEST(QueryExpansion, BadNestedNumberInAnExpandedArrayIsLoggedAndPassedOver)
{
    nx::testing::Log_capture log;
    // The limit does not fit an int. The error ends only the paging of parts, which stays whole,
    // and owner is expanded all the same.
    EXPECT_EQ(RunOne("$expand=owner,parts($offset:1,$limit:99999999999)"), Expected({kOwnerTeamRef, kPartsWhole}));
    const auto records = log.containing("Failed to call Visit. Visitor throws, details:");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(log.records_of("RS").size(), 1U);
    // std::stoi throws std::out_of_range here, and the check relies on the standard library naming
    // the function in the exception's text.
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "stoi"));
}

TEST(QueryExpansion, UnreadableOrTooDeepNumbersAreRefused)
{
    ItemList items;
    items.Add(kDeep);
    // The smallest number refused here, 2147483648, is one above the largest that the depth table
    // accepts. An empty value is refused as well, while a query without $expand is fine.
    for (const char* value : {"", "4294967295", "4294967296", "2147483648", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        Handler handler(Request(std::string("/list?$expand=") + value), &items);
        KeepOrder(handler);
        try {
            handler.Process();
            ADD_FAILURE() << "accepted";
        } catch (const ara::rest::InvalidArgumentException& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Failed to convert string '") + value + "'");
        }
    }
}

TEST(QueryExpansion, ObjectWithoutReferenceFieldsIsLeftByFieldListButCutByDepth)
{
    const char* const lacks_uri = R"({"id":"e","name":"n","owner":{"id":"o","name":"own","uri":"/o","mail":"m"}})";
    // In kDeep a list that names some other field cuts owner, as $expand=nothing shows. Here the
    // outer object has no uri, so owner keeps its mail. Without $expand the cut at depth 0 applies
    // all the same.
    EXPECT_EQ(RunOne("$expand=other", lacks_uri), Text(*Json(lacks_uri)));
    EXPECT_EQ(RunOne("", lacks_uri), Text(*Json(R"({"id":"e","name":"n","owner":{"id":"o","name":"own","uri":"/o"}})")));
}

TEST(QueryFields, SelectionKeepsReferenceFieldsAndPagesNamedArrays)
{
    struct Case {
        const char* query;
        const char* expected;
    };
    // A depth brings back no field that was not selected. The four tags show the paging: offset -1
    // with limit 2 starts at 4 - 2 = 2 and gives c and d; offset -2 with limit 3 would start at 4
    // - 6 = -2, is raised to 0 and gives a to c. A negative limit runs backwards from the offset
    // and includes that element, so offset 2 also gives a to c. An offset past the end gives an
    // empty array, and an unreadable one leaves the array whole.
    const Case cases[] = {
        {"$fields=name&$expand=3", R"({"id":"e1","name":"one","uri":"/s/r/e1"})"},
        {"$fields=size,color&$expand=3", R"({"id":"e1","name":"one","uri":"/s/r/e1","color":"red","size":9})"},
        {"$fields=tags($offset:1,$limit:2)", R"({"id":"e1","name":"one","uri":"/s/r/e1","tags":["b","c"]})"},
        {"$fields=tags($offset:-1,$limit:2)", R"({"id":"e1","name":"one","uri":"/s/r/e1","tags":["c","d"]})"},
        {"$fields=tags($offset:-2,$limit:3)", R"({"id":"e1","name":"one","uri":"/s/r/e1","tags":["a","b","c"]})"},
        {"$fields=tags($offset:2,$limit:-5)", R"({"id":"e1","name":"one","uri":"/s/r/e1","tags":["a","b","c"]})"},
        {"$fields=tags($offset:9,$limit:2)", R"({"id":"e1","name":"one","uri":"/s/r/e1","tags":[]})"},
        {"$fields=tags($offset:x,$limit:2)", R"({"id":"e1","name":"one","uri":"/s/r/e1","tags":["a","b","c","d"]})"},
        // The option ends at its ")", which went with the third piece.
        {"$fields=tags($offset:1,$limit:2,x)", R"({"id":"e1","name":"one","uri":"/s/r/e1","tags":["a","b","c","d"]})"},
        {"$fields=color,tags($offset:1,$limit:2),size",
         R"({"id":"e1","name":"one","uri":"/s/r/e1","color":"red","tags":["b","c"],"size":9})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(RunOne(c.query), Text(*Json(c.expected)));
    }
    // No field map at all (empty, or an option cut off or without its
    // comma): every field stays.
    for (const char* query : {"$fields=", "$fields=tags($offset:1", "$fields=tags($offset:1)"}) {
        SCOPED_TRACE(query);
        // The appended depth still works when no selection results, so the whole object comes back
        // and desk is the reference that is cut.
        EXPECT_EQ(RunOne(std::string(query) + "&$expand=3"), Expected({kOwnerDeskRef, kPartsWhole}));
    }
}

TEST(QueryFields, BadNestedNumberInSelectionIsRefused)
{
    ItemList items;
    items.Add(kDeep);
    Handler handler(Request("/list?$fields=tags($offset:99999999999,$limit:2)"), &items);
    KeepOrder(handler);
    // Inside $expand the same number is only logged; in a selection the exception leaves Process
    // and ends the whole run.
    EXPECT_THROW(handler.Process(), std::out_of_range);
}

TEST(QueryFields, ListQueryOfReferencesOnly)
{
    // Flat expansion with references only, as the list of services is sent
    // over a websocket: references alone, unless fields are selected.
    EXPECT_EQ(RunOne("$expand=3", kDeep, true, true), Text(*Json(R"({"id":"e1","name":"one","uri":"/s/r/e1"})")));
    // A selected owner comes back in its reference form only, while color, a plain text, is shown
    // as it is.
    EXPECT_EQ(RunOne("$fields=owner,color", kDeep, true, true),
              Text(*Json(std::string(R"({"id":"e1","name":"one","uri":"/s/r/e1","color":"red","owner":)") + kOwnerRef + "}")));
}

TEST(QueryPipeline, ThirtyItemsWithNestedSelectionAndTwoLevels)
{
    ItemList items;
    for (int i = 0; i < 30; ++i) {
        std::string text = kDeep;
        // The search includes both quotes, so it finds the id and not the end of "/s/r/e1". The
        // ids become e100 to e129, while the uri stays the same in every item.
        text.replace(text.find("\"e1\""), 4, "\"e" + std::to_string(100 + i) + "\"");
        items.Add(text);
    }
    Handler handler(Request("/list?$fields=owner,parts($offset:1,$limit:3)&$expand=2"), &items);
    KeepOrder(handler);
    auto page = handler.Process();
    ASSERT_EQ(page->GetSize(), 25U);
    EXPECT_EQ(handler.GetTotal(), 30U);
    EXPECT_EQ(handler.MakeNextUri().ToString(false), "/list?$fields=owner,parts($offset:1,$limit:3)&$expand=2&$offset=25&$limit=25");
    for (unsigned long i = 0; i < page->GetSize(); ++i) {
        const std::string id = "e" + std::to_string(100 + i);
        // Selection and depth work together: owner is shown down to the reference of lead, parts
        // is paged to the elements 1 to 3, and p2 keeps w because depth 2 shows it whole.
        EXPECT_EQ(Text(static_cast<const Object&>(page->GetValue(i))),
                  Text(*Json(R"({"id":")" + id + R"(","name":"one","uri":"/s/r/e1","owner":)" + kOwnerLeadRef +
                             R"(,"parts":["x",5,{"id":"p2","name":"b","uri":"/p2","w":2}]})")));
    }
    // The children keep their own data.
    std::string first = kDeep;
    first.replace(first.find("\"e1\""), 4, "\"e100\"");
    EXPECT_EQ(Text(*items.children[0]->data), Text(*Json(first)));
}

// Sets the process-wide default sorting criterion for one test and puts
// back what it found: a started server sets it from its own configuration.
class DefaultCriterionFor {
public:
    explicit DefaultCriterionFor(const std::string& value) : m_found(wexa::BaseQueryHandler::DefaultSortingCriterion())
    {
        wexa::BaseQueryHandler::SetDefaultSortingCriterion(value);
    }
    // Runs also when a fatal assertion leaves the test early, so later tests in the process do not
    // inherit this criterion.
    ~DefaultCriterionFor() { wexa::BaseQueryHandler::SetDefaultSortingCriterion(m_found); }
    DefaultCriterionFor(const DefaultCriterionFor&) = delete;
    DefaultCriterionFor& operator=(const DefaultCriterionFor&) = delete;

private:
    std::string m_found;
};

TEST(QueryPipeline, FiltersThenSortThenPageThenShape)
{
    const DefaultCriterionFor criterion("id");
    const ItemList items = Numbered(30);
    std::vector<std::string> calls;
    Handler handler(Request("/list?pos=even&$sortby=down&$limit=5&$q=x&$fields=pos"), &items);
    handler.SetFilterStage([&](const Object& object, const ara::rest::Uri::Query::Parameter& parameter, bool free_text) {
        calls.push_back(parameter.Key() + (free_text ? ":text" : ":field"));
        const long pos = ara::rest::ogm::Get<ara::rest::ogm::Int>(object, "pos").GetValue();
        return free_text ? pos < 20 : pos % 2 == 0;
    });
    handler.SetSortStage([&](wexa::BaseQueryHandler::ObjectList& list, const wexa::BaseQueryHandler& h) {
        calls.push_back("sort:" + std::to_string(list.size()) + ":" + h.DefaultSortingCriterion());
        // The stage reverses the list without reading $sortby, so 18 comes first only if its order
        // is used. It gets all 10 filtered items, not just the page of 5.
        std::reverse(list.begin(), list.end());
        return true;
    });
    auto page = handler.Process();
    EXPECT_EQ(Positions(*page), (std::vector<long>{18, 16, 14, 12, 10}));
    EXPECT_EQ(page->GetValue(0).GetType(), ara::rest::ogm::kObject);
    EXPECT_EQ(static_cast<const Object&>(page->GetValue(0)).GetSize(), 4U);
    EXPECT_EQ(calls.front(), "pos:field");
    // Calls 0 to 29 are the pos filter over all 30 items, so the first $q call has index 30: one
    // parameter is finished for the whole list before the next begins.
    EXPECT_EQ(calls.at(30), "$q:text");
    EXPECT_EQ(calls.back(), "sort:10:id");
    EXPECT_TRUE(handler.IsFiltered());
    EXPECT_TRUE(handler.IsFreeTextFiltered());
    EXPECT_TRUE(handler.IsSorted());
    EXPECT_TRUE(handler.AreFieldsSelected());
    EXPECT_TRUE(handler.IsExpanded());
    EXPECT_EQ(handler.GetTotal(), 10U);
    EXPECT_EQ(handler.GetTotalPages(), 2);
    EXPECT_EQ(handler.MakeNextUri().ToString(false), "/list?pos=even&$sortby=down&$limit=5&$q=x&$fields=pos&$offset=5");
}

TEST(QueryPipeline, OnlyKeysWithoutDollarAndTheFreeTextFilter)
{
    const ItemList items = Numbered(3);
    int calls = 0;
    Handler handler(Request("/list?$limit=5&$unknown=1&a$b=2&$q=x"), &items);
    KeepOrder(handler);
    // The result is true each time, so no item is lost before the second filter: 3 calls for a$b,
    // whose dollar is not in front, and 3 for $q make 6.
    handler.SetFilterStage([&](const Object&, const ara::rest::Uri::Query::Parameter&, bool) { return ++calls > 0; });
    handler.Process();
    EXPECT_EQ(calls, 6);
    EXPECT_TRUE(handler.IsFiltered());

    Handler none(Request("/list?$limit=5&$sortby=name"), &items);
    KeepOrder(none);
    none.Process();
    EXPECT_FALSE(none.IsFiltered());
    EXPECT_FALSE(none.IsFreeTextFiltered());

    // Without a filter stage a filter is refused, never skipped.
    Handler unfiltered(Request("/list?color=red"), &items);
    unfiltered.SetFilterStage(nullptr);
    EXPECT_THROW(unfiltered.Process(), std::logic_error);
}

TEST(QueryPipeline, LibraryStagesFilterAndSortBeforeThePage)
{
    const ItemList items = Numbered(30);
    struct Case {
        const char* query;
        std::vector<long> positions;
        std::uint64_t total;
        const char* next;
    };
    // The total counts what the filters leave, before paging: three names match, though limit 2
    // shows only 12 and 7. An offset may also be an id, looked up after the sort: with falling
    // pos, item-27 starts the page 27, 26, and the next one starts at item-25. The next address is
    // empty once the page holds everything.
    const Case cases[] = {
        {"$sortby=-pos&$limit=5", {29, 28, 27, 26, 25}, 30, "/list?$sortby=-pos&$limit=5&$offset=5"},
        {"name=n3,n7,n12", {3, 7, 12}, 3, ""},
        {"$q=n12", {12}, 1, ""},
        {"name=n3,n7,n12&$sortby=-pos&$limit=2", {12, 7}, 3, "/list?name=n3,n7,n12&$sortby=-pos&$limit=2&$offset=2"},
        {"$offset=item-27&$limit=2&$sortby=-pos", {27, 26}, 30, "/list?$offset=item-25&$limit=2&$sortby=-pos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Handler handler(Request(std::string("/list?") + c.query), &items);
        auto page = handler.Process();
        EXPECT_EQ(Positions(*page), c.positions);
        EXPECT_EQ(handler.GetTotal(), c.total);
        EXPECT_EQ(handler.MakeNextUri().ToString(false), c.next);
    }
}

TEST(QueryPipeline, EveryRunStartsFromAFreshState)
{
    const ItemList items = Numbered(30);
    Handler handler(Request("/list?$offset=item-12&$limit=5&$expand=1"), &items);
    KeepOrder(handler);
    auto a = handler.Process();
    const auto previous = handler.GetPreviousOffset();
    auto b = handler.Process();
    // An offset left over from the first run, already moved on by 5 to item-17, would make the
    // second page differ.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(handler.GetPreviousOffset(), previous);
    EXPECT_EQ(handler.GetNextOffset(), "item-17");
    EXPECT_EQ(handler.GetOffset(), "item-12");

    Handler none(Request("/list"), static_cast<const ItemList*>(nullptr));
    // With a null list Process returns an empty result instead of throwing, and the offset reads
    // "0".
    EXPECT_FALSE(none.Process());
    EXPECT_EQ(none.GetOffset(), "0");
}

TEST(QueryPipeline, DefaultSortingCriterionIsProcessWide)
{
    EXPECT_EQ(wexa::BaseQueryHandler::DefaultSortingCriterion(), "id");
    wexa::BaseQueryHandler::SetDefaultSortingCriterion("name");
    EXPECT_EQ(wexa::BaseQueryHandler::DefaultSortingCriterion(), "name");
    // Failed EXPECT checks do not end the test, so this line is still reached and later tests find
    // "id" again.
    wexa::BaseQueryHandler::SetDefaultSortingCriterion("id");
}

} // namespace
} // namespace wexa_query_test
