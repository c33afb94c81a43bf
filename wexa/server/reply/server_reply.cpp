#include "wexa/server_reply.h"

#include <chrono>
#include <ostream>
#include <utility>

#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "wexa/response_object.h"
#include "wexa/status_object.h"
#include "wexa/util/time_util.h"

namespace wexa {

namespace {

constexpr const char* kExpiresField = "Expires";
constexpr const char* kContentEncodingField = "Content-Encoding";
constexpr const char* kUptimeFile = "/proc/uptime";
constexpr const char* kExpiryTimeBase = "pure_local";
constexpr std::chrono::seconds kExpiryOffset{8};

ara::rest::Pointer<ara::rest::ogm::Object> StandardEnvelope(ara::rest::Pointer<StatusObject> status)
{
    ResponseObject response(std::move(status), ara::rest::Pointer<ara::rest::ogm::Object>());
    return response.ToOGM();
}

} // namespace

void ServerReply::AddExpiresHeader()
{
    const auto expires = util::TimeUtil::GetExpiresHeader(kExpiryOffset, kExpiryTimeBase);
    if (!expires.empty()) {
        GetHeader().InsertField(kExpiresField, expires);
    }
}

void ServerReply::AddIdentityContentEncodingHeader()
{
    GetHeader().InsertField(kContentEncodingField, "identity");
}

void ServerReply::CheckExpiresHeader()
{
    auto& header = GetHeader();
    const auto status = header.GetStatus();
    if ((status == 300 || status == 307) && !header.HasField(kExpiresField)) {
        AddExpiresHeader();
    }
}

std::future<void> ServerReply::Redirect(const ara::rest::Uri& location)
{
    AddExpiresHeader();
    return m_reply.Redirect(location);
}

void ServerReply::AppendTimestamp(ara::rest::ogm::Object& object) const
{
    const auto now = static_cast<long>(util::TimeUtil::GetResponseTimestamp(kUptimeFile));
    // One "timestamp" whatever was sent before: an object sent twice, or
    // one that carried its own, gets the value replaced.
    if (const auto it = object.Find("timestamp"); it != object.end() && *it) {
        (*it)->SetValue(ara::rest::Pointer<ara::rest::ogm::Value>(
            ara::rest::MakePointer<ara::rest::ogm::Int>(ara::rest::GetDefaultAllocator(), now)));
        return;
    }
    object.Append(ara::rest::MakePointer<ara::rest::ogm::Field>(
        ara::rest::GetDefaultAllocator(), "timestamp",
        ara::rest::Pointer<ara::rest::ogm::Value>(
            ara::rest::MakePointer<ara::rest::ogm::Int>(ara::rest::GetDefaultAllocator(), now))));
}

std::future<void> ServerReply::Send()
{
    CheckExpiresHeader();
    // Through the const-reference overload: that one sends an absent object
    // as an empty body; the rvalue one would serialize it as JSON "null".
    const ara::rest::Pointer<ara::rest::ogm::Object> none;
    return m_reply.Send(none);
}

std::future<void> ServerReply::Send(const ara::rest::Pointer<ara::rest::ogm::Object>& object)
{
    CheckExpiresHeader();
    // Without an object there is nothing to stamp; it goes as it is.
    if (m_include_timestamp && object) {
        AppendTimestamp(*object);
    }
    return m_reply.Send(object);
}

std::future<void> ServerReply::Send(ara::rest::Pointer<ara::rest::ogm::Object>&& object)
{
    CheckExpiresHeader();
    if (m_include_timestamp && object) {
        AppendTimestamp(*object);
    }
    return m_reply.Send(std::move(object));
}

std::future<void> ServerReply::Send(ara::rest::Pointer<ara::rest::ogm::Array>&& array)
{
    CheckExpiresHeader();
    return m_reply.Send(std::move(array));
}

std::future<void> ServerReply::Send(const std::string& body)
{
    CheckExpiresHeader();
    return m_reply.Send(body);
}

void ServerReply::SendStatus(unsigned short status)
{
    GetHeader().SetStatus(status);
    Send(StandardEnvelope(ara::rest::MakePointer<OkStatus>(ara::rest::GetDefaultAllocator())));
}

void ServerReply::SendSuccess()
{
    SendStatus(200);
}

void ServerReply::SendCreated()
{
    SendStatus(201);
}

void ServerReply::SendError(std::string message, unsigned short code)
{
    AddIdentityContentEncodingHeader();
    GetHeader().SetStatus(code);
    if (m_websocket) {
        // A subscriber gets the bare text.
        Send(message);
        return;
    }
    const auto envelope = StandardEnvelope(ara::rest::MakePointer<ErrorStatus>(ara::rest::GetDefaultAllocator(), message, code));
    Send(envelope);
}

void ServerReply::SendBadRequest()
{
    SendError("Bad Request", 400);
}

void ServerReply::SendForbidden()
{
    SendError("Forbidden", 403);
}

void ServerReply::SendNotFound()
{
    SendError("Not Found", 404);
}

void ServerReply::SendConflict()
{
    SendError("Conflict", 409);
}

void ServerReply::SendInternalError()
{
    SendError("Internal Server Error", 500);
}

void ServerReply::SendNotImplemented()
{
    SendError("Not Implemented", 501);
}

std::ostream& operator<<(std::ostream& out, const ServerReply& reply)
{
    return out << reply.ToString();
}

} // namespace wexa
