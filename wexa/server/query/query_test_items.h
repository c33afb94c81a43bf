#pragma once

// Children for the query tests: objects given as JSON in a container that
// hands out a copy of its list, as the server's containers do.

#include <memory>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"
#include "wexa/query_handler.h"

namespace wexa_query_test {

using ara::rest::Pointer;
using ara::rest::ogm::Array;
using ara::rest::ogm::Object;

inline Pointer<Object> Json(const std::string& text)
{
    return ara::rest::serialize::JSONSerializer().Deserialize(text);
}

inline std::string Text(const Object& object)
{
    return ara::rest::serialize::JSONSerializer().Serialize(object);
}

struct Item {
    Pointer<Object> data;
    Pointer<Object> ToOGM() const
    {
        return data ? ara::rest::ogm::Copy(*data, ara::rest::GetDefaultAllocator()) : Pointer<Object>{};
    }
};

struct ItemList {
    std::vector<std::shared_ptr<Item>> children;

    void Add(const std::string& json) { children.push_back(std::make_shared<Item>(Item{Json(json)})); }
    std::vector<std::shared_ptr<Item>> GetChildren() const { return children; }
};

using Handler = wexa::QueryHandler<Item, ItemList>;

// Items "item-00" and on with their position in "pos".
inline ItemList Numbered(int count)
{
    ItemList list;
    for (int i = 0; i < count; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "item-%02d", i);
        list.Add(std::string("{\"id\":\"") + id + "\",\"name\":\"n" + std::to_string(i) + "\",\"uri\":\"/s/r/" + id +
                 "\",\"pos\":" + std::to_string(i) + "}");
    }
    return list;
}

inline ara::rest::Uri Request(const std::string& text)
{
    ara::rest::Uri uri;
    uri.SetUri(text);
    return uri;
}

// A sort stage that keeps the list as it is: paging and shaping alone.
inline void KeepOrder(wexa::BaseQueryHandler& handler)
{
    handler.SetSortStage([](wexa::BaseQueryHandler::ObjectList&, const wexa::BaseQueryHandler& h) {
        return h.GetUri().GetQuery().HasKey("$sortby");
    });
}

inline std::vector<long> Positions(const Array& array)
{
    std::vector<long> positions;
    for (const auto& value : array) {
        positions.push_back(
            ara::rest::ogm::Get<ara::rest::ogm::Int>(static_cast<const Object&>(*value), "pos").GetValue());
    }
    return positions;
}

inline std::vector<long> Range(long first, long last)
{
    std::vector<long> out;
    for (long i = first; i <= last; ++i) {
        out.push_back(i);
    }
    return out;
}

} // namespace wexa_query_test
