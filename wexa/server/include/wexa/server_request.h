#pragma once

// wexa::ServerRequest: the request a web-service handler reads, a view of
// the REST server's request for one handler call (made by the route
// callbacks on their stack; it must not be kept beyond the call).

#include <future>
#include <iosfwd>
#include <string>

#include "ara/rest/header.h"
#include "ara/rest/server_request.h"

namespace wexa {

class ServerRequest {
public:
    ServerRequest(const ara::rest::ServerRequest& request, bool websocket) : m_request(request), m_websocket(websocket)
    {
    }

    // Uri, method and header fields.
    const ara::rest::RequestHeader& GetHeader() const { return m_request.GetHeader(); }
    // The body parsed into an object, or as text; the REST request's
    // failures (LogicException once the body was taken over) pass on.
    std::future<const ara::rest::ogm::Object&> GetObject() const { return m_request.GetObject(); }
    std::future<const std::string&> GetBinary() const { return m_request.GetBinary(); }
    // True when the request came through a websocket route.
    bool IsWebsocket() const { return m_websocket; }

    std::string ToString() const { return m_request.ToString(); }

private:
    const ara::rest::ServerRequest& m_request;
    bool m_websocket;
};

std::ostream& operator<<(std::ostream& out, const ServerRequest& request);

} // namespace wexa
