// ServerReply: forwards to the response's virtual operations and sends the
// implicit reply when it ends.

#include "ara/rest/server_reply.h"

#include <exception>
#include <ostream>

#include "ara/rest/util/logger.h"
#include "http/http_server_response.h"

namespace ara::rest {

ServerReply::ServerReply(impl::HttpServerResponse& response)
    : m_response(response), m_uncaught_at_start(std::uncaught_exceptions())
{
}

ServerReply::~ServerReply()
{
    // A handler that throws has not answered: the one who called it answers
    // (500). An empty 200 sent while the exception passes would hide that.
    if (m_answered || std::uncaught_exceptions() > m_uncaught_at_start) {
        return;
    }
    try {
        // By const reference: an empty object pointer sends an empty body.
        const ObjectPointer nothing;
        Send(nothing).get();
    } catch (const std::exception& e) {
        const util::Logger logger("SERVER_REPLY");
        logger.LogError() << "Failed to send implicit response, details:" << e.what();
    } catch (...) {
        const util::Logger logger("SERVER_REPLY");
        logger.LogError() << "Failed to send implicit response, details: unknown";
    }
}

ReplyHeader& ServerReply::GetHeader()
{
    return m_response;
}

std::future<void> ServerReply::Send(const ObjectPointer& object)
{
    auto sent = m_response.Send(object);
    m_answered = true;
    return sent;
}

std::future<void> ServerReply::Send(ObjectPointer&& object)
{
    auto sent = m_response.Send(std::move(object));
    m_answered = true;
    return sent;
}

std::future<void> ServerReply::Send(ArrayPointer&& array)
{
    auto sent = m_response.Send(std::move(array));
    m_answered = true;
    return sent;
}

std::future<void> ServerReply::Send(const std::string& body)
{
    auto sent = m_response.Send(body);
    m_answered = true;
    return sent;
}

std::future<void> ServerReply::Redirect(const Uri& location)
{
    auto sent = m_response.Redirect(location);
    m_answered = true;
    return sent;
}

void ServerReply::SetRawMessage(bool raw)
{
    m_response.SetRawMessage(raw);
}

std::string ServerReply::ToString() const
{
    return m_response.ToString();
}

std::ostream& operator<<(std::ostream& out, const ServerReply& reply)
{
    return out << reply.ToString();
}

} // namespace ara::rest
