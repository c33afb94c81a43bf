// The thirteen routes of a node and their handlers: each handler finds its
// node and the node's server, holds the server's tree lock while the
// node's operation runs and turns what the operation throws into a 400.

#include <exception>
#include <memory>
#include <string>

#include "ara/log/logger.h"
#include "ara/rest/exception.h"
#include "http/request_body_error.h"
#include "wexa/server.h"
#include "wexa/util/log_level.h"
#include "wexa/xobject_endpoint.h"

namespace wexa {

namespace {

using RouteOperation = XObjectEndpoint::Outcome (XObjectEndpoint::*)(const ServerRequest&, ServerReply&,
                                                                 const ara::rest::Matches&);

constexpr const char* kRouteInvalidEncoding = "Invalid Accept-Encoding set by Client";
// The GET routes pass this text as their failure, and the encoding-aware branch of the handler
// logs it whatever the method of the route, so a change of wording shows in both.
constexpr const char* kRouteGetFailure = "Failed to handle get request, sending bad request. Details:";

// Copied by value into each route's handler, so failure must point to text that outlives the
// routes; the string literals used here do.
struct RouteHandlerSpec {
    RouteOperation operation;
    const char* failure;   // followed by the exception's text
    bool encoding_aware;   // a serialization failure is a bad Accept-Encoding
    bool websocket;
};

// Runs inside the catch branches, before the reply is sent. An exception from the logger must not
// get out, or the client would be left without its 400.
void LogRouteFailure(const XObjectEndpoint& endpoint, const char* message, const char* detail) noexcept
{
    try {
        if (*detail == '\0') {
            endpoint.GetLogger().LogError() << message;
        } else {
            endpoint.GetLogger().LogError() << message << detail;
        }
    } catch (...) {
    }
}

// The handler captures the node weakly because the node itself stores its routes in m_routes: a
// shared pointer in the handler would form a cycle, and the node would never be destroyed.
ara::rest::Route::Handler MakeRouteHandler(const XObjectEndpoint::WeakEndpoint& self, const RouteHandlerSpec& spec)
{
    return [self, spec](const ara::rest::ServerRequest& request, ara::rest::ServerReply& rest_reply,
                        const ara::rest::Matches& matches) {
        // The shared pointer keeps the node alive until the handler returns, even if the
        // application drops its last reference meanwhile.
        const auto endpoint = self.lock();
        if (!endpoint) {
            return ara::rest::Route::Upshot::Declined;
        }
        // Empty for a node that is not routed or whose root is no server. Declined leaves the
        // request unanswered here, and the client then gets the default 404.
        const auto server = endpoint->GetServer();
        if (!server) {
            return ara::rest::Route::Upshot::Declined;
        }
        // Both wrappers are made outside the try block because the catch branches still need the
        // reply to send their 400.
        const ServerRequest wrapped_request(request, spec.websocket);
        ServerReply reply(rest_reply, spec.websocket);
        try {
            // Being local to the try block, the lock is released by unwinding before a catch
            // branch logs and replies; on the normal path it is held until the operation has
            // returned.
            const auto tree_lock = server->LockChildren();
            // The application may have removed the node (or the server
            // stopped) while this request waited for the lock: a node out
            // of the tree has no parent to take callbacks from, so it would
            // refuse (403) or fail (500) what is simply no longer there.
            if (endpoint->GetServer() != server) {
                return ara::rest::Route::Upshot::Declined;
            }
            // The operation's own outcome goes to the router unchanged, so an operation can
            // decline as well.
            return ((*endpoint).*spec.operation)(wrapped_request, reply, matches);
        } catch (const ara::rest::impl::RequestBodyError&) {
            // The REST server answers a body it could not take with the
            // status that says why (413, 415, 400).
            throw;
        } catch (const ara::rest::SerializationException& error) {
            if (spec.encoding_aware) {
                LogRouteFailure(*endpoint, kRouteGetFailure, error.what());
                reply.SendError(kRouteInvalidEncoding, 400);
            } else {
                LogRouteFailure(*endpoint, spec.failure, error.what());
                reply.SendBadRequest();
            }
        } catch (const std::exception& error) {
            LogRouteFailure(*endpoint, spec.failure, error.what());
            reply.SendBadRequest();
        } catch (...) {
            // What was thrown has no text to ask for, so the message is completed here, as in
            // "Details: unknown", and the detail stays empty. The temporary string lives until the
            // call returns.
            LogRouteFailure(*endpoint, (std::string(spec.failure) + " unknown").c_str(), "");
            reply.SendBadRequest();
        }
        // Reached only after a catch branch has sent a reply; Handled tells the router not to look
        // for another answer.
        return ara::rest::Route::Upshot::Handled;
    };
}

void AppendRoute(XObjectEndpoint::RouteList& routes, ara::rest::RequestMethod method, const std::string& pattern,
            const XObjectEndpoint::WeakEndpoint& self, const RouteHandlerSpec& spec)
{
    routes.emplace_back(method, ara::rest::Pattern(pattern), MakeRouteHandler(self, spec));
}

void AppendRoutePair(XObjectEndpoint::RouteList& routes, ara::rest::RequestMethod method, const std::string& path,
                const std::string& wildcard, const XObjectEndpoint::WeakEndpoint& self, RouteOperation operation,
                const char* failure)
{
    const bool websocket = method == ara::rest::RequestMethod::kWebsocket;
    AppendRoute(routes, method, path, self, {operation, failure, !websocket, websocket});
    AppendRoute(routes, method, wildcard, self, {operation, failure, false, websocket});
}

} // namespace

// Appends a full set on each call instead of replacing the old one: two calls without ClearRouting
// leave 26 routes. The caller has to insert the returned copy into a router itself, but from here
// on the node counts as routed, which GetServer requires.
XObjectEndpoint::RouteList XObjectEndpoint::GetRoutes()
{
    const std::string path = GetUri().GetPath().ToString(false);
    const std::string wildcard = (!path.empty() && path.back() == '/') ? path + "*" : path + "/*";
    const auto self = std::dynamic_pointer_cast<XObjectEndpoint>(shared_from_this());
    if (!self) {
        throw std::bad_weak_ptr();
    }
    if (util::LogLevel::IsVerboseEnabled(GetLogger())) {
        GetLogger().LogVerbose() << "Routing (" << GetName() << ") to:" << path;
    }
    // One lock covers both the append and the copy, so the returned list holds whole sets even
    // when two threads route the node at once.
    std::lock_guard lock(m_routing_mutex);
    SetupRoutes(self, path, wildcard);
    return m_routes;
}

// Expects m_routing_mutex to be held by the caller. One catch-all route without a wildcard and six
// pairs make 1 + 6 * 2 = 13, the count the tests compare with kRoutesPerNode.
void XObjectEndpoint::SetupRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard)
{
    AppendRoute(m_routes, ara::rest::RequestMethod::kAny, path, self,
           {&XObjectEndpoint::OnUnknownMethod, "Failed to handle unknown request, sending bad request. Details:",
            false, false});
    SetupGetRoutes(self, path, wildcard);
    SetupPostRoutes(self, path, wildcard);
    SetupPutRoutes(self, path, wildcard);
    SetupDeleteRoutes(self, path, wildcard);
    SetupHeadRoutes(self, path, wildcard);
    SetupWebsocketRoutes(self, path, wildcard);
}

void XObjectEndpoint::SetupGetRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard)
{
    AppendRoutePair(m_routes, ara::rest::RequestMethod::kGet, path, wildcard, self, &XObjectEndpoint::OnGet, kRouteGetFailure);
}

void XObjectEndpoint::SetupPostRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard)
{
    AppendRoutePair(m_routes, ara::rest::RequestMethod::kPost, path, wildcard, self, &XObjectEndpoint::OnPost,
               "Failed to handle post request, sending bad request. Details:");
}

void XObjectEndpoint::SetupPutRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard)
{
    AppendRoutePair(m_routes, ara::rest::RequestMethod::kPut, path, wildcard, self, &XObjectEndpoint::OnPut,
               "Failed to handle put request, sending bad request. Details:");
}

void XObjectEndpoint::SetupDeleteRoutes(const WeakEndpoint& self, const std::string& path,
                                        const std::string& wildcard)
{
    AppendRoutePair(m_routes, ara::rest::RequestMethod::kDelete, path, wildcard, self, &XObjectEndpoint::OnDelete,
               "Failed to handle delete request, sending bad request. Details:");
}

void XObjectEndpoint::SetupHeadRoutes(const WeakEndpoint& self, const std::string& path, const std::string& wildcard)
{
    AppendRoutePair(m_routes, ara::rest::RequestMethod::kHead, path, wildcard, self, &XObjectEndpoint::OnHead,
               "Failed to handle head request, sending bad request. Details:");
}

void XObjectEndpoint::SetupWebsocketRoutes(const WeakEndpoint& self, const std::string& path,
                                           const std::string& wildcard)
{
    AppendRoutePair(m_routes, ara::rest::RequestMethod::kWebsocket, path, wildcard, self, &XObjectEndpoint::OnWs,
               "Failed to handle websocket request, sending bad request. Details:");
}

} // namespace wexa
