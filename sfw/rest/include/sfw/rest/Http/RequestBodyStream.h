#ifndef SFW_REST_HTTP_REQUESTBODYSTREAM_H
#define SFW_REST_HTTP_REQUESTBODYSTREAM_H

// The body of a request as read from its connection, within one deadline
// for the whole body. The socket under a server bounds each stretch of
// silence only, so a peer that trickles a byte just inside every stretch
// would hold its connection and thread for as long as it likes: here every
// wait for the peer lasts at most what is left until the deadline, and
// once it has passed the body ends. It also tells a body that came whole
// from one that stopped short (the peer went, or failed, before the length
// it announced), which must never be taken for the whole body.
//
// Read on the thread that serves the connection; the receive time-out of
// the framework's connection socket is set to the time left before each
// wait and put back when the stream goes (a socket of another kind only
// has the deadline checked before each receive). A request that is not a
// server's (a copy held in memory) is read as it is, with the same check
// of its length.

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <istream>
#include <streambuf>

namespace Poco {
namespace Net {
class StreamSocket;
}
}  // namespace Poco

namespace Wexa {
namespace Net {

class RequestBodyStream : public std::istream {
public:
    using Clock = std::chrono::steady_clock;

    enum class End {
        Open,  // not read to its end (yet)
        Whole, // the body's end came
        Cut,   // the peer went or failed before the end
        Late   // the deadline passed first (or a wait of the socket ran out)
    };

    RequestBodyStream(Poco::Net::HTTPServerRequest& request, Clock::time_point deadline);
    ~RequestBodyStream() override;
    RequestBodyStream(const RequestBodyStream&) = delete;
    RequestBodyStream& operator=(const RequestBodyStream&) = delete;

    End end() const { return m_buffer.end(); }

private:
    class Buffer : public std::streambuf {
    public:
        Buffer(Poco::Net::HTTPServerRequest& request, Clock::time_point deadline);
        ~Buffer() override;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        End end() const { return m_end; }

    protected:
        int_type underflow() override;

    private:
        // Waits for the source's next bytes within the deadline; false when
        // the body ended (m_end says how).
        bool awaitBytes(std::streambuf& source);
        void limitReceive(Clock::duration left);

        std::istream& m_source;
        const Clock::time_point m_deadline;
        // The length announced; -1 for a chunked body, whose end Poco finds.
        const std::streamsize m_expected;
        std::streamsize m_taken = 0;
        End m_end = End::Open;
        Poco::Net::StreamSocket* m_socket = nullptr;
        Poco::Timespan m_receiveTimeout;
        bool m_receiveTimeoutChanged = false;
        char m_bytes[8192];
    };

    Buffer m_buffer;
};

}  // namespace Net
}  // namespace Wexa

#endif
