#include "sfw/rest/Http/RequestBodyStream.h"

#include "ServerSocketImpl.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <exception>

namespace Wexa {
namespace Net {

namespace {

std::streamsize expectedLength(const Poco::Net::HTTPServerRequest& request)
{
    if (request.getChunkedTransferEncoding() || !request.hasContentLength()) {
        return -1;
    }
    return static_cast<std::streamsize>(request.getContentLength64());
}

}  // namespace

RequestBodyStream::Buffer::Buffer(Poco::Net::HTTPServerRequest& request, Clock::time_point deadline)
    : m_source(request.stream()), m_deadline(deadline), m_expected(expectedLength(request))
{
    // Only a connection socket of the framework, which waits in a receive at
    // most its receive time-out, has each wait cut to the time left; a socket
    // of another kind keeps its own time-outs, and the deadline is checked
    // before each of its receives.
    if (auto* served = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request)) {
        if (dynamic_cast<ServerSocketImpl*>(served->socket().impl()) != nullptr) {
            m_socket = &served->socket();
        }
    }
}

RequestBodyStream::Buffer::~Buffer()
{
    if (!m_receiveTimeoutChanged) {
        return;
    }
    try {
        m_socket->setReceiveTimeout(m_receiveTimeout);
    } catch (const Poco::Exception&) {
        // The socket is gone; nothing waits on it any more.
    }
}

void RequestBodyStream::Buffer::limitReceive(Clock::duration left)
{
    if (m_socket == nullptr) {
        return;
    }
    try {
        if (!m_receiveTimeoutChanged) {
            m_receiveTimeout = m_socket->getReceiveTimeout();
        }
        Poco::Timespan::TimeDiff limitUs =
            std::max<Poco::Timespan::TimeDiff>(1, std::chrono::ceil<std::chrono::microseconds>(left).count());
        // The socket's own limit of one receive still holds when it is the shorter.
        if (m_receiveTimeout.totalMicroseconds() > 0) {
            limitUs = std::min(limitUs, m_receiveTimeout.totalMicroseconds());
        }
        m_socket->setReceiveTimeout(Poco::Timespan(limitUs));
        m_receiveTimeoutChanged = true;
    } catch (const Poco::Exception&) {
        // A socket whose options cannot be set has failed: its receive fails at once.
    }
}

bool RequestBodyStream::Buffer::awaitBytes(std::streambuf& source)
{
    if (m_expected >= 0 && m_taken >= m_expected) {
        // All its length is in: nothing to wait for, the socket is not asked.
        m_end = End::Whole;
        return false;
    }
    const Clock::duration left = m_deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        m_end = End::Late;
        return false;
    }
    limitReceive(left);
    try {
        // One receive at most: it returns with what the peer has sent.
        if (traits_type::eq_int_type(source.sgetc(), traits_type::eof())) {
            m_end = m_expected >= 0 && m_taken < m_expected ? End::Cut : End::Whole;
            return false;
        }
    } catch (const Poco::TimeoutException&) {
        m_end = End::Late;
        return false;
    } catch (const std::exception&) {
        // Reset by the peer, broken chunks: the body stops here.
        m_end = End::Cut;
        return false;
    }
    return true;
}

RequestBodyStream::Buffer::int_type RequestBodyStream::Buffer::underflow()
{
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    std::streambuf* source = m_source.rdbuf();
    if (m_end != End::Open || source == nullptr) {
        return traits_type::eof();
    }
    // Bytes the source holds already cost no wait; only a wait is bounded.
    if (source->in_avail() <= 0 && !awaitBytes(*source)) {
        return traits_type::eof();
    }
    const std::streamsize available =
        std::clamp<std::streamsize>(source->in_avail(), 1, static_cast<std::streamsize>(sizeof m_bytes));
    std::streamsize n = 0;
    try {
        n = source->sgetn(m_bytes, available);
    } catch (const std::exception&) {
        n = 0;
    }
    if (n <= 0) {
        m_end = End::Cut;
        return traits_type::eof();
    }
    m_taken += n;
    setg(m_bytes, m_bytes, m_bytes + n);
    return traits_type::to_int_type(*gptr());
}

RequestBodyStream::RequestBodyStream(Poco::Net::HTTPServerRequest& request, Clock::time_point deadline)
    : std::istream(nullptr), m_buffer(request, deadline)
{
    rdbuf(&m_buffer);
}

RequestBodyStream::~RequestBodyStream() = default;

}  // namespace Net
}  // namespace Wexa
