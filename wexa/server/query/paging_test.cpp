// Paging of a list by position and by id, forwards and backwards, with the
// figures and links of the answer's paging object; hostile limits and
// offsets stay within the list and are refused with a clear error.

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara/rest/exception.h"
#include "query/query_test_items.h"

namespace wexa_query_test {
namespace {

// One request and all it should answer. An empty `previous` or `next` stands for no neighbouring
// page, and `positions` are the "pos" values in the order of the answer.
struct PageCase {
    const char* query;
    std::vector<long> positions;
    bool paged;
    std::uint64_t total;
    std::int32_t total_pages;
    const char* previous;
    const char* next;
};

// Runs one case through a handler of its own, because the total, the offsets and the flags are
// kept in the handler after Process.
void ExpectPage(const PageCase& c, const ItemList& items)
{
    SCOPED_TRACE(c.query);
    Handler handler(Request(std::string("/list?") + c.query), &items);
    // Has to come before Process: with the list order kept, the expected positions can be read
    // straight from the item numbers.
    KeepOrder(handler);
    auto page = handler.Process();
    // The page is dereferenced below, so a null one ends this case here; the caller's loop goes on
    // with the next.
    ASSERT_TRUE(page);
    EXPECT_EQ(Positions(*page), c.positions);
    EXPECT_EQ(handler.IsPaged(), c.paged);
    // Holds for every case passed in, as none of them asks for "$limit=0".
    EXPECT_FALSE(handler.IsCountOnly());
    EXPECT_EQ(handler.GetTotal(), c.total);
    EXPECT_EQ(handler.GetTotalPages(), c.total_pages);
    EXPECT_EQ(handler.GetPreviousOffset(), c.previous);
    EXPECT_EQ(handler.GetNextOffset(), c.next);
}

// Thirty items exceed the default page of 25, so every case here is paged, and total_pages is 30
// divided by the size, rounded up: 3 for 10, 5 for 7, 15 for 2.
TEST(QueryPaging, ThirtyItemsByPositionAndById)
{
    const ItemList items = Numbered(30);
    // Backward cases name the last object of the page: "$offset=15&$limit=-10" ends at 15 and
    // starts at 6, with 25 as previous and 5 as next. "$limit=-10" without an offset holds
    // position 0 alone, since nothing lies before it. "%20" arrives as a blank, which ReadLimit
    // skips.
    const PageCase cases[] = {
        {"", Range(0, 24), true, 30, 2, "", "25"},
        {"$offset=25", Range(25, 29), true, 30, 2, "0", ""},
        {"$offset=25&$limit=10", Range(25, 29), true, 30, 3, "15", ""},
        {"$offset=40&$limit=10", {}, true, 30, 3, "30", ""},
        {"$offset=-1&$limit=-10", Range(20, 29), true, 30, 3, "", "19"},
        {"$offset=15&$limit=-10", Range(6, 15), true, 30, 3, "25", "5"},
        {"$offset=40&$limit=-10", {}, true, 30, 3, "", "30"},
        {"$limit=-10", {0}, true, 30, 3, "10", ""},
        {"$limit=7x", Range(0, 6), true, 30, 5, "", "7"},
        {"$limit=%2010", Range(0, 9), true, 30, 3, "", "10"},
        // By id: the neighbouring pages start at the ids around the page.
        {"$offset=item-12&$limit=5", Range(12, 16), true, 30, 6, "item-07", "item-17"},
        {"$offset=item-04&$limit=2", Range(4, 5), true, 30, 15, "item-02", "item-06"},
        {"$offset=item-02&$limit=5", Range(2, 6), true, 30, 6, "item-00", "item-07"},
        {"$offset=item-00&$limit=5", Range(0, 4), true, 30, 6, "", "item-05"},
        {"$offset=item-27&$limit=5", Range(27, 29), true, 30, 6, "item-22", ""},
        {"$offset=item-12&$limit=-5", Range(8, 12), true, 30, 6, "item-17", "item-07"},
        {"$offset=item-29&$limit=-5", Range(25, 29), true, 30, 6, "", "item-24"},
        {"$offset=item-02&$limit=-5", Range(0, 2), true, 30, 6, "item-07", ""},
        {"$offset=no-such-item&$limit=5", {}, true, 30, 6, "", ""},
        // A negative offset with a forward page is an id, and none has it.
        {"$offset=-5&$limit=5", {}, true, 30, 6, "", ""},
        // Digits are a position even where ids could be digits.
        {"$offset=3&$limit=5", Range(3, 7), true, 30, 6, "0", "8"},
    };
    for (const auto& c : cases) {
        ExpectPage(c, items);
    }
}

// Lists that fit into one page are not marked as paged, but an offset still cuts them. The page
// count tells the two ways apart: it stays 0 when HandlePaging returns early and is computed once
// an offset is given.
TEST(QueryPaging, ShortListsAnswerWithoutPagingObject)
{
    const ItemList ten = Numbered(10);
    const ItemList none;
    // With the default size of 25, "$offset=4" gives (10 + 24) / 25 = 1 page, and its previous
    // offset is 4 - 25 raised to 0.
    const PageCase on_ten[] = {
        {"", Range(0, 9), false, 10, 0, "", ""},
        {"$offset=4", Range(4, 9), false, 10, 1, "0", ""},
        {"$offset=5", Range(5, 9), false, 10, 1, "0", ""},
    };
    for (const auto& c : on_ten) {
        ExpectPage(c, ten);
    }
    // With no items, "$offset=3" still names 0 as the previous page because 3 lies above the
    // start, while "-1" starts from position -1 and finds no neighbour on either side.
    const PageCase on_none[] = {
        {"", {}, false, 0, 0, "", ""},
        {"$offset=3", {}, false, 0, 0, "0", ""},
        {"$offset=-1&$limit=-10", {}, false, 0, 0, "", ""},
        {"$offset=item-01", {}, false, 0, 0, "", ""},
    };
    for (const auto& c : on_none) {
        ExpectPage(c, none);
    }
}

// Sizes and offsets at the ends of the 32-bit range, where sums and negations would overflow if
// they were done in 32 bits.
TEST(QueryPaging, ExtremeLimitsAndOffsetsStayInsideTheList)
{
    const ItemList items = Numbered(30);
    // A size of 2147483648 exceeds the 30 items, so those cases are not paged; with an offset they
    // count one page. From "item-05" backwards that size reaches past the end, so the previous
    // page is named by the last id, "item-29", and six items are left.
    const PageCase cases[] = {
        {"$limit=-2147483648", Range(0, 29), false, 30, 0, "", ""},
        {"$offset=-1&$limit=-2147483648", Range(0, 29), false, 30, 1, "", ""},
        {"$offset=29&$limit=-2147483648", Range(0, 29), false, 30, 1, "", ""},
        {"$offset=2147483647&$limit=2147483647", {}, false, 30, 1, "0", ""},
        {"$offset=2147483647&$limit=10", {}, true, 30, 3, "2147483637", ""},
        {"$offset=2147483647&$limit=-10", {}, true, 30, 3, "", "2147483637"},
        {"$offset=2147483647&$limit=-2147483648", {}, false, 30, 1, "", ""},
        {"$offset=0&$limit=2147483647", Range(0, 29), false, 30, 1, "", ""},
        {"$offset=item-05&$limit=-2147483648", Range(0, 5), false, 30, 1, "item-29", ""},
        {"$offset=item-05&$limit=2147483647", Range(5, 29), false, 30, 1, "item-00", ""},
    };
    for (const auto& c : cases) {
        ExpectPage(c, items);
    }
}

// "$limit=0" gives an empty page together with the total. The offset in the request has no effect,
// as HandlePaging returns before it looks at it.
TEST(QueryPaging, CountOnlyQueryReportsTheTotalAlone)
{
    const ItemList items = Numbered(30);
    Handler handler(Request("/list?$limit=0&$offset=5"), &items);
    KeepOrder(handler);
    auto page = handler.Process();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->IsEmpty());
    EXPECT_TRUE(handler.IsPaged());
    EXPECT_TRUE(handler.IsCountOnly());
    EXPECT_EQ(handler.GetTotal(), 30U);
    // No offset was worked out, so there is nothing to link to.
    EXPECT_TRUE(handler.MakeNextUri().IsEmpty());
}

// Limits and offsets are refused in different ways: ReadLimit throws the library's exception with
// the text in its message, whereas offsets fail inside std::stoi.
TEST(QueryPaging, UnreadableNumbersAreRefused)
{
    const ItemList items = Numbered(30);
    struct Refused {
        const char* query;
        const char* message; // empty: any std::invalid_argument / out_of_range
    };
    // The last two lie one step outside the 32-bit range at either end.
    const Refused limits[] = {
        {"$limit=abc", "Failed to convert string 'abc'"},
        {"$limit=", "Failed to convert string ''"},
        {"$limit=2147483648", "Failed to convert string '2147483648'"},
        {"$limit=-2147483649", "Failed to convert string '-2147483649'"},
    };
    for (const auto& r : limits) {
        SCOPED_TRACE(r.query);
        Handler handler(Request(std::string("/list?") + r.query), &items);
        KeepOrder(handler);
        // Caught by hand rather than with EXPECT_THROW, because the message is compared too.
        try {
            handler.Process();
            ADD_FAILURE() << "accepted";
        } catch (const ara::rest::InvalidArgumentException& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
    // An empty offset makes std::stoi throw std::invalid_argument, the two large ones
    // std::out_of_range; std::logic_error is the base of both. The empty text gets that far
    // because IsDigitsOnly accepts it.
    for (const char* query : {"$offset=", "$offset=2147483648&$limit=5", "$offset=99999999999999999999"}) {
        SCOPED_TRACE(query);
        Handler handler(Request(std::string("/list?") + query), &items);
        KeepOrder(handler);
        EXPECT_THROW(handler.Process(), std::logic_error);
    }
}

// The cap changes the size of the page and also the "$limit" written into the links, so that
// following a link asks for the size that was really used.
TEST(QueryPaging, LargestPageSizeBoundsBothDirections)
{
    const ItemList items = Numbered(30);
    struct Capped {
        const char* query;
        std::vector<long> positions;
        const char* next;
    };
    // A limit of 100 becomes 10, and -100 and -2147483648 become -10. The links also show that a
    // parameter already in the request keeps its place and a new one is appended.
    const Capped cases[] = {
        {"/list?$limit=100", Range(0, 9), "/list?$limit=10&$offset=10"},
        {"/list?$offset=-1&$limit=-100", Range(20, 29), "/list?$offset=19&$limit=-10"},
        {"/list?$limit=-2147483648&$offset=-1", Range(20, 29), "/list?$limit=-10&$offset=19"},
        {"/list", Range(0, 9), "/list?$offset=10&$limit=10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Handler handler(Request(c.query), &items);
        KeepOrder(handler);
        // Set before Process, which is when HandlePaging reads the cap.
        handler.SetMaxLimit(10);
        auto page = handler.Process();
        ASSERT_TRUE(page);
        EXPECT_EQ(Positions(*page), c.positions);
        EXPECT_TRUE(handler.IsPaged());
        // Counted with the bounded size: (30 + 9) / 10 = 3, where a size of 100 would give 1.
        EXPECT_EQ(handler.GetTotalPages(), 3);
        EXPECT_EQ(handler.MakeNextUri().ToString(false), c.next);
    }
}

// The setters refuse bad sizes themselves, so the division by the page size never meets a zero
// default.
TEST(QueryPaging, PageSizesOutsideTheirRangeAreRefusedWhenSet)
{
    // No items are needed, since this handler only has its setters and getter called and never
    // runs Process.
    Handler handler(Request("/list"), nullptr);
    for (std::int32_t bad : {0, -1, -25}) {
        EXPECT_THROW(handler.SetMaxLimit(bad), std::invalid_argument) << bad;
    }
    // The default is passed as 64 bits, so a value just above the 32-bit range can be offered and
    // has to be refused.
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2147483648}}) {
        EXPECT_THROW(handler.SetDefaultLimit(bad), std::invalid_argument) << bad;
    }
    // The one special value that SetMaxLimit must accept: it takes the cap away.
    handler.SetMaxLimit(wexa::BaseQueryHandler::kNoMaxLimit);
    EXPECT_EQ(handler.GetMaxLimit(), wexa::BaseQueryHandler::kNoMaxLimit);

    const ItemList items = Numbered(30);
    Handler tens(Request("/list"), &items);
    KeepOrder(tens);
    // Without "$limit" in the request, this default decides the size: 30 items in tens are 3
    // pages.
    tens.SetDefaultLimit(10);
    auto page = tens.Process();
    EXPECT_EQ(Positions(*page), Range(0, 9));
    EXPECT_EQ(tens.GetTotalPages(), 3);
}

// A client's other parameters have to survive in a link, or the neighbouring page would be
// filtered or sorted differently.
TEST(QueryPaging, LinksKeepEveryParameterInItsPlace)
{
    const ItemList items = Numbered(30);
    struct Links {
        const char* request;
        const char* previous;
        const char* next;
    };
    // The bare "/list" gets "$offset" before "$limit", the order in which MakePagingUri sets them.
    // The request with a host shows that links start at the path.
    const Links cases[] = {
        {"/list", "", "/list?$offset=25&$limit=25"},
        {"/s/r?$fields=name&$limit=5&$sortby=id&$offset=3", "/s/r?$fields=name&$limit=5&$sortby=id&$offset=0",
         "/s/r?$fields=name&$limit=5&$sortby=id&$offset=8"},
        {"http://host:80/s/r?$offset=item-12&$expand=1&$limit=5", "/s/r?$offset=item-07&$expand=1&$limit=5",
         "/s/r?$offset=item-17&$expand=1&$limit=5"},
        {"/s/r?$sortby=-name&$offset=15&$limit=-10&$expand=0", "/s/r?$sortby=-name&$offset=25&$limit=-10&$expand=0",
         "/s/r?$sortby=-name&$offset=5&$limit=-10&$expand=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Handler handler(Request(c.request), &items);
        KeepOrder(handler);
        // The page itself is not looked at; Process only has to run so that the offsets for the
        // links exist.
        handler.Process();
        EXPECT_EQ(handler.MakePreviousUri().ToString(false), c.previous);
        EXPECT_EQ(handler.MakeNextUri().ToString(false), c.next);
    }
}

TEST(QueryPaging, APageWhoseLinkWouldBeTooLongIsAnsweredWithoutIt)
{
    // The request fits the Uri limit; its next link, with "$offset" and
    // "$limit" added, would not: the page comes without that link.
    const ItemList items = Numbered(30);
    // The request is 2044 characters as written. "&$offset=25" makes it 2055 and "&$limit=25"
    // 2065.
    Handler handler(Request("/list?$fields=" + std::string(2030, 'x')), &items);
    KeepOrder(handler);
    const auto page = handler.Process();
    ASSERT_TRUE(page);
    // The default page is complete although its link is missing.
    EXPECT_EQ(page->GetSize(), 25u);
    EXPECT_TRUE(handler.MakeNextUri().IsEmpty());
    // Empty for another reason than the next link: the first page has no previous one.
    EXPECT_TRUE(handler.MakePreviousUri().IsEmpty());
}

// Looking for "d" erases "a" and "c", which have no id, and leaves b, d, e. "d" is then at index
// 1, so with a limit of 1 the previous page starts at "b" and the next at "e".
TEST(QueryPaging, ObjectsWithoutIdBeforeTheCursorAreDropped)
{
    ItemList items;
    items.Add(R"({"name":"a","pos":0})");
    items.Add(R"({"id":"b","pos":1})");
    items.Add(R"({"name":"c","pos":2})");
    items.Add(R"({"id":"d","pos":3})");
    items.Add(R"({"id":"e","pos":4})");
    Handler handler(Request("/list?$offset=d&$limit=1"), &items);
    KeepOrder(handler);
    auto page = handler.Process();
    EXPECT_EQ(Positions(*page), std::vector<long>{3});
    EXPECT_EQ(handler.GetPreviousOffset(), "b");
    EXPECT_EQ(handler.GetNextOffset(), "e");

    // The field is there, so the object is not dropped, but its number cannot be read as a string
    // id and the request fails.
    ItemList numeric_id;
    numeric_id.Add(R"({"id":7,"pos":0})");
    Handler refused(Request("/list?$offset=x"), &numeric_id);
    KeepOrder(refused);
    try {
        refused.Process();
        ADD_FAILURE() << "accepted";
    } catch (const ara::rest::DataModelException& e) {
        EXPECT_STREQ(e.what(), "Field 'id' does not exist");
    }
}

} // namespace
} // namespace wexa_query_test
