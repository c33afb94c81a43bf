#include "RegistryHttp.h"

#include "ServiceLog.h"

#include <Poco/URI.h>

namespace sfw_service {

namespace {

const Poco::Timespan registryKeepAliveTimeout(30, 0);
// Characters with a meaning in a path segment or a query.
const std::string registryReservedCharacters = "/?#[]@!$&'()*+,;=:% ";

}  // namespace

std::unique_ptr<Poco::Net::HTTPClientSession> openRegistrySession(const Wexa::Service::RegistryEndpoint& endpoint,
                                                                  bool keepAlive)
{
    auto session = std::make_unique<Poco::Net::HTTPClientSession>(endpoint.host, endpoint.port);
    session->setTimeout(endpoint.timeout, endpoint.timeout, endpoint.timeout);
    if (keepAlive) {
        session->setKeepAlive(true);
        session->setKeepAliveTimeout(registryKeepAliveTimeout);
    }
    return session;
}

std::string encodeRegistryComponent(const std::string& text)
{
    std::string encoded;
    Poco::URI::encode(text, registryReservedCharacters, encoded);
    return encoded;
}

void logRegistryResponse(const Poco::Net::HTTPResponse& response)
{
    if (!logActive(Poco::Message::PRIO_TRACE)) {
        return;
    }
    logLine(Poco::Message::PRIO_TRACE, __FILE__, __LINE__,
            std::to_string(static_cast<int>(response.getStatus())) + " " + response.getReason());
    for (const auto& header : response) {
        logLine(Poco::Message::PRIO_TRACE, __FILE__, __LINE__, header.first + ":" + header.second);
    }
}

bool readRegistryBody(std::istream& body, std::string& text, size_t limit)
{
    char buffer[8192];
    while (body.read(buffer, sizeof(buffer)) || body.gcount() > 0) {
        const auto got = static_cast<size_t>(body.gcount());
        if (text.size() + got > limit) {
            return false;
        }
        text.append(buffer, got);
        if (!body) {
            break;
        }
    }
    // A stream error (a time-out or reset inside the body) leaves it short.
    return !body.bad();
}

ExchangeDeadline::ExchangeDeadline(const Poco::Net::HTTPClientSession& session)
    : m_deadline(std::chrono::steady_clock::now() + std::chrono::microseconds(session.getTimeout().totalMicroseconds()))
{
}

void ExchangeDeadline::watch(Poco::Net::HTTPClientSession& session)
{
    if (m_watcher.joinable()) {
        return;
    }
    m_watcher = std::thread([this, &session] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_done.wait_until(lock, m_deadline, [this] { return m_finished; })) {
            return;
        }
        try {
            session.socket().shutdown();
        } catch (const Poco::Exception&) {
            // Not connected (any more): nothing to stop.
        }
    });
}

ExchangeDeadline::~ExchangeDeadline()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
}

}  // namespace sfw_service
