/*
 * Turns the bytes of a client connection into responses and gives each to the waiter at the front
 * of the queue. Execute drives a state machine: a head is parsed, ChangeState picks the body's
 * framing, one of three readers fills the waiter, and Complete releases it and chooses between
 * next head, idling and closing. Steps return true when the state has moved on and false when more
 * input is needed; progress stays in members, so a response may arrive in pieces. Errors, timeouts
 * and lost connections fail the queued waiters and end in kClosing, which no method here leaves.
 */
#include "http/response_assembler.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <limits>
#include <streambuf>
#include <string>

#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/util/string_util.h"

namespace ara::rest::impl {
namespace {

// Size of the stack buffer that copy_available uses when a stream reports bytes but exposes no get
// area.
constexpr std::size_t kCopyChunk = 16384;

// The bytes a stream buffer holds between its read position and the end of
// its get area, read in place; the accessors are protected members, reached
// through a member pointer formed in a derived class.
struct GetArea : std::streambuf {
    static const char* Begin(std::streambuf& buffer) { return (buffer.*&GetArea::gptr)(); }
    static std::size_t Size(std::streambuf& buffer)
    {
        // At most what one gbump can step over.
        const auto size = (buffer.*&GetArea::egptr)() - (buffer.*&GetArea::gptr)();
        return static_cast<std::size_t>(std::min<std::ptrdiff_t>(size, std::numeric_limits<int>::max()));
    }
    // gbump checks no bounds, so `count` must not exceed what Size returned.
    static void Skip(std::streambuf& buffer, std::size_t count)
    {
        (buffer.*&GetArea::gbump)(static_cast<int>(count));
    }
};

// Appends up to `limit` bytes that `in` holds to the waiter's body;
// returns the count.
std::size_t copy_available(std::istream& in, ResponseWaiter& waiter, std::uint64_t limit)
{
    auto* buffer = in.rdbuf();
    std::size_t copied = 0;
    char chunk[kCopyChunk];
    while (copied < limit) {
        const auto available = buffer->in_avail();
        if (available <= 0) {
            break;
        }
        // What the get area holds goes to the body in place.
        if (const std::size_t held = GetArea::Size(*buffer); held > 0) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(held, limit - copied));
            waiter.AppendBody(GetArea::Begin(*buffer), take);
            GetArea::Skip(*buffer, take);
            copied += take;
            continue;
        }
        // The smallest of three bounds: with 50000 bytes available and 20000 still allowed, one
        // round reads 16384, the chunk size.
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>({static_cast<std::uint64_t>(available), limit - copied, sizeof(chunk)}));
        const auto got = static_cast<std::size_t>(buffer->sgetn(chunk, static_cast<std::streamsize>(want)));
        // Without this exit, a stream that reports bytes but delivers none would keep the loop
        // spinning.
        if (got == 0) {
            break;
        }
        waiter.AppendBody(chunk, got);
        copied += got;
    }
    return copied;
}

// The last coding of a Transfer-Encoding list, without blanks or case.
bool ends_in_chunked(const std::string& value)
{
    const auto comma = value.rfind(',');
    std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
    last.erase(std::remove_if(last.begin(), last.end(), [](unsigned char c) { return c == ' ' || c == '\t'; }),
               last.end());
    return util::StringUtil::CiCompare(last, "chunked");
}

// Nineteen digits always fit into 64 bits (the maximum has twenty), so std::stoull cannot overflow
// on a text accepted here. The test for empty is needed because all_of is true for no characters.
bool all_digits(const std::string& text)
{
    return !text.empty() && text.size() <= 19 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The parser delivers into m_reader, where the other methods pick up status, version, reason and
// headers. The queue and the flags are references and have to outlive this object.
ResponseAssembler::ResponseAssembler(WaiterQueue& waiters, ConnectionFlags& flags, Allocator* allocator)
    : m_logger("HTTP_CLIENT_CONNECTION"),
      m_waiters(waiters),
      m_flags(flags),
      m_allocator(allocator),
      m_reader(allocator),
      m_parser(m_reader)
{
}

bool ResponseAssembler::HasConnectionCloseHeader(const net::HttpMessage& message)
{
    const auto it = message.Find(net::HttpHeader::sConnection);
    return it != message.end() && util::StringUtil::CiCompare(it->GetValue(), "close");
}

// Such answers may still carry a Content-Length, for HEAD that of the body a GET would return.
// Waiting for those bytes would swallow the next response on the connection.
bool ResponseAssembler::NotExpectingResponseToHaveBody(const std::string& method, std::uint16_t status)
{
    return method == "HEAD" || status < 200 || status == 204 || status == 304;
}

ResponseAssembler::Next ResponseAssembler::Execute(std::istream& in)
{
    try {
        // Goes on until a step lacks input, so several responses that arrived together are all
        // handled in one call.
        for (;;) {
            bool progressed = false;
            switch (m_state) {
            case kHeader:
                progressed = ParseResponseHeader(in);
                break;
            case kRawBody:
                progressed = ParseRawBody(in);
                break;
            case kChunkedBody:
                progressed = ParseChunkedEncodedBody(in);
                break;
            case kUntilClose:
                progressed = ParseBodyUntilClose(in);
                break;
            case kIdle:
                return Next::kIdle;
            case kClosing:
                return Next::kClose;
            }
            // The state and the partial results stay as they are; the next call resumes in the
            // same step.
            if (!progressed) {
                return Next::kReadMore;
            }
        }
    } catch (const std::exception& error) {
        // After a malformed response the start of the next one is unknown, so later answers could
        // no longer be matched to their requests. Hence all waiters get the error, not just the
        // current one.
        m_logger.LogError() << "Response handling failed, details:" << error.what();
        m_state = kClosing;
        m_current.reset();
        m_waiters.ThrowForAll(std::current_exception());
        return Next::kClose;
    }
}

void ResponseAssembler::EndOfStream()
{
    // For a body without a stated length the end of the stream is its regular end, so this waiter
    // succeeds. It leaves the queue before Fail runs, which then reaches only the requests still
    // unanswered. In the other states a started response is incomplete and fails too.
    if (m_state == kUntilClose && m_current) {
        auto done = std::move(m_current);
        m_waiters.Remove(done);
        done->MarkRequestHandled();
    }
    Fail();
}

void ResponseAssembler::Fail()
{
    m_state = kClosing;
    m_current.reset();
    m_waiters.ThrowForAll(
        [] { return std::make_exception_ptr(NetworkException("Connection lost", NetworkErrorCode::kConnectionClosed)); });
}

// Ends like Fail but with kTimeout, so callers can tell a slow server from a lost connection.
void ResponseAssembler::TimedOut()
{
    m_state = kClosing;
    m_current.reset();
    m_waiters.ThrowForAll([] {
        return std::make_exception_ptr(NetworkException("HTTP response not received in time", NetworkErrorCode::kTimeout));
    });
}

bool ResponseAssembler::ParseResponseHeader(std::istream& in)
{
    auto* buffer = in.rdbuf();
    std::uint16_t result = 0;
    // The parser reports 0 while the head is unfinished, 200 when it is complete and 431 when it
    // is too long. It keeps its position between calls, so a head may be split at any byte.
    while (result == 0) {
        // The bytes the stream already holds go to the parser as one run; it
        // takes only up to the head's last byte, so the body stays in the
        // stream. An empty window asks the stream for more.
        const std::size_t size = GetArea::Size(*buffer);
        if (size == 0) {
            // Peeks without consuming, which lets the buffer refill itself. If that produces a get
            // area, the next round parses it as one run.
            const auto c = buffer->sgetc();
            if (c == std::char_traits<char>::eof()) {
                return false;
            }
            if (GetArea::Size(*buffer) == 0) {
                // A stream without a get area hands out one byte at a time.
                buffer->sbumpc();
                result = m_parser.Accept(static_cast<char>(c));
            }
            continue;
        }
        std::size_t used = 0;
        result = m_parser.Accept(GetArea::Begin(*buffer), size, used);
        GetArea::Skip(*buffer, used);
    }
    if (result == 431) {
        throw NetworkException("HTTP response header length error", NetworkErrorCode::kBadMessage);
    }
    if (result != 200) {
        throw NetworkException("HTTP response unknown error", NetworkErrorCode::kBadMessage);
    }
    // The waiter stays in the queue until Complete, so an error thrown from here on still reaches
    // it through ThrowForAll.
    m_current = m_waiters.Front();
    // Exactly three digits, so std::stoi below cannot throw. Texts such as "042" or "700" still
    // pass and are caught by the range check.
    if (m_reader.status.size() != 3 || !all_digits(m_reader.status)) {
        throw NetworkException("HTTP response unknown error", NetworkErrorCode::kBadMessage);
    }
    const auto status = static_cast<std::uint16_t>(std::stoi(m_reader.status));
    if (status < 100 || status > 599) {
        throw NetworkException("HTTP response status " + m_reader.status + " is out of range",
                               NetworkErrorCode::kBadMessage);
    }
    // 101 is excluded because no further answer follows it; it goes on as a final response without
    // a body.
    if (status >= 100 && status < 200 && status != 101) {
        // An interim answer (100 Continue, 103 Early Hints): the final one
        // follows for the same request, after a bounded number of them.
        if (++m_interim > kMaxInterimResponses) {
            throw NetworkException("HTTP response: too many interim answers", NetworkErrorCode::kBadMessage);
        }
        m_logger.LogDebug() << "Skipping interim response" << status;
        // The request is still at the front of the queue, and the state is still kHeader, so the
        // next head is matched to it again.
        m_current.reset();
        ResetParsers();
        return true;
    }
    m_interim = 0;
    // "HTTP/1.1" becomes "1.1"; a version without the prefix is kept as it is.
    std::string version = m_reader.version.rfind("HTTP/", 0) == 0 ? m_reader.version.substr(5) : m_reader.version;
    // Read before the headers are moved into the response, since the count cannot be relied on
    // afterwards.
    const auto fields = m_reader.headers.size();
    auto response = MakePointer<net::HttpResponse>(m_allocator, std::move(version), status, std::move(m_reader.reason),
                                                   std::move(m_reader.headers));
    // The next answer on a connection tends to have as many fields as this
    // one: room for them at once spares the list its growth step by step.
    m_reader.headers.reserve(fields);
    if (HasConnectionCloseHeader(*response)) {
        m_logger.LogDebug() << "Connection-Close header set by server";
        // Only noted here. The body is still read in full, and ResetParserForNextResponse acts on
        // the flag.
        m_flags.server_close = true;
    }
    m_current->SetResponseObject(std::move(response));
    return ChangeState();
}

// The result points into the response's own header values, so it must not be used after those
// headers change.
ResponseAssembler::Framing ResponseAssembler::FramingOf(const net::HttpResponse& response)
{
    Framing framing;
    for (const auto& header : response) {
        const std::string& name = header.GetName();
        if (framing.encoding == nullptr && util::StringUtil::CiCompare(name, net::HttpHeader::sEncoding)) {
            framing.encoding = &header.GetValue();
            continue;
        }
        if (!util::StringUtil::CiCompare(name, net::HttpHeader::sContentLength)) {
            continue;
        }
        // Every copy must be digits and the same as the first.
        if (!all_digits(header.GetValue()) || (framing.length != nullptr && header.GetValue() != *framing.length)) {
            framing.length_valid = false;
        }
        if (framing.length == nullptr) {
            framing.length = &header.GetValue();
        }
    }
    return framing;
}

bool ResponseAssembler::ChangeState()
{
    const net::HttpResponse& response = *m_current->GetResponseObject();
    // Has to come before the framing fields, which may describe a body that is not sent.
    if (NotExpectingResponseToHaveBody(m_current->GetRequestMethod(), response.GetStatus())) {
        m_logger.LogVerbose() << "Not expecting response to have a body";
        return Complete();
    }
    // The framing fields in one pass over the head; Transfer-Encoding
    // decides before any Content-Length is looked at.
    const Framing framing = FramingOf(response);
    if (framing.encoding != nullptr) {
        if (ends_in_chunked(*framing.encoding)) {
            m_logger.LogDebug() << "Chunked Transfer-Encoding header found";
            m_state = kChunkedBody;
            return true;
        }
        m_logger.LogDebug() << "Transfer-Encoding without chunked, the body ends at the close";
        // Once the close marks the end of the body, the connection cannot carry another response.
        m_flags.server_close = true;
        m_state = kUntilClose;
        return true;
    }
    if (framing.length == nullptr) {
        m_logger.LogDebug() << "No Content-Length or Transfer-Encoding, the body ends at the close";
        m_flags.server_close = true;
        m_state = kUntilClose;
        return true;
    }
    if (!framing.length_valid) {
        throw NetworkException("HTTP response has an invalid Content-Length", NetworkErrorCode::kBadMessage);
    }
    // length_valid vouches for one to nineteen digits, so this neither throws nor overflows.
    const std::uint64_t length = std::stoull(*framing.length);
    if (m_logger.Keeps(ara::log::LogLevel::kDebug)) {
        m_logger.LogDebug() << "Content length header found, size is" << length;
    }
    // Refused on the announced size, before any byte of the body is stored.
    if (length > kMaxResponseBodySize) {
        throw NetworkException("HTTP response payload is too large", NetworkErrorCode::kBadMessage);
    }
    if (length == 0) {
        m_logger.LogDebug() << "Response doesn't have a body, Content-Length is 0";
        return Complete();
    }
    m_remaining = length;
    m_state = kRawBody;
    return true;
}

bool ResponseAssembler::ParseRawBody(std::istream& in)
{
    // The remainder carries over between calls: of 10 bytes, a first call with 4 leaves 6 and asks
    // for more. It also serves as the limit, so it cannot drop below zero.
    m_remaining -= copy_available(in, *m_current, m_remaining);
    if (m_remaining > 0) {
        return false;
    }
    return Complete();
}

bool ResponseAssembler::ParseChunkedEncodedBody(std::istream& in)
{
    // Running out of input can leave end-of-file or fail bits on the stream, and a stream in that
    // state refuses further reads. They are cleared before decoding and again after it.
    in.clear();
    m_decoder.Decode(in, m_current->GetBody());
    in.clear();
    if (m_decoder.Failed()) {
        throw SerializationException("Failed to decode chunked response body");
    }
    // Chunks announce no total, so the decoded size is checked after each pass, even when the
    // final chunk has come.
    const std::size_t size = m_current->ResponseBodySize();
    if (size > kMaxResponseBodySize) {
        throw NetworkException("Response payload too large", NetworkErrorCode::kInvalidContentLength);
    }
    if (!m_decoder.FinalChunkDecoded()) {
        return false;
    }
    m_logger.LogVerbose() << "Decoded chunked response body with size" << size;
    auto* response = m_current->GetResponseObject();
    // The stored body is no longer chunked, so the head is adjusted to match: chunks of 5 and 3
    // bytes leave no Transfer-Encoding and a Content-Length of "8".
    response->RemoveHeader(net::HttpHeader::sEncoding);
    response->SetHeader(net::HttpHeader::sContentLength, std::to_string(size));
    return Complete();
}

bool ResponseAssembler::ParseBodyUntilClose(std::istream& in)
{
    // One byte above the maximum is allowed in, so that a body that is too long can be told from
    // one that just fits.
    copy_available(in, *m_current, kMaxResponseBodySize + 1);
    if (m_current->ResponseBodySize() > kMaxResponseBodySize) {
        throw NetworkException("HTTP response payload is too large", NetworkErrorCode::kBadMessage);
    }
    // Never completes here, since only EndOfStream knows that the body has ended.
    return false;
}

bool ResponseAssembler::Complete()
{
    // By identity: a sender may have withdrawn a request it could not write.
    auto done = std::move(m_current);
    // Removed before it is marked as handled, so a later failure of the connection cannot reach a
    // request that already has its answer.
    m_waiters.Remove(done);
    done->MarkRequestHandled();
    return ResetParserForNextResponse();
}

// A wish to close, from either side, outranks single_response. The result is always true, so
// Execute takes another turn, which returns kClose or kIdle or parses the next head from bytes
// already buffered.
bool ResponseAssembler::ResetParserForNextResponse()
{
    if (m_flags.client_close) {
        m_logger.LogDebug() << "Closing connection by client's request";
        m_state = kClosing;
    } else if (m_flags.server_close) {
        m_logger.LogDebug() << "Closing connection by servers's request";
        m_state = kClosing;
    } else if (m_flags.single_response) {
        m_state = kIdle;
    } else {
        m_state = kHeader;
        ResetParsers();
    }
    return true;
}

// Clears what the last head and body left behind, so that nothing of it mixes into the next
// response. The reader is emptied together with the parser that fills it.
void ResponseAssembler::ResetParsers()
{
    if (m_logger.Keeps(ara::log::LogLevel::kVerbose)) {
        m_logger.LogVerbose() << "Reset parsers";
    }
    m_reader.Clear();
    m_parser.Reset();
    m_decoder.Reset();
    m_remaining = 0;
}

} // namespace ara::rest::impl
