#ifndef SFW_DB_DATAMESSAGES_REQUESTEXCHANGE_H
#define SFW_DB_DATAMESSAGES_REQUESTEXCHANGE_H

// One HTTP exchange handed from a connection thread to the service's
// worker. The worker never sees the connection's own request and response:
// it works on copies that this object owns (headers, addresses and the body
// read on the connection thread; the answer buffered), and the connection
// thread sends the buffered answer itself. Both threads hold the exchange
// by shared pointer, so a connection thread that stops waiting (time-out)
// leaves nothing behind that the worker could reach after it is gone.

#include <Poco/AutoPtr.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SocketAddress.h>

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>

namespace Wexa {

// The answer of the worker, kept until the connection thread sends it.
class BufferedServerResponse : public Poco::Net::HTTPServerResponse {
public:
    BufferedServerResponse() = default;

    void sendContinue() override {}
    std::ostream& send() override;
    void sendFile(const std::string& path, const std::string& mediaType) override;
    void sendBuffer(const void* buffer, std::size_t length) override;
    void redirect(const std::string& uri, HTTPStatus status) override;
    void requireAuthentication(const std::string& realm) override;
    bool sent() const override { return m_sent; }

    std::string body() const { return m_body.str(); }
    // Status, headers and body onto the connection's response, then sent.
    void forward(Poco::Net::HTTPServerResponse& target) const;

private:
    std::ostringstream m_body;
    bool m_sent = false;
};

// The request as the connection thread received it, body included.
class DetachedServerRequest : public Poco::Net::HTTPServerRequest {
public:
    // Reads at most maxBodyBytes + 1 bytes of the body, so that a reader
    // with a bound of maxBodyBytes still sees that the body is too large,
    // and only until `bodyDeadline`: the socket bounds only each stretch
    // of silence, and a peer that trickles its body would otherwise hold
    // the connection thread for as long as it likes.
    DetachedServerRequest(Poco::Net::HTTPServerRequest& source, BufferedServerResponse& response,
                          std::streamsize maxBodyBytes, std::chrono::steady_clock::time_point bodyDeadline);

    // 200 when the body came whole (or is too large, which the worker
    // answers); 408 when it was still coming at the deadline, 400 when it
    // stopped short of its length. Such a body is never handed on.
    Poco::Net::HTTPResponse::HTTPStatus bodyStatus() const { return m_bodyStatus; }
    // The bytes of the body copy held.
    std::size_t bodyBytes() const { return m_bodyBytes; }
    // Lets go of the body copy (a request nobody will serve).
    void dropBody();

    std::istream& stream() override { return m_body; }
    const Poco::Net::SocketAddress& clientAddress() const override { return m_client; }
    const Poco::Net::SocketAddress& serverAddress() const override { return m_server; }
    const Poco::Net::HTTPServerParams& serverParams() const override { return *m_params; }
    Poco::Net::HTTPServerResponse& response() const override { return m_response; }
    bool secure() const override { return m_secure; }

private:
    std::istringstream m_body;
    Poco::Net::SocketAddress m_client;
    Poco::Net::SocketAddress m_server;
    Poco::AutoPtr<Poco::Net::HTTPServerParams> m_params;
    BufferedServerResponse& m_response;
    bool m_secure;
    Poco::Net::HTTPResponse::HTTPStatus m_bodyStatus = Poco::Net::HTTPResponse::HTTP_OK;
    std::size_t m_bodyBytes = 0;
};

class RequestExchange {
public:
    enum class State { Queued, Running, Done, Dropped, Abandoned };

    // Reads the request's body on the calling thread (the connection's),
    // until `bodyDeadline` at most.
    RequestExchange(Poco::Net::HTTPServerRequest& source, Poco::Net::HTTPServerResponse& target,
                    std::streamsize maxBodyBytes, std::chrono::steady_clock::time_point bodyDeadline);
    RequestExchange(const RequestExchange&) = delete;
    RequestExchange& operator=(const RequestExchange&) = delete;
    ~RequestExchange();

    // Connection thread, before the exchange is queued: counts its body
    // among the bytes queued for workers of the process, in one step with
    // the check against `bound`; false (nothing counted): over the bound.
    // The count ends when the worker is through with the exchange, or when
    // its waiter gives up while it is still queued (the body is dropped
    // then: a worker held up for long would otherwise keep every abandoned
    // body until it reaches it).
    bool countQueuedBody(std::size_t bound);
    // The body bytes counted so far by all exchanges of the process.
    static std::size_t queuedBodyBytes();

    DetachedServerRequest& request() { return m_request; }
    BufferedServerResponse& response() { return m_response; }

    // Worker: false when the waiter has already given up (nothing to do).
    bool begin();
    // Worker: the exchange ended, run or not.
    void finish();

    // Connection thread: waits at most `timeout` for the worker; the state
    // then seen. A state other than Done or Dropped is turned into
    // Abandoned, so that a worker that comes later skips the request.
    State await(std::chrono::milliseconds timeout);
    // Connection thread: waits until the worker has let go of the exchange.
    // A request the worker is still running runs inside the connection's
    // handler object, which must not be destroyed before it returns.
    void awaitFinish();

private:
    // Ends the count of its body, once.
    void uncountQueuedBody();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Queued;
    bool m_finished = false;
    std::size_t m_countedBytes = 0;
    BufferedServerResponse m_response;
    DetachedServerRequest m_request;
};

}  // namespace Wexa

#endif
