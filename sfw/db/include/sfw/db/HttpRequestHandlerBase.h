#ifndef SFW_DB_HTTPREQUESTHANDLERBASE_H
#define SFW_DB_HTTPREQUESTHANDLERBASE_H

// Base of the HTTP handlers of services that keep their data in a service
// database. handleRequest runs on a connection thread and hands the request
// to the service's worker, the only thread that touches the database;
// processRequestSync serves it there: CORS, conditional requests, URI
// parsing, dispatch to the four operations of the concrete service, error
// bodies and ETags.
//
// Every request is answered: a queue in its critical fill state, a closed
// queue and a worker that does not come back within the time-out all give
// 503. The body is read on the connection thread within the body time-out
// from the handler's start: one still coming then is answered 408, one
// that stopped short of its length 400, both with the connection closed
// and nothing queued. The bodies queued are bounded in bytes for the
// process (`maxQueuedBodyBytes`) as well as in number. The worker serves a copy of the request and buffers
// its answer, which the connection thread sends; a connection thread that
// stops waiting therefore leaves the worker nothing that dangles.

#include "Http/CorsRequestHandler.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/util/IUncopyable.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace Wexa {
namespace Command {
class HttpResponse;
}  // namespace Command

class HttpRequestHandlerBase : public Poco::Net::HTTPRequestHandler, public Util::IUncopyable {
public:
    static constexpr std::chrono::milliseconds defaultRequestTimeout{30000};
    // A request is answered 503 at once while this many messages wait for
    // the worker: one whose connection thread stopped waiting stays queued
    // until the worker reaches it, so a worker held up for long would
    // otherwise collect one per connection thread and time-out. Well above
    // what the worker's other producers queue in bursts.
    static constexpr std::size_t maxQueuedMessages = 8192;
    // A request is answered 503 at once when its body would take the bodies
    // queued for the workers of the process (all handlers together) past
    // this: four bodies of the largest size. A body whose caller gave up
    // while it was queued is let go at once and counts no more.
    static constexpr std::size_t maxQueuedBodyBytes = 64 * 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultBodyTimeout{Command::HttpRequest::defaultBodyTimeout};

    explicit HttpRequestHandlerBase(Util::MessageSync& messageSync);
    ~HttpRequestHandlerBase() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
    // Serves the request completely on the calling thread (the worker).
    void processRequestSync(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

    // How long a connection thread waits for the worker before it answers
    // 503 itself.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    // How long a request's body may take to come in, however it trickles.
    void setBodyTimeout(std::chrono::milliseconds timeout) { m_bodyTimeout = timeout; }

    // GET, HEAD, POST, DELETE, OPTIONS, PATCH: what CORS preflights announce.
    static const std::vector<std::string>& allowedMethods();

protected:
    using HTTPStatus = Poco::Net::HTTPResponse::HTTPStatus;
    using Segments = std::vector<std::string>;

    virtual HTTPStatus processGetRequest(const Command::HttpRequest& request, Command::HttpResponse& response,
                                         const Poco::URI& uri, const Segments& segments) = 0;
    virtual HTTPStatus processHeadRequest(const Command::HttpRequest& request, Command::HttpResponse& response,
                                          const Poco::URI& uri, const Segments& segments) = 0;
    virtual HTTPStatus processPostRequest(const Command::HttpRequest& request, Command::HttpResponse& response,
                                          const Poco::URI& uri, const Segments& segments) = 0;
    virtual HTTPStatus processDeleteRequest(const Command::HttpRequest& request, Command::HttpResponse& response,
                                            const Poco::URI& uri, const Segments& segments) = 0;

private:
    Net::CorsRequestHandler m_corsHandler;
    Util::MessageSync& m_messageSync;
    std::chrono::milliseconds m_requestTimeout = defaultRequestTimeout;
    std::chrono::milliseconds m_bodyTimeout = defaultBodyTimeout;
};

}  // namespace Wexa

#endif
