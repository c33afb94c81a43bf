#ifndef SFW_SERVICE_REGISTRY_REGISTRYHTTP_H
#define SFW_SERVICE_REGISTRY_REGISTRYHTTP_H

// The HTTP pieces the registry client and the registry monitor share.

#include "sfw/service/Registry/RegistryEndpoint.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>

#include <chrono>
#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sfw_service {

// A session to the endpoint with its time-outs; keep-alive as asked.
std::unique_ptr<Poco::Net::HTTPClientSession> openRegistrySession(const Wexa::Service::RegistryEndpoint& endpoint,
                                                                  bool keepAlive);

// A name or identifier as one path segment or query value.
std::string encodeRegistryComponent(const std::string& text);

// The status line and the headers, one Trace line each.
void logRegistryResponse(const Poco::Net::HTTPResponse& response);

// Reads the body to its end, at most `limit` bytes; false when it is longer
// (the rest is not read) or broke off.
bool readRegistryBody(std::istream& body, std::string& text, size_t limit);

// Bounds one whole exchange, not only each socket operation: a registry
// that answers a byte at a time would otherwise hold the caller as long as
// it likes. The deadline is the session's time-out after construction;
// once `watch` is called (the request is sent: connecting and sending are
// bounded by their own time-outs), the session's socket is shut down when
// the deadline passes, which fails the read under way. Destroy it before
// the session is reset or closed.
class ExchangeDeadline {
public:
    explicit ExchangeDeadline(const Poco::Net::HTTPClientSession& session);
    ~ExchangeDeadline();
    ExchangeDeadline(const ExchangeDeadline&) = delete;
    ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;

    void watch(Poco::Net::HTTPClientSession& session);

private:
    const std::chrono::steady_clock::time_point m_deadline;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_watcher;
};

}  // namespace sfw_service

#endif
