// Response framing on one connection, fed as whole buffers and byte by
// byte: lengths and their limits, chunked bodies, bodies that end at the
// close, interim answers, pipelined responses and the failures that end
// every waiter.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ara/rest/exception.h"
#include "http/response_assembler.h"

namespace ara::rest::impl {
namespace {

// What one waiter's handler was given. An empty error means success, and status stays 0 when no
// response object came with the call. The code is filled in for a NetworkException alone, so 0
// also stands for any other kind of failure.
struct Outcome {
    bool called = false;
    int status = 0;
    std::string body;
    std::string content_length;
    bool has_transfer_encoding = false;
    std::string error;
    int code = 0;
};

// Joins a queue, flags and an assembler to one stream that stands in for the connection's input. A
// test queues its requests with Expect, pushes server bytes through Feed and then looks at the
// outcomes. Use a new harness for each scenario, because flags, unread bytes and parser state
// carry over from one Feed to the next.
class Harness {
public:
    explicit Harness(bool single = false) : m_assembler(m_waiters, m_flags, GetDefaultAllocator())
    {
        // This reaches the assembler although it is already built, because it holds the flags by
        // reference.
        m_flags.single_response = single;
    }

    // Queues a waiter for the given method and returns the record its handler will fill. Each
    // record is its own heap object, so the reference returned and the pointer captured by the
    // handler stay valid when later calls make the vector grow.
    Outcome& Expect(const std::string& method)
    {
        m_outcomes.push_back(std::make_unique<Outcome>());
        Outcome* outcome = m_outcomes.back().get();
        m_waiters.Push(MakeSharedPointer<ResponseWaiter>(method, [outcome](ResponseWithBody result, std::exception_ptr error) {
            outcome->called = true;
            // The pointer is null when the waiter ended before a response object was set on it.
            if (result.first) {
                outcome->status = result.first->GetStatus();
                if (result.first->HasHeader("Content-Length")) {
                    outcome->content_length = result.first->GetHeader("Content-Length").GetValue();
                }
                outcome->has_transfer_encoding = result.first->HasHeader("Transfer-Encoding");
            }
            outcome->body = result.second;
            if (error) {
                // An exception_ptr can only be inspected by throwing it again.
                try {
                    std::rethrow_exception(error);
                } catch (const NetworkException& e) {
                    outcome->error = e.what();
                    outcome->code = static_cast<int>(e.GetCode());
                } catch (const std::exception& e) {
                    outcome->error = e.what();
                }
            }
        }));
        return *outcome;
    }

    // Whole text in one piece, or one byte at a time.
    ResponseAssembler::Next Feed(const std::string& bytes, bool bytewise)
    {
        // Fed byte by byte, the loop stops at the first answer other than kReadMore, so whatever
        // follows a refused byte never reaches the assembler. That last answer is what the caller
        // checks.
        ResponseAssembler::Next next = ResponseAssembler::Next::kReadMore;
        if (!bytewise) {
            return FeedPiece(bytes);
        }
        for (char c : bytes) {
            next = FeedPiece(std::string(1, c));
            if (next != ResponseAssembler::Next::kReadMore) {
                break;
            }
        }
        return next;
    }

    // Drains the stream from the read position to its end. The buffer iterator skips no white
    // space, so the bytes come out exactly as the assembler left them.
    std::string Unread() { return std::string(std::istreambuf_iterator<char>(m_in), {}); }

    ResponseAssembler& Assembler() { return m_assembler; }
    ConnectionFlags& Flags() { return m_flags; }
    WaiterQueue& Waiters() { return m_waiters; }

private:
    ResponseAssembler::Next FeedPiece(const std::string& piece)
    {
        // An earlier Execute may have read to the end and left the stream's eof or fail bits set.
        // With those set tellg would answer -1 and the write below would be dropped, so they are
        // cleared first.
        m_in.clear();
        const auto at = m_in.tellg();
        // The piece goes behind whatever is still unread, and the read position then returns to
        // the first byte not yet consumed. A head split over several pieces is therefore seen as
        // one continuous text.
        m_in.seekp(0, std::ios::end);
        m_in << piece;
        m_in.seekg(at);
        return m_assembler.Execute(m_in);
    }

    // The queue and the flags must stay declared above the assembler: members are built in this
    // order and destroyed in reverse, and the assembler refers to both for its whole life.
    WaiterQueue m_waiters;
    ConnectionFlags m_flags;
    ResponseAssembler m_assembler;
    std::stringstream m_in{std::ios::in | std::ios::out | std::ios::binary};
    std::vector<std::unique_ptr<Outcome>> m_outcomes;
};

// One row of the framing table. With an empty error, status and body are compared; otherwise only
// the error text and code are. The 200 in the row "bad chunk", for example, is not checked.
struct Case {
    const char* name;
    std::string method;
    std::string wire;
    int status;
    std::string body;
    std::string error;
    int code;
};

// Exactly kMaxResponseBodySize bytes, so adding a single byte crosses the limit.
const std::string kMiB(1048576, 'b');

// Encodes a body as chunks of at most `piece` bytes, which must be above zero for the loop to
// advance. Sizes are written in hexadecimal: 1048577 bytes in pieces of 8000 give 131 chunks
// headed 1f40 and a last one of 577 bytes headed 241. An empty body gives the closing zero chunk
// alone.
std::string chunked(const std::string& body, std::size_t piece)
{
    std::ostringstream out;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const auto part = body.substr(at, piece);
        out << std::hex << part.size() << "\r\n" << part << "\r\n";
    }
    out << "0\r\n\r\n";
    return out.str();
}

std::string repeat(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// Runs each row against one waiter, first as a whole buffer and then byte by byte, to show that
// the result does not depend on where reads happen to split the text. The row announcing 1048577
// bytes sends just one of them, so its refusal has to come from the announced length and not from
// counting.
TEST(ResponseAssembler, FramingTable)
{
    const std::vector<Case> cases = {
        {"sized", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", "", 0},
        {"HEAD with a length has no body", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", 200, "", "", 0},
        {"204", "GET", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n", 204, "", "", 0},
        {"304", "GET", "HTTP/1.1 304 Not Modified\r\n\r\n", 304, "", "", 0},
        {"101 ends the head", "GET", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", 101, "", "", 0},
        {"100 then 200", "POST", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200,
         "ok", "", 0},
        {"103 then 200", "GET", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
         200, "x", "", 0},
        {"chunked", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
         200, "Wikipedia", "", 0},
        {"chunked wins over a length", "GET",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 200, "ab", "",
         0},
        {"1 MiB is read", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + kMiB, 200, kMiB, "", 0},
        {"one byte more is refused", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\nb", 0, "",
         "HTTP response payload is too large", 1009},
        {"chunked past 1 MiB", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(kMiB + "b", 8000),
         200, "", "Response payload too large", 1005},
        {"length with letters", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", 0, "",
         "HTTP response has an invalid Content-Length", 1009},
        {"signed length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc", 0, "",
         "HTTP response has an invalid Content-Length", 1009},
        {"two different lengths", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 0, "",
         "HTTP response has an invalid Content-Length", 1009},
        {"a bad length after a good one", "GET",
         "HTTP/1.1 200 OK\r\ncontent-length: 3\r\nContent-Length: 3x\r\n\r\nabc", 0, "",
         "HTTP response has an invalid Content-Length", 1009},
        {"the same length twice", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc", 200,
         "abc", "", 0},
        {"a bad length beside chunked is not read", "GET",
         "HTTP/1.1 200 OK\r\nContent-Length: x\r\ntransfer-encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 200, "ab",
         "", 0},
        {"bad chunk", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 200, "",
         "Failed to decode chunked response body", 0},
        {"malformed status line", "GET", "HTTP/1.1 2x0 OK\r\n\r\n", 0, "", "HTTP response unknown error", 1009},
        {"sixteen interim answers are skipped", "GET",
         repeat("HTTP/1.1 100 Continue\r\n\r\n", 16) + "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 200, "x",
         "", 0},
        {"a seventeenth is refused", "GET", repeat("HTTP/1.1 102 Processing\r\n\r\n", 17), 0, "",
         "HTTP response: too many interim answers", 1009},
        {"status 000", "GET", "HTTP/1.1 000 X\r\nContent-Length: 0\r\n\r\n", 0, "",
         "HTTP response status 000 is out of range", 1009},
        {"status 600", "GET", "HTTP/1.1 600 X\r\nContent-Length: 0\r\n\r\n", 0, "",
         "HTTP response status 600 is out of range", 1009},
        {"header too long", "GET", "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'v') + "\r\n\r\n", 0, "",
         "HTTP response header length error", 1009},
        // The reply stores the fields unchecked: whatever its checks refuse
        // must not get through.
        {"a NUL in a field value", "GET",
         "HTTP/1.1 200 OK\r\nX: a" + std::string(1, '\0') + "b\r\nContent-Length: 0\r\n\r\n", 0, "",
         "HTTP response unknown error", 1009},
        {"a bare LF in a field value", "GET", "HTTP/1.1 200 OK\r\nX: a\nb\r\nContent-Length: 0\r\n\r\n", 0, "",
         "HTTP response unknown error", 1009},
        {"a bare CR in a field value", "GET", "HTTP/1.1 200 OK\r\nX: a\rb\r\nContent-Length: 0\r\n\r\n", 0, "",
         "HTTP response unknown error", 1009},
        {"an empty field name", "GET", "HTTP/1.1 200 OK\r\n: v\r\nContent-Length: 0\r\n\r\n", 0, "",
         "HTTP response unknown error", 1009},
        {"a NUL in a field name", "GET",
         "HTTP/1.1 200 OK\r\nX" + std::string(1, '\0') + "Y: v\r\nContent-Length: 0\r\n\r\n", 0, "",
         "HTTP response unknown error", 1009},
    };
    for (const auto& c : cases) {
        for (bool bytewise : {false, true}) {
            // Only the two rows that really carry more than 1 MiB or exactly that much are skipped
            // here; one Execute call for each of their bytes would make the test slow. The 5000
            // byte header still runs both ways.
            if (bytewise && c.wire.size() > 100000) {
                continue;
            }
            // Both feeding modes share the assertions below, so a failure has to name the mode as
            // well as the row.
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (byte by byte)" : ""));
            Harness harness;
            Outcome& outcome = harness.Expect(c.method);
            const auto next = harness.Feed(c.wire, bytewise);
            // The response must be complete from its bytes alone, without EndOfStream. Otherwise
            // the test ends here, since the record would hold nothing but defaults.
            ASSERT_TRUE(outcome.called);
            EXPECT_EQ(outcome.error, c.error);
            if (c.error.empty()) {
                EXPECT_EQ(outcome.status, c.status);
                EXPECT_EQ(outcome.body, c.body);
                // After a complete answer the connection stays open for the next one; any failure
                // has to close it.
                EXPECT_EQ(next, ResponseAssembler::Next::kReadMore);
            } else {
                EXPECT_EQ(outcome.code, c.code);
                EXPECT_EQ(next, ResponseAssembler::Next::kClose);
            }
        }
    }
}

TEST(ResponseAssembler, AChunkedBodyBecomesSizedAndPipelinedResponsesKeepTheirOrder)
{
    for (bool bytewise : {false, true}) {
        Harness harness;
        Outcome& first = harness.Expect("GET");
        Outcome& second = harness.Expect("GET");
        Outcome& third = harness.Expect("HEAD");
        Outcome& fourth = harness.Expect("GET");
        // The trailer after the first body must be consumed, or the second status line would not
        // be found. The third answer announces 500 bytes that never come because it belongs to a
        // HEAD request; waiting for them would swallow the 201 answer. The text ends in an
        // unfinished fifth head for which no waiter is left.
        harness.Feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n0\r\nTrailer: x\r\n\r\n"
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n"
                     "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n"
                     "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\nfour"
                     "HTTP/1.1 200 OK\r\n",
                     bytewise);
        EXPECT_EQ(first.body, "one");
        // The wire carried no Content-Length here. The 3 is the size of the decoded "one", and
        // Transfer-Encoding is gone because the body handed over is no longer chunked.
        EXPECT_EQ(first.content_length, "3");
        EXPECT_FALSE(first.has_transfer_encoding);
        EXPECT_EQ(second.body, "two");
        EXPECT_TRUE(third.called);
        EXPECT_EQ(third.body, "");
        EXPECT_EQ(fourth.status, 201);
        EXPECT_EQ(fourth.body, "four");
        EXPECT_EQ(harness.Waiters().Size(), 0u);
    }
}

// Covers both ways to get such a body: neither framing field present, and a Transfer-Encoding that
// does not end in chunked. The bytes arrive in two feeds, the second one byte by byte, and must
// join without a gap.
TEST(ResponseAssembler, ABodyWithoutLengthRunsToTheClose)
{
    for (const std::string head : {"HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n"}) {
        Harness harness;
        Outcome& outcome = harness.Expect("GET");
        Outcome& behind = harness.Expect("GET");
        EXPECT_EQ(harness.Feed(head + "part one, ", false), ResponseAssembler::Next::kReadMore);
        EXPECT_EQ(harness.Feed("part two", true), ResponseAssembler::Next::kReadMore);
        // Nothing marks the end of the body yet, so the handler has to wait. The server_close flag
        // is already set, because no further response can follow on this connection.
        EXPECT_FALSE(outcome.called);
        EXPECT_TRUE(harness.Flags().server_close);
        // The close completes the first body as a success, while the waiter behind it, whose
        // answer can no longer come, fails with 1002.
        harness.Assembler().EndOfStream();
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.body, "part one, part two");
        EXPECT_EQ(behind.error, "Connection lost");
        EXPECT_EQ(behind.code, 1002);
    }
}

TEST(ResponseAssembler, ACloseDelimitedBodyIsLimitedToo)
{
    Harness harness;
    Outcome& outcome = harness.Expect("GET");
    // With no announced length, the excess can only be noticed as the bytes are counted. The one
    // byte above 1 MiB gives 1009, as an oversized Content-Length does, whereas the chunked row of
    // the table expects 1005.
    EXPECT_EQ(harness.Feed("HTTP/1.0 200 OK\r\n\r\n" + kMiB + "x", false), ResponseAssembler::Next::kClose);
    EXPECT_EQ(outcome.code, 1009);
}

TEST(ResponseAssembler, CloseFlagsAndTheSingleResponseFlagStopAfterTheResponse)
{
    {
        Harness harness;
        Outcome& outcome = harness.Expect("GET");
        // The header value is matched without regard to case, and the response is still delivered
        // in full before the assembler answers kClose.
        EXPECT_EQ(harness.Feed("HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 1\r\n\r\nx", false),
                  ResponseAssembler::Next::kClose);
        EXPECT_EQ(outcome.body, "x");
        EXPECT_TRUE(harness.Flags().server_close);
    }
    {
        // "close" among other tokens is not a close.
        Harness harness;
        harness.Expect("GET");
        harness.Feed("HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\nContent-Length: 0\r\n\r\n", false);
        EXPECT_FALSE(harness.Flags().server_close);
    }
    {
        Harness harness;
        // The response below says nothing about closing, so kClose can only come from this flag.
        harness.Flags().client_close = true;
        harness.Expect("GET");
        EXPECT_EQ(harness.Feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false), ResponseAssembler::Next::kClose);
    }
    {
        // With single_response set, the assembler stops at kIdle after the answer. The four bytes
        // behind the 101 head are not HTTP and must stay in the stream for whoever reads the
        // connection next.
        Harness harness(true);
        Outcome& outcome = harness.Expect("GET");
        EXPECT_EQ(harness.Feed("HTTP/1.1 101 Switching Protocols\r\n\r\n\x81\x02hi", false),
                  ResponseAssembler::Next::kIdle);
        EXPECT_EQ(outcome.status, 101);
        EXPECT_EQ(harness.Unread(), "\x81\x02hi");
    }
}

TEST(ResponseAssembler, AResponseWithoutARequestAndAFailureEndEveryWaiter)
{
    {
        Harness harness;
        // No waiter is queued, so the answer belongs to nobody and the connection has to close;
        // the assembler reports this by its return value and lets no exception out.
        EXPECT_EQ(harness.Feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false), ResponseAssembler::Next::kClose);
    }
    {
        Harness harness;
        Outcome& a = harness.Expect("GET");
        Outcome& b = harness.Expect("GET");
        Outcome& c = harness.Expect("GET");
        // The first answer is complete and an unfinished status line follows it. An incomplete
        // line is no error yet, so the connection keeps reading until the next feed makes it
        // malformed.
        EXPECT_EQ(harness.Feed("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP/9", false),
                  ResponseAssembler::Next::kReadMore);
        EXPECT_EQ(harness.Feed("garbage\r\n", false), ResponseAssembler::Next::kClose);
        // A response delivered before the failure keeps its result. Both waiters still queued fail
        // with the same text, although the server had not begun an answer for the last one.
        EXPECT_EQ(a.body, "x");
        EXPECT_EQ(b.error, "HTTP response unknown error");
        EXPECT_EQ(c.error, "HTTP response unknown error");
        EXPECT_EQ(harness.Waiters().Size(), 0u);
    }
}

TEST(ResponseWaiter, RefusesAMissingHandlerAndCompletesOnce)
{
    EXPECT_THROW(ResponseWaiter("GET", ResponseHandler{}), InvalidArgumentException);
    int calls = 0;
    ResponseWaiter waiter("GET", [&](ResponseWithBody, std::exception_ptr) { ++calls; });
    // The first completion wins. The handler runs here with a null response and an empty body, and
    // the exception passed next is dropped.
    waiter.MarkRequestHandled();
    waiter.ThrowException(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_EQ(calls, 1);
}

TEST(WaiterQueue, HandlersOfFailedWaitersMayQueueAgain)
{
    WaiterQueue queue;
    int calls = 0;
    queue.Push(MakeSharedPointer<ResponseWaiter>("GET", [&](ResponseWithBody, std::exception_ptr) {
        ++calls;
        // This push happens while ThrowForAll is still running its handlers. It would block on the
        // queue's own mutex if that were held during the calls.
        queue.Push(MakeSharedPointer<ResponseWaiter>("GET", [&](ResponseWithBody, std::exception_ptr) { ++calls; }));
    }));
    // The result counts the waiters that were queued when the call began. The one pushed by the
    // handler is not failed along with them: it stays queued and its own handler does not run, so
    // calls is 1.
    EXPECT_EQ(queue.ThrowForAll(std::make_exception_ptr(std::runtime_error("x"))), 1u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_THROW(WaiterQueue().Front(), LogicException);
}

// Waiters are compared by identity, as all three are otherwise alike. Taking out the middle one
// leaves 0 and 2, then the head leaves 2, and removing one that has already gone answers false
// without touching the rest.
TEST(WaiterQueue, RemoveTakesOutTheWaiterGivenWhereverItStands)
{
    WaiterQueue queue;
    std::vector<WaiterPointer> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(MakeSharedPointer<ResponseWaiter>("GET", [](ResponseWithBody, std::exception_ptr) {}));
        queue.Push(waiters.back());
    }
    EXPECT_TRUE(queue.Remove(waiters[1]));
    EXPECT_EQ(queue.Front(), waiters[0]);
    EXPECT_TRUE(queue.Remove(waiters[0]));
    EXPECT_EQ(queue.Front(), waiters[2]);
    EXPECT_FALSE(queue.Remove(waiters[1]));
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_TRUE(queue.Remove(waiters[2]));
    EXPECT_FALSE(queue.Remove(waiters[2]));
    EXPECT_EQ(queue.Size(), 0u);
}

} // namespace
} // namespace ara::rest::impl
