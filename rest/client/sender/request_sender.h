#pragma once

// Turns one application request into one or more HTTP exchanges and builds
// the reply: stored permanent redirections, host and port from the URI or
// the first binding, the proxy, keep-alive reuse of connections, redirects
// (bounded, never from https to http), the ETag cache and content coding.
//
// Send blocks the calling thread until the reply is built; it is never
// called on the client's I/O thread, which completes the exchange. The
// process-wide send mutex covers only the stopped check and the lookup of
// a reusable connection: connecting and waiting happen outside it, so a
// dead peer stalls no other request.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/header.h"
#include "ara/rest/net/address_resolver.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/net/http_message.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "ara/rest/util/logger.h"
#include "cache/cache_manager.h"
#include "http/http_client_connection.h"
#include "redirect/redirection_manager.h"
#include "sender/request_factory.h"

namespace ara::rest::impl {

class RequestSender : public util::Logger {
public:
    using ErrorHandler = std::function<void(std::error_code)>;

    static const std::string sDefaultHttpScheme;
    static const std::string sDefaultHttpsScheme;

    RequestSender(const config::Configuration& configuration, net::AddressResolver& resolver,
                  net::ConnectionManager& manager, ErrorHandler error_handler, Allocator* allocator,
                  bool follow_redirects);

    Pointer<Reply> Send(const Request& request);

    void AddDefaultRequestHeader(const std::string& name, const std::string& value);
    void ClearDefaultRequestFields();

    // From now on every exchange fails with LogicException "Request is
    // aborted, client is stopped" before a connection is used.
    void SetStopped() { m_stopped = true; }
    bool IsStopped() const { return m_stopped; }

    CacheManager& GetCache() { return m_cache; }
    RedirectionManager& GetRedirections() { return m_redirections; }

private:
    // Where one exchange goes: the absolute URI it names, the connection
    // target (resolved address, server name, TLS) and whether a proxy
    // carries it.
    struct Destination {
        // The caller's URI of this attempt, not a copy: it outlives the
        // destination, which lasts one attempt.
        const Uri& uri;
        std::string scheme;
        std::string host;
        std::uint16_t port = 0;
        HttpClientConnection::Target target;
        bool via_proxy = false;
    };
    struct Payload {
        std::string bytes;
        config::CompressionMode compression = config::CompressionMode::kNone;
    };

    // With scheme, host and port filled in from the bindings.
    Uri AbsoluteUri(const Uri& uri) const;
    // The same, kept for the last URI an application named: it sends to the
    // same URI again and again, and filling in the parts rebuilds the URI's
    // texts once per part. Shared and never changed.
    std::shared_ptr<const Uri> NamedAbsoluteUri(const Uri& uri) const;
    // `named` (absolute) after a stored permanent redirection.
    // The target of a stored permanent redirection of `named`, if any.
    std::optional<Uri> GetRequestUri(const Uri& named) const;
    Destination GetDestination(const Uri& uri, bool use_proxy);
    Payload GetPayload(const Request& request) const;
    net::HttpRequest CreateHttpRequest(const Request& request, const Destination& destination,
                                       RequestFactory::Fields fields, const Payload& payload, bool conditional,
                                       bool credentials, const RequestFactory::DefaultHeaders& defaults) const;
    ResponseWithBody SendRequest(const Destination& destination, const net::HttpRequest& request,
                                 const std::string& payload);
    std::shared_ptr<HttpClientConnection> ReusableConnection(const HttpClientConnection::Target& target);
    std::shared_ptr<HttpClientConnection> NewConnection(const HttpClientConnection::Target& target);
    // A 304 the ETag cache holds the content of.
    bool CacheAnswers(const Uri& uri, const net::HttpResponse& response) const;
    // Takes the body's text and the response's fields over. The reply
    // reads `uri` in place and keeps it alive.
    Pointer<Reply> CreateReply(net::HttpResponse& response, std::string& body,
                               const std::shared_ptr<const Uri>& uri);

    const config::Configuration& m_configuration;
    bool m_follow_redirects;
    net::ConnectionManager& m_manager;
    ErrorHandler m_error_handler;
    net::AddressResolver& m_resolver;
    CacheManager m_cache;
    RequestFactory m_factory;
    RedirectionManager m_redirections;
    std::atomic<bool> m_stopped{false};
    std::string m_default_scheme;
    std::string m_default_host;
    std::uint16_t m_default_port;
    // The first binding's host is a dotted quad, which resolves to itself.
    bool m_default_host_is_ipv4;
    // What NamedAbsoluteUri made last, by the encoded text it was made from.
    mutable std::mutex m_named_lock;
    mutable std::string m_named_text;
    mutable std::shared_ptr<const Uri> m_named_absolute;
};

// True for the methods whose requests carry no body (GET, HEAD, OPTIONS,
// CONNECT, TRACE).
bool CannotHaveBody(RequestMethod method);

} // namespace ara::rest::impl
