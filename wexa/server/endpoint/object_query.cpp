// The read of one node: its GET (filters, "$fields", "$expand" over the
// node's copy), its websocket data event and the hash of that event.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/exception.h"
#include "ara/rest/serialize/serializer.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/util/string_util.h"
#include "wexa/base_query_handler.h"
#include "wexa/response_object.h"
#include "wexa/server.h"
#include "wexa/status_object.h"
#include "wexa/xobject_endpoint.h"

namespace wexa {

namespace {

// The last two ways serialize chosen fields straight from the node and differ only in the list of
// names; the first works on a copy that filters may drop.
enum class EventWay {
    kFullQuery,  // the query template over the node's copy
    kFieldList,  // the named fields (with "id", "name", "uri")
    kPlain,      // every field
};

// The object left after the single-object steps, or empty when a filter
// excluded it.
ara::rest::Pointer<ara::rest::ogm::Object> RunSingleObjectQuery(const XObjectEndpoint& node, const ara::rest::Uri& uri)
{
    auto copy = node.ToOGM();
    if (!copy) {
        return {};
    }
    // The handler works on lists, so the node's copy becomes a list of one. Paging and sorting are
    // turned off because they have no meaning for a single object.
    BaseQueryHandler handler(uri);
    handler.usePaging = false;
    handler.useSorting = false;
    BaseQueryHandler::ObjectList list;
    list.push_back(std::move(copy));
    handler.RunSteps(list);
    // A filter that does not match leaves the list empty, which callers see as an empty pointer.
    if (list.size() != 1) {
        return {};
    }
    return std::move(list.front());
}

// JSON string text of `text`, quotes included.
std::string JsonQuoted(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}

// Which way the event of `uri` is made; `names` gets the field list of the
// field-list way.
EventWay ChooseEventWay(XObjectEndpoint& node, const ara::rest::Uri& uri, std::vector<std::string>& names)
{
    const auto server = node.GetServer();
    const bool refs = node.HasReferenceProperties();
    const auto& query = uri.GetQuery();
    // Reference properties force the query way whatever the settings are. Query parameters count
    // only while the server has property filters enabled: with them disabled and no references,
    // "?$fields=side" still gives the plain event.
    const bool query_way = !server || (server->IsPropertyFiltersEnabled() && query.NumParameters() > 0) || refs;
    if (!query_way) {
        return EventWay::kPlain;
    }
    const std::string fields = query.HasKey("$fields") ? query.GetValue("$fields") : std::string();
    // The field list can only name fields, so whatever needs more goes to the full query:
    // expansion, references, paging inside "$fields", or parameters without "$fields", such as
    // "?side=left".
    if (query.HasKey("$expand") || refs || fields.empty() || fields.find("$offset") != std::string::npos ||
        fields.find("$limit") != std::string::npos) {
        return EventWay::kFullQuery;
    }
    for (auto& name : ara::rest::util::StringUtil::Explode(fields, ",")) {
        names.push_back(std::move(name));
    }
    // "$fields=side,lock" ends as side, lock, id, name, uri. On the plain way `names` stays empty,
    // which stands for every field.
    names.insert(names.end(), {"id", "name", "uri"});
    return EventWay::kFieldList;
}

// {"data":<fields>,"event":<uri>,"type":"data"}, the fields serialized
// under the node's data lock.
std::string MakeEventText(const XObjectEndpoint& node, const ara::rest::Uri& uri,
                                 const std::vector<std::string>& names, std::recursive_mutex& data_mutex)
{
    auto* serializer = ara::rest::serialize::SerializerRegistry::Instance().Get(Server::kJsonMediaType);
    if (serializer == nullptr) {
        throw ara::rest::SerializationException("No serializer for application/json");
    }
    std::string data;
    {
        // GetOGM() gives access to the node's own object and not a copy, so the lock must last
        // until the serializer is done; the event text is put together after it is released.
        std::lock_guard lock(data_mutex);
        const auto* graph = node.GetOGM();
        data = graph ? serializer->SerializeJsonFields(*graph, names) : std::string("{}");
    }
    // The data is JSON already and goes in as it is, while the URI is plain text and needs
    // quoting. A node without an object at "/speed" gives
    // {"data":{},"event":"/speed","type":"data"}.
    return "{\"data\":" + data + ",\"event\":" + JsonQuoted(uri.ToString(false)) + ",\"type\":\"data\"}";
}

} // namespace

XObjectEndpoint::Outcome XObjectEndpoint::OnQuery(const ara::rest::Uri& uri, ServerReply& reply)
{
    // When the callback returns false nothing more is sent here, and the post-get callback does
    // not run. It does not run for an object that a filter excluded either.
    if (!TriggerPreGetCallback(reply)) {
        return Outcome::Handled;
    }
    auto object = RunSingleObjectQuery(*this, uri);
    if (!object) {
        reply.SendNotFound();
        return Outcome::Handled;
    }
    ResponseObject response(ara::rest::MakePointer<OkStatus>(ara::rest::GetDefaultAllocator()), std::move(object));
    reply.Send(response.ToOGM());
    TriggerPostGetCallback();
    return Outcome::Handled;
}

XObjectEndpoint::Outcome XObjectEndpoint::OnWsQuery(const ara::rest::Uri& uri, ServerReply& reply)
{
    if (!TriggerPreGetCallback(reply)) {
        return Outcome::Handled;
    }
    std::vector<std::string> names;
    if (ChooseEventWay(*this, uri, names) == EventWay::kFullQuery) {
        auto object = RunSingleObjectQuery(*this, uri);
        if (!object) {
            reply.SendNotFound();
            return Outcome::Handled;
        }
        reply.Send(std::move(object));
    } else {
        // The text is the complete event already, unlike the bare object of the full query, so the
        // reply is marked raw before it is sent.
        reply.SetRawMessage(true);
        reply.Send(MakeEventText(*this, uri, names, GetDataMutex()));
    }
    TriggerPostGetCallback();
    return Outcome::Handled;
}

// Makes the same choice as OnWsQuery() and hashes what that would send, so the two must be changed
// together. No get callbacks run here, and an object excluded by a filter hashes to 0.
std::size_t XObjectEndpoint::GetQueryHash(const ara::rest::Uri& uri)
{
    std::vector<std::string> names;
    if (ChooseEventWay(*this, uri, names) == EventWay::kFullQuery) {
        const auto object = RunSingleObjectQuery(*this, uri);
        return object ? static_cast<std::size_t>(object->GetHash()) : 0;
    }
    return std::hash<std::string>{}(MakeEventText(*this, uri, names, GetDataMutex()));
}

} // namespace wexa
