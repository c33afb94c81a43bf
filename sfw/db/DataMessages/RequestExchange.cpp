#include "sfw/db/DataMessages/RequestExchange.h"

#include "sfw/rest/Http/RequestBodyStream.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>

#include <algorithm>
#include <atomic>
#include <istream>
#include <utility>

namespace Wexa {

namespace {

// The body bytes of every exchange between its queueing and the worker's
// end with it (or its waiter's giving up while it is queued).
std::atomic<std::size_t> queuedBodyTotal{0};

}  // namespace

std::ostream& BufferedServerResponse::send()
{
    m_sent = true;
    return m_body;
}

void BufferedServerResponse::sendFile(const std::string&, const std::string&)
{
    throw Poco::NotImplementedException("files are not sent from the service database");
}

void BufferedServerResponse::sendBuffer(const void* buffer, std::size_t length)
{
    setContentLength64(static_cast<Poco::Int64>(length));
    m_sent = true;
    m_body.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(length));
}

void BufferedServerResponse::redirect(const std::string& uri, HTTPStatus status)
{
    setStatusAndReason(status);
    set("Location", uri);
    setContentLength(0);
    m_sent = true;
}

void BufferedServerResponse::requireAuthentication(const std::string& realm)
{
    setStatusAndReason(HTTP_UNAUTHORIZED);
    set("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
    setContentLength(0);
    m_sent = true;
}

void BufferedServerResponse::forward(Poco::Net::HTTPServerResponse& target) const
{
    target.setVersion(getVersion());
    target.setStatusAndReason(getStatus(), getReason());
    target.clear();
    for (const auto& header : *this) {
        target.add(header.first, header.second);
    }
    const std::string content = m_body.str();
    std::ostream& out = target.send();
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
}

DetachedServerRequest::DetachedServerRequest(Poco::Net::HTTPServerRequest& source, BufferedServerResponse& response,
                                             std::streamsize maxBodyBytes,
                                             std::chrono::steady_clock::time_point bodyDeadline)
    : m_client(source.clientAddress()),
      m_server(source.serverAddress()),
      m_params(new Poco::Net::HTTPServerParams),
      m_response(response),
      m_secure(source.secure())
{
    // A copy of the server's settings: the server's own object is released
    // by the server's threads, which must not race with this one's end.
    const Poco::Net::HTTPServerParams& params = source.serverParams();
    m_params->setServerName(params.getServerName());
    m_params->setSoftwareVersion(params.getSoftwareVersion());
    m_params->setTimeout(params.getTimeout());
    m_params->setKeepAlive(params.getKeepAlive());
    m_params->setMaxKeepAliveRequests(params.getMaxKeepAliveRequests());
    m_params->setKeepAliveTimeout(params.getKeepAliveTimeout());
    setVersion(source.getVersion());
    setMethod(source.getMethod());
    setURI(source.getURI());
    for (const auto& header : source) {
        add(header.first, header.second);
    }
    // Without a length or chunks the body would run to the end of the
    // connection: the reader on the worker answers that as length required.
    if (!source.hasContentLength() && !source.getChunkedTransferEncoding()) {
        return;
    }
    std::string body;
    Net::RequestBodyStream in(source, bodyDeadline);
    char chunk[16384];
    const size_t bound = static_cast<size_t>(maxBodyBytes) + 1;
    while (body.size() < bound && in.good()) {
        const size_t want = std::min(sizeof(chunk), bound - body.size());
        in.read(chunk, static_cast<std::streamsize>(want));
        body.append(chunk, static_cast<size_t>(in.gcount()));
    }
    switch (in.end()) {
    case Net::RequestBodyStream::End::Late:
        m_bodyStatus = Poco::Net::HTTPResponse::HTTP_REQUEST_TIMEOUT;
        return;
    case Net::RequestBodyStream::End::Cut:
        m_bodyStatus = Poco::Net::HTTPResponse::HTTP_BAD_REQUEST;
        return;
    default:
        break;
    }
    m_bodyBytes = body.size();
    m_body.str(body);
}

void DetachedServerRequest::dropBody()
{
    std::istringstream().swap(m_body);
    m_bodyBytes = 0;
}

RequestExchange::RequestExchange(Poco::Net::HTTPServerRequest& source, Poco::Net::HTTPServerResponse& target,
                                 std::streamsize maxBodyBytes, std::chrono::steady_clock::time_point bodyDeadline)
    : m_request(source, m_response, maxBodyBytes, bodyDeadline)
{
    // The connection's defaults (version, keep-alive, server name, date).
    m_response.setVersion(target.getVersion());
    for (const auto& header : target) {
        m_response.add(header.first, header.second);
    }
}

RequestExchange::~RequestExchange()
{
    uncountQueuedBody();
}

bool RequestExchange::countQueuedBody(std::size_t bound)
{
    const std::size_t bytes = m_request.bodyBytes();
    std::size_t total = queuedBodyTotal.load();
    do {
        if (bytes > bound || total > bound - bytes) {
            return false;
        }
    } while (!queuedBodyTotal.compare_exchange_weak(total, total + bytes));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_countedBytes = bytes;
    return true;
}

std::size_t RequestExchange::queuedBodyBytes()
{
    return queuedBodyTotal.load();
}

void RequestExchange::uncountQueuedBody()
{
    queuedBodyTotal -= std::exchange(m_countedBytes, 0);
}

bool RequestExchange::begin()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::Queued) {
        return false;
    }
    m_state = State::Running;
    return true;
}

void RequestExchange::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        uncountQueuedBody();
        if (m_state == State::Running) {
            m_state = State::Done;
        } else if (m_state == State::Queued) {
            m_state = State::Dropped;
        }
    }
    m_changed.notify_all();
}

RequestExchange::State RequestExchange::await(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, timeout, [this] { return m_state == State::Done || m_state == State::Dropped; });
    if (m_state == State::Done || m_state == State::Dropped) {
        return m_state;
    }
    const State seen = m_state;
    m_state = State::Abandoned;
    if (seen == State::Queued) {
        // The worker will skip it (begin() sees the state under this lock):
        // nobody reads the body again.
        m_request.dropBody();
        uncountQueuedBody();
    }
    return seen;
}

void RequestExchange::awaitFinish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Ends when the worker returns from the request: it works on this
    // exchange's buffered copies only and never waits for the connection.
    m_changed.wait(lock, [this] { return m_finished; });
}

}  // namespace Wexa
