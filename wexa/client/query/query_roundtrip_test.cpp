// What the builders write is what the server's list query reads: each query
// runs through the server's handler over thirty numbered objects, and the
// page it answers (positions, fields, next offset) is the one the builders
// asked for.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"
#include "wexa/query.h"
#include "wexa/query_handler.h"

namespace {

using ara::rest::Pointer;
using ara::rest::ogm::Object;

// Offers the handler what it needs from a child. ToOGM gives out a copy, so whatever is done to a
// result does not reach the list that several cases share.
struct ListedObject {
    Pointer<Object> data;
    Pointer<Object> ToOGM() const { return ara::rest::ogm::Copy(*data, ara::rest::GetDefaultAllocator()); }
};

// The vector returned by GetChildren is a copy, but its pointers lead to the same objects.
struct ListedObjects {
    std::vector<std::shared_ptr<ListedObject>> children;
    std::vector<std::shared_ptr<ListedObject>> GetChildren() const { return children; }
};

ListedObjects thirty()
{
    ListedObjects list;
    for (int i = 0; i < 30; ++i) {
        // Ids are padded to two digits and names are not: object 8 is item-08 and n8. The pos
        // field equals the index, so a page can be checked by numbers alone, and the four tags
        // give nested paging something to cut.
        const std::string id = "item-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        list.children.push_back(std::make_shared<ListedObject>(ListedObject{ara::rest::serialize::JSONSerializer().Deserialize(
            "{\"id\":\"" + id + "\",\"name\":\"n" + std::to_string(i) + "\",\"uri\":\"/s/r/" + id +
            "\",\"pos\":" + std::to_string(i) + ",\"tags\":[\"a\",\"b\",\"c\",\"d\"]}")}));
    }
    return list;
}

struct Page {
    std::vector<long> positions;
    std::string next_offset;
    std::string first; // the first object as JSON
};

Page run(const wexa::Query& query, const ListedObjects& list)
{
    ara::rest::Uri uri;
    // The text is parsed again as a Uri, so it is not taken in the decoded form that
    // ToString(false) gives for messages.
    uri.SetUri("/list?" + query.ToString(true));
    wexa::QueryHandler<ListedObject, ListedObjects> handler(uri, &list);
    const auto array = handler.Process();
    Page page;
    // Asked after Process has run, and before the null check, so a page without an array still
    // carries its offset.
    page.next_offset = handler.GetNextOffset();
    if (!array) {
        return page;
    }
    for (const auto& value : *array) {
        // The cast is unchecked and holds because each listed child is an object. A field
        // selection may leave out pos, so a position is taken only where there is one.
        const auto& object = static_cast<const Object&>(*value);
        if (object.HasField("pos")) {
            page.positions.push_back(ara::rest::ogm::Get<ara::rest::ogm::Int>(object, "pos").GetValue());
        }
        if (page.first.empty()) {
            page.first = ara::rest::serialize::JSONSerializer().Serialize(object);
        }
    }
    return page;
}

// Both ends are included: range(10, 14) gives five numbers, the page for limit 5 at offset 10.
std::vector<long> range(long first, long last)
{
    std::vector<long> out;
    for (long i = first; i <= last; ++i) {
        out.push_back(i);
    }
    return out;
}

wexa::Query::Texts field_names(std::initializer_list<std::string> items)
{
    return wexa::Query::Texts(items, ara::rest::GetDefaultAllocator());
}

TEST(WexaQueryRoundTrip, the_server_reads_what_the_builders_write)
{
    const ListedObjects list = thirty();
    // The next offset is offset plus limit while objects remain, 10 + 5 = 15, and empty once the
    // end is reached, as from 27 to 29 without a limit. It counts within the filtered objects:
    // three names with limit 2 give 4 and 5 and the next offset 2, not 6.
    const struct {
        const char* what;
        wexa::Query query;
        std::vector<long> positions;
        std::string next_offset;
    } cases[] = {
        {"limit and offset", wexa::Query().Limit(5).SetOffset(10), range(10, 14), "15"},
        {"one name", wexa::Query().FilterByName("n3"), {3}, ""},
        {"names as alternatives", wexa::Query().FilterByName(field_names({"n3", "n7", "n12"})), {3, 7, 12}, ""},
        {"descending sort, paged", wexa::Query().SortBy(field_names({"-pos"})).Limit(3), {29, 28, 27}, "3"},
        {"filter replaced in place",
         wexa::Query().FilterByName("n1").Limit(2).FilterByName(field_names({"n4", "n5", "n6"})), {4, 5}, "2"},
        {"cleared filters", wexa::Query().FilterByName("n1").Limit(4).ClearFilters(), range(0, 3), "4"},
        {"id filter", wexa::Query().FilterByUuid(std::string("item-08")), {8}, ""},
        {"text offset", wexa::Query().SetOffset(std::string("27")), range(27, 29), ""},
    };
    for (const auto& c : cases) {
        const Page page = run(c.query, list);
        EXPECT_EQ(page.positions, c.positions) << c.what << ": " << c.query.ToString(false);
        EXPECT_EQ(page.next_offset, c.next_offset) << c.what;
    }
}

TEST(WexaQueryRoundTrip, field_selection_with_nested_paging_and_the_next_page_query)
{
    const ListedObjects list = thirty();
    wexa::Query shaped;
    // Offset 1 and limit 2 cut the tags a, b, c, d down to b and c. The answer also holds id, name
    // and uri, although only pos and tags were selected.
    shaped.SetFields(field_names({"pos", "tags"})).SetFieldLimit("tags", 1, 2).FilterByName("n2");
    EXPECT_EQ(run(shaped, list).first, R"({"id":"item-02","name":"n2","pos":2,"tags":["b","c"],"uri":"/s/r/item-02"})");

    wexa::Query first;
    first.Limit(10);
    const Page one = run(first, list);
    EXPECT_EQ(one.positions, range(0, 9));
    // The offset the handler reported, "10", is stored in the query and used by the copy for the
    // next page. The limit comes along with the copy, so that page runs from 10 to 19 and reports
    // 20.
    first.SetNextPageOffset(one.next_offset);
    ASSERT_TRUE(first.HasNextPage());
    const Page two = run(first.GetNextPageQuery(), list);
    EXPECT_EQ(two.positions, range(10, 19));
    EXPECT_EQ(two.next_offset, "20");
}

} // namespace
