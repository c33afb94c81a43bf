#pragma once

// Turns the bytes a server sends on one connection into responses for the
// waiters of that connection, in order. It owns the head parser, the
// chunked decoder and the body framing; it never touches a socket, so the
// connection feeds it from its input stream and acts on what it answers.
//
// Framing follows RFC 7230 section 3.3.3: no body for HEAD, 1xx, 204 and
// 304; Transfer-Encoding ending in chunked is decoded; another
// Transfer-Encoding, or neither it nor Content-Length, is a body that ends
// when the server closes; interim 1xx responses (101 excepted, which ends
// HTTP on the connection) are skipped. Bodies are limited to 1 MiB.

#include <atomic>
#include <cstdint>
#include <istream>
#include <string>

#include "ara/rest/net/chunked_body_decoder.h"
#include "ara/rest/net/http_parser.h"
#include "ara/rest/net/http_reader.h"
#include "ara/rest/util/logger.h"
#include "http/response_waiter.h"

namespace ara::rest::impl {

inline constexpr std::uint64_t kMaxResponseBodySize = 1048576;
// Interim 1xx answers skipped before one request's final answer; a peer
// that keeps sending them past this fails the request, and so does the
// request's time-out, which they do not postpone.
inline constexpr std::size_t kMaxInterimResponses = 16;

// Set by requests and responses, read by the connection's owners.
struct ConnectionFlags {
    std::atomic<bool> client_close{false};
    std::atomic<bool> server_close{false};
    std::atomic<bool> single_response{false};
};

class ResponseAssembler {
public:
    enum class Next { kReadMore, kIdle, kClose };

    ResponseAssembler(WaiterQueue& waiters, ConnectionFlags& flags, Allocator* allocator);

    void SetMaxChunkSize(std::size_t size) { m_decoder.SetMaxChunkSize(size); }

    // Consumes what `in` holds. Any failure fails every waiter and answers
    // kClose; nothing is thrown.
    Next Execute(std::istream& in);
    // The server closed: a body that runs to the close is complete now;
    // every other waiter gets "Connection lost" (1002).
    void EndOfStream();
    // The connection ended for another reason: every waiter fails with
    // "Connection lost" (1002).
    void Fail();
    // The connection's time-out ended it: every waiter fails with
    // "HTTP response not received in time" (1001), a body read to the
    // close included.
    void TimedOut();
    // Interim answers came for the request at the head and its final answer
    // has not begun: reads now do not postpone its deadline.
    bool AwaitingFinalAnswer() const { return m_state == kHeader && m_interim > 0; }

    static bool HasConnectionCloseHeader(const net::HttpMessage& message);
    static bool NotExpectingResponseToHaveBody(const std::string& method, std::uint16_t status);

private:
    enum State : std::uint8_t {
        kHeader = 0,
        kRawBody = 1,
        kChunkedBody = 2,
        kIdle = 3,
        kClosing = 4,
        kUntilClose = 5,
    };

    // Each answers true when it completed a step and the next may have work.
    bool ParseResponseHeader(std::istream& in);
    bool ChangeState();
    bool ParseRawBody(std::istream& in);
    bool ParseChunkedEncodedBody(std::istream& in);
    bool ParseBodyUntilClose(std::istream& in);
    bool Complete();
    bool ResetParserForNextResponse();
    void ResetParsers();
    // The fields that frame a response body, by first occurrence, read in
    // place; `length_valid` fails when a Content-Length is no number or
    // differs from the first.
    struct Framing {
        const std::string* encoding = nullptr;
        const std::string* length = nullptr;
        bool length_valid = true;
    };
    static Framing FramingOf(const net::HttpResponse& response);

    util::Logger m_logger;
    WaiterQueue& m_waiters;
    ConnectionFlags& m_flags;
    Allocator* m_allocator;
    net::HttpResponseReader m_reader;
    net::ResponseParser m_parser;
    net::ChunkedBodyDecoder m_decoder;
    State m_state = kHeader;
    std::uint64_t m_remaining = 0;
    std::size_t m_interim = 0;
    WaiterPointer m_current;
};

} // namespace ara::rest::impl
