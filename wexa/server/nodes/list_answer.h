#pragma once

// The answers of the list reads of the server, its services and their
// resources, one shape for all of them: the envelope of an HTTP GET (with
// its paging part) and the websocket form (data, optionally the service,
// and paging).

#include <cstdint>
#include <limits>
#include <utility>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "nodes/ws_answer.h"
#include "wexa/base_query_handler.h"
#include "wexa/paging_object.h"
#include "wexa/response_object.h"
#include "wexa/server_reply.h"
#include "wexa/server_xobject.h"
#include "wexa/status_object.h"

namespace wexa::nodes {

// The page sizes of `object` for its list query.
inline void ApplyLimits(BaseQueryHandler& query, const ServerXObject& object)
{
    query.SetDefaultLimit(object.GetDefaultLimit());
    query.SetMaxLimit(object.GetMaxLimit());
}

inline int ClampedTotal(const BaseQueryHandler& query)
{
    const auto total = query.GetTotal();
    return total > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                : static_cast<int>(total);
}

inline ara::rest::Pointer<ara::rest::ogm::Array> OrEmpty(ara::rest::Pointer<ara::rest::ogm::Array> data)
{
    return data ? std::move(data) : ara::rest::MakePointer<ara::rest::ogm::Array>(ara::rest::GetDefaultAllocator());
}

// The four-value paging part: total, page count and the neighbours' links.
inline ara::rest::Pointer<PagingObject> FullPaging(const BaseQueryHandler& query)
{
    return ara::rest::MakePointer<PagingObject>(ara::rest::GetDefaultAllocator(), ClampedTotal(query),
                                                query.GetTotalPages(), query.MakePreviousUri(), query.MakeNextUri());
}

// The envelope {"status": "ok", "data": [...]} with "paging" when the query
// paged (the total alone for "$limit=0", else with the page count and
// links), and "service" when `service` is given.
inline ara::rest::Pointer<ara::rest::ogm::Object> MakeListAnswer(
    const BaseQueryHandler& query, ara::rest::Pointer<ara::rest::ogm::Array> data,
    const ara::rest::Pointer<ara::rest::ogm::Object>& service = {})
{
    ResponseObject answer(ara::rest::MakePointer<OkStatus>(ara::rest::GetDefaultAllocator()), OrEmpty(std::move(data)));
    if (query.IsPaged()) {
        if (query.IsCountOnly()) {
            answer.SetPagingObject(ara::rest::MakePointer<PagingObject>(ara::rest::GetDefaultAllocator(),
                                                                        ClampedTotal(query)));
        } else {
            answer.SetPagingObject(FullPaging(query));
        }
    }
    if (service) {
        answer.SetServiceObject(service);
    }
    return answer.ToOGM();
}

inline void AppendField(ara::rest::ogm::Object& object, const char* name, ara::rest::Pointer<ara::rest::ogm::Value> value)
{
    object.Append(ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name, std::move(value)));
}

// The websocket form: with `service`, {"data", "service"} and "paging" when
// paged; without, {"data", "paging"} when paged, else the bare array.
inline WsAnswer MakeWsList(const BaseQueryHandler& query, ara::rest::Pointer<ara::rest::ogm::Array> data,
                           ara::rest::Pointer<ara::rest::ogm::Object> service)
{
    data = OrEmpty(std::move(data));
    if (!service && !query.IsPaged()) {
        return {nullptr, std::move(data)};
    }
    auto answer = ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
    AppendField(*answer, "data", std::move(data));
    if (service) {
        AppendField(*answer, "service", std::move(service));
    }
    if (query.IsPaged()) {
        AppendField(*answer, "paging", FullPaging(query)->ToOGM());
    }
    return {std::move(answer), nullptr};
}

inline void SendWsList(ServerReply& reply, const BaseQueryHandler& query,
                       ara::rest::Pointer<ara::rest::ogm::Array> data,
                       ara::rest::Pointer<ara::rest::ogm::Object> service)
{
    MakeWsList(query, std::move(data), std::move(service)).SendTo(reply);
}

} // namespace wexa::nodes
