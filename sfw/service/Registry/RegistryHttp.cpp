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

}  // namespace sfw_service
