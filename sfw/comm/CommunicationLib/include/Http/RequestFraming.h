#pragma once

// HTTP/1.1 message framing (RFC 9112) checked on every request of a
// framework server before any handler sees it, and the connection's end
// when a handler leaves its body behind.
//
// Poco's parser is lenient where a lenient reading lets a peer smuggle a
// request: it takes Content-Length beside Transfer-Encoding, the first of
// two lengths, a coding list it then reads to the end of the connection,
// a space before the colon as part of the name, any version text. Here
// such a request is answered 400 (505 for a version other than 1.0/1.1,
// never echoed, 501 for a transfer coding other than chunked) and the
// connection is closed.
//
// A body the handler did not read to its end is never parsed as the next
// request: the connection is closed after the answer. After a chunked body
// the connection is always closed, because the end of a chunked body that
// Poco gives up on can not be told from a proper one.
//
// One FramedRequestHandlerFactory wraps the service's factory per server:
// a server's stop then reaches only that server's connections.

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>

#include <sfw/util/LogPace.h>

namespace Wexa::Net {

// 0 when the request's framing is sound, else the status to answer with.
int checkRequestFraming(const Poco::Net::HTTPServerRequest& request);

class FramedRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit FramedRequestHandlerFactory(Poco::Net::HTTPRequestHandlerFactory::Ptr inner);
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_inner;
    // A peer sends as many unsound requests as it likes: said once a period.
    Wexa::Util::LogPace m_refusalPace;
};

} // namespace Wexa::Net
