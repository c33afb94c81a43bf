#pragma once

// The server's dispatcher for every request that passed the Host check:
// negotiates the media type and with it the serializer, then either
// performs a websocket upgrade or adds the default reply fields and calls
// the application's handler (a plain handler or a Router) through the
// ServerRequest and ServerReply handles. It answers on its own with 405
// (no known method), 415 (no serializer for the request's types), 500 (the
// handler threw), the status a body fault names (400, 413, 415), and 101 or
// 400 for upgrades.
//
// Negotiation: media types are compared without their parameters and case
// ("application/json; charset=utf-8" is JSON); Accept items are weighed by
// their "q" parameter (a weight that is no qvalue, or 0, drops the item),
// sorted stably, and "*/*" or "type/*" take a registered type.
//
// Websockets: only a complete handshake without a body (the connection marks
// it) is upgraded; the 101 carries the accept key and the permessage-deflate
// answer, and the websocket goes to the websocket handler (the event channel
// registry, whose handler is installed from the start) with what an event
// channel needs. Without a websocket handler nobody would serve the socket,
// so the upgrade is refused.
//
// Threads: Handle runs on the server's run thread. The default fields may be
// changed from an application thread meanwhile: they have their own lock,
// and each request copies them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/net/websocket.h"
#include "ara/rest/serialize/serializer.h"
#include "ara/rest/server_reply.h"
#include "ara/rest/server_request.h"
#include "ara/rest/util/light_lock.h"
#include "ara/rest/util/logger.h"
#include "http_server_request.h"
#include "http_server_response.h"

namespace ara::rest {
class ServerEvent;
namespace event {
class EventChannelRegistry;
}
} // namespace ara::rest

namespace ara::rest::impl {

class RequestHandler {
public:
    using Handler = std::function<void(const ServerRequest&, ServerReply&)>;
    using ErrorCallback = std::function<void(std::error_code)>;
    using Negotiated = std::pair<std::string, serialize::Serializer*>;

    // What an event channel is made of, handed over after a 101.
    struct WebsocketSession {
        std::string media_type;
        std::string remote_address;
        std::uint16_t remote_port = 0;
        std::string server_id;
        ErrorCallback error_callback;
        std::shared_ptr<net::Websocket> websocket;
    };
    using WebsocketHandler = std::function<void(WebsocketSession)>;

    // The websocket handler starts as the event channel registry's: each
    // upgraded websocket becomes an event channel there.
    RequestHandler(Handler handler, ErrorCallback error_callback);
    ~RequestHandler();

    void Configure(const config::Configuration& configuration);
    // InvalidArgumentException "Header is empty", or the reserved-name
    // refusal; the first value stored for a name stays.
    void SetDefaultResponseField(const std::string& name, const std::string& value);
    void ClearDefaultResponseFields();
    void SetWebsocketHandler(WebsocketHandler handler);
    // The application's subscription observers, for the registry.
    void SetCallbacks(const std::function<void(ServerEvent)>& on_subscription,
                      const std::function<void(ServerEvent&, SubscriptionState)>& on_state);
    event::EventChannelRegistry& GetRegistry() { return *m_registry; }

    void Handle(HttpServerRequest& request, HttpServerResponse& response);

    bool SetSerializer(HttpServerRequest& request) const;
    Negotiated Find(const RequestHeader& header) const;
    Negotiated FindByAcceptHeader(const std::string& accept) const;
    // The Accept items with their weights (thousandths), in field order,
    // without those whose weight is 0 or no qvalue, and without empty ones.
    std::vector<std::pair<std::string, int>> RemoveUnsupportedFormats(const std::string& accept) const;

    static bool IsWebsocketUpgrade(const RequestHeader& header);
    static std::string GetAcceptKey(const std::string& text);
    static void NegotiateDeflate(net::Websocket::Properties& properties, const std::string& offer);

private:
    void HandleHttpRequest(HttpServerRequest& request, HttpServerResponse& response) const;
    void OnRequest(HttpServerRequest& request, HttpServerResponse& response) const;
    void HandleWebsocketRequest(const HttpServerRequest& request, HttpServerResponse& response);
    void RejectUpgrade(HttpServerResponse& response) const;
    void SendMethodNotAllowed(HttpServerResponse& response) const;
    void SendUnsupportedMediaType(HttpServerResponse& response) const;
    void SendInternalServerError(HttpServerResponse& response) const;
    void SendBodyFault(HttpServerResponse& response, std::uint16_t status, const std::string& reason) const;
    void SendFixed(HttpServerResponse& response, std::uint16_t status, const std::error_code& code) const;
    void Report(const std::error_code& code) const;
    // A negotiation's outcome. The registry's default type is pointed at,
    // not copied: the registry keeps it (most requests end there).
    struct Choice {
        std::string media_type;
        const std::string* kept_type = nullptr;
        serialize::Serializer* serializer = nullptr;
        const std::string& Type() const { return kept_type != nullptr ? *kept_type : media_type; }
    };
    // Find, told which of the two fields the header may have (false: it
    // surely has none of that name).
    Choice Negotiate(const RequestHeader& header, bool may_have_content_type, bool may_have_accept) const;
    std::string Banner() const;

    util::Logger m_logger;
    Handler m_handler;
    ErrorCallback m_error_callback;
    // Guards the default fields and the websocket handler, both set from
    // application threads while requests are handled.
    // Taken once per request for the default fields: the light lock.
    mutable util::LightLock m_fields_lock;
    std::map<std::string, std::string, std::less<>, StdAllocator<std::pair<const std::string, std::string>>>
        m_default_fields;
    // Every default name passes the reserved-name test of a reply, so each
    // request skips it (the names do not change between requests); a name
    // from the configuration that fails keeps the full test, which refuses
    // it per request as before.
    bool m_default_names_checked = true;
    // Every default name is not empty and no name or value holds CR, LF or
    // NUL, so each request skips those checks too; one that fails keeps
    // them, and the request is refused as before.
    bool m_default_texts_checked = true;
    WebsocketHandler m_websocket_handler;
    std::uint64_t m_compression_limit = 0;
    std::string m_server_id;
    std::unique_ptr<event::EventChannelRegistry> m_registry;
};

} // namespace ara::rest::impl
