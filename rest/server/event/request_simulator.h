#pragma once

// Producing a notification's data without a client: the request simulator
// runs the application's own request handler for the event's URI (method
// WEBSOCKET, no fields, no body) with a FakeHttpResponse, which keeps what
// the handler sent instead of writing it anywhere. The notify action takes
// the results out of the simulator's fields.
//
// Neither class locks: a simulator and its response live within one call on
// one thread (the event registry's, or the application thread that notified
// an event at once), so the application's handler may run there while the
// server's run thread calls it for HTTP requests.

#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "ara/rest/server_reply.h"
#include "ara/rest/server_request.h"
#include "http/http_server_response.h"

namespace ara::rest::event {

class FakeHttpResponse : public impl::HttpServerResponse {
public:
    explicit FakeHttpResponse(impl::HttpServerRequest& request);
    ~FakeHttpResponse() override;

    // Each kind of send replaces the earlier send of the same kind only;
    // every send returns a ready future and never writes.
    std::future<void> Send(const ObjectPointer& object) override;
    std::future<void> Send(ObjectPointer&& object) override;
    std::future<void> Send(ArrayPointer&& array) override;
    std::future<void> Send(const std::string& body) override;
    void SetRawMessage(bool raw) override;

    ObjectPointer ReleaseObject() { return std::move(m_object); }
    ArrayPointer ReleaseArray() { return std::move(m_array); }
    std::string ReleaseData();
    bool IsRawMessage() const { return m_raw_message; }

    std::future<void> MakeDummyTask() const;

private:
    ObjectPointer m_object;
    ArrayPointer m_array;
    std::string m_data;
    bool m_raw_message = false;
};

class RequestSimulator {
public:
    using Handler = std::function<void(const ServerRequest&, ServerReply&)>;

    // `handler` is referenced, not copied: it must outlive the simulator.
    explicit RequestSimulator(const Handler& handler) : m_handler(handler) {}
    RequestSimulator(const RequestSimulator&) = delete;
    RequestSimulator& operator=(const RequestSimulator&) = delete;

    // Runs the handler once for `uri` and returns the status it left (200
    // unless it set another). LogicException "RequestHandler has not been
    // defined" for an empty handler; an exception of the handler passes on
    // and leaves the results untouched.
    std::uint16_t Simulate(const Uri& uri);

    // The results of the last Simulate, taken over by the notify action.
    impl::HttpServerResponse::ObjectPointer m_object;
    impl::HttpServerResponse::ArrayPointer m_array;
    std::string m_data;
    bool m_raw_message = false;

private:
    const Handler& m_handler;
};

} // namespace ara::rest::event
