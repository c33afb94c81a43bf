// libFuzzer target over the query options of a list request: the input is
// the query text of "/list?..." (its first byte picks the page sizes and the
// reference settings) run over a generated list of forty objects with
// nested references, arrays and objects without or with odd ids. Every
// query is answered or refused with the documented errors, the page stays
// within the list and its page size, the links carry the run's offsets, and
// the children never change.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara/rest/exception.h"
#include "query/query_test_items.h"

namespace {

using wexa_query_test::ItemList;

ItemList MakeList()
{
    ItemList list;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        std::string ref = R"({"id":"r)" + n + R"(","name":"ref)" + std::to_string(i % 7) + R"(","uri":"/r/)" + n +
                          R"(","deep":{"id":"d","name":"d)" + n + R"(","uri":"/d","v":)" + n + "}}";
        std::string text;
        if (i == 13) {
            text = R"({"name":"no id","pos":13})";
        } else {
            text = R"({"id":"item-)" + n + R"(","name":"n)" + std::to_string(i % 11) + R"(","uri":"/s/r/)" + n +
                   R"(","pos":)" + n + R"(,"real":)" + std::to_string(i * 0.5) + R"(,"on":)" +
                   (i % 2 ? "true" : "false") + R"(,"owner":)" + ref + R"(,"parts":[)" + ref + R"(,"x",)" + n +
                   R"(,{"w":1}],"tags":["a","b","c"],"plain":{"inner":)" + ref + "}}";
        }
        list.Add(text);
    }
    return list;
}

const ItemList& List()
{
    static const ItemList list = MakeList();
    return list;
}

const std::vector<std::uint64_t>& Hashes()
{
    static const std::vector<std::uint64_t> hashes = [] {
        std::vector<std::uint64_t> out;
        for (const auto& child : List().children) {
            out.push_back(child->data->GetHash());
        }
        return out;
    }();
    return hashes;
}

[[noreturn]] void Fail(const char* what, const std::string& query)
{
    std::fprintf(stderr, "query_fuzz: %s for '%s'\n", what, query.c_str());
    std::abort();
}

void CheckLink(const ara::rest::Uri& link, const std::string& offset, const wexa_query_test::Handler& handler,
               const std::string& query)
{
    if (offset.empty()) {
        if (!link.IsEmpty()) {
            Fail("a link without an offset", query);
        }
        return;
    }
    if (link.IsEmpty()) {
        // Left out: with its offset and limit it would pass the Uri limit.
        return;
    }
    if (link.GetQuery().GetValue("$offset") != offset ||
        link.GetQuery().GetValue("$limit") != std::to_string(handler.GetLimit())) {
        Fail("a link that lost its offset or limit", query);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const std::string query(reinterpret_cast<const char*>(data) + 1, size - 1);
    ara::rest::Uri uri;
    try {
        uri.SetUri("/list?" + query);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    wexa_query_test::Handler handler(std::move(uri), &List());
    if (mode & 1) {
        handler.SetDefaultLimit(1 + (mode >> 4));
    }
    if (mode & 2) {
        handler.SetMaxLimit(1 + ((mode >> 2) & 7));
    }
    handler.flatExpansion = (mode & 4) != 0;
    handler.referencesOnly = (mode & 8) != 0;
    try {
        auto page = handler.Process();
        if (!page) {
            Fail("no array", query);
        }
        const std::uint64_t count = page->GetSize();
        const std::uint64_t bound = handler.GetLimit() < 0 ? -static_cast<std::uint64_t>(handler.GetLimit())
                                                           : static_cast<std::uint64_t>(handler.GetLimit());
        if (handler.GetTotal() > List().children.size() || count > List().children.size()) {
            Fail("more objects than the list holds", query);
        }
        if (handler.IsCountOnly() ? count != 0 : (handler.IsPaged() && count > bound)) {
            Fail("a page over its size", query);
        }
        if (handler.GetMaxLimit() != wexa::BaseQueryHandler::kNoMaxLimit && bound > std::uint64_t(handler.GetMaxLimit())) {
            Fail("a page size over the largest", query);
        }
        if (handler.GetTotalPages() < 0) {
            Fail("a negative page count", query);
        }
        try {
            CheckLink(handler.MakePreviousUri(), handler.GetPreviousOffset(), handler, query);
            CheckLink(handler.MakeNextUri(), handler.GetNextOffset(), handler, query);
        } catch (const ara::rest::InvalidArgumentException&) {
            Fail("a link over the length limit thrown instead of left out", query);
        }
    } catch (const std::invalid_argument&) {
        // Unreadable numbers ("Failed to convert string", "stoi").
    } catch (const std::out_of_range&) {
        // Numbers beyond 32 bits in offsets and nested options.
    } catch (const ara::rest::DataModelException&) {
        // Paging by an id that is no text, filters on fields of odd kinds.
    }
    for (std::size_t i = 0; i < List().children.size(); ++i) {
        if (List().children[i]->data->GetHash() != Hashes()[i]) {
            Fail("a child changed", query);
        }
    }
    return 0;
}
