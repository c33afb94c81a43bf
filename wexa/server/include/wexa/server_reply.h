#pragma once

// wexa::ServerReply: how a web-service handler answers. A thin wrapper of
// the REST server's reply for one handler call (made by the route
// callbacks on their stack; it must not be kept beyond the call) that
// holds the answer conventions of the layer:
//
// - success: status 200 (201 for a creation) and the envelope
//   {"status": "ok"};
// - errors: the field "Content-Encoding: identity" (unless the handler set
//   another coding), the status, and the envelope {"status": "error",
//   "message": <text>, "code": <status>}; on a websocket reply the bare
//   text alone;
// - with SetIncludeTimestamp(true), every object sent gains a last field
//   "timestamp" (milliseconds since system start, whole seconds);
// - a 300 or 307 answer without "Expires" gets one 8 seconds ahead, from
//   the "pure_local" time base; Redirect always adds it.
//
// The REST reply sends once: a second send returns a completed handle and
// changes nothing on the wire. Its errors (LogicException "not
// implemented" for an array on an HTTP reply) reach the caller.

#include <future>
#include <iosfwd>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/header.h"
#include "ara/rest/server_reply.h"
#include "ara/rest/uri.h"

namespace ara::rest::ogm {
class Array;
class Object;
}

namespace wexa {

class ServerReply {
public:
    ServerReply(ara::rest::ServerReply& reply, bool websocket) : m_reply(reply), m_websocket(websocket) {}

    ara::rest::ReplyHeader& GetHeader() { return m_reply.GetHeader(); }
    bool IsWebsocket() const { return m_websocket; }

    void SetIncludeTimestamp(bool include) { m_include_timestamp = include; }
    bool IsIncludeTimestamp() const { return m_include_timestamp; }
    // Only the websocket side's reply supports it (LogicException else).
    void SetRawMessage(bool raw) { m_reply.SetRawMessage(raw); }

    // "Expires" 8 s ahead from "pure_local"; nothing when that time base
    // cannot be read or the field is present.
    void AddExpiresHeader();
    // "Content-Encoding: identity", unless the field is present.
    void AddIdentityContentEncodingHeader();
    // AddExpiresHeader when the status is 300 or 307 and there is no
    // "Expires" yet.
    void CheckExpiresHeader();

    // 307, "Location" with the Uri's text, "Expires", an empty body.
    std::future<void> Redirect(const ara::rest::Uri& location);

    // An empty body.
    std::future<void> Send();
    // The object gains "timestamp" when set (the caller's object too);
    // this overload sends a copy.
    std::future<void> Send(const ara::rest::Pointer<ara::rest::ogm::Object>& object);
    std::future<void> Send(ara::rest::Pointer<ara::rest::ogm::Object>&& object);
    // No timestamp for these two.
    std::future<void> Send(ara::rest::Pointer<ara::rest::ogm::Array>&& array);
    std::future<void> Send(const std::string& body);

    void SendSuccess();
    void SendCreated();
    void SendError(std::string message, unsigned short code);
    void SendBadRequest();       // 400 "Bad Request"
    void SendForbidden();        // 403 "Forbidden"
    void SendNotFound();         // 404 "Not Found"
    void SendConflict();         // 409 "Conflict"
    void SendInternalError();    // 500 "Internal Server Error"
    void SendNotImplemented();   // 501 "Not Implemented"

    std::string ToString() const { return m_reply.ToString(); }

private:
    void AppendTimestamp(ara::rest::ogm::Object& object) const;
    void SendStatus(unsigned short status);

    ara::rest::ServerReply& m_reply;
    bool m_websocket;
    bool m_include_timestamp = false;
};

std::ostream& operator<<(std::ostream& out, const ServerReply& reply);

} // namespace wexa
