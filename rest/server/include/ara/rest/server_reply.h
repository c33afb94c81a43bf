#pragma once

// The reply handle a server's handler receives. It drives whatever response
// object it was made for (an HTTP response, or the stand-in that records a
// notification's data) through that object's virtual operations. A response
// sends at most once; later sends do nothing and return a ready future.
//
// When the handle ends and no send through it succeeded, it sends an empty
// body with the status and fields the handler left (200 unless changed);
// not while an exception leaves the handler, so that whoever called the
// handler answers the failure (the server answers 500). The handle refers to the response
// for the handler's call only: it must not be kept beyond it.

#include <future>
#include <iosfwd>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/header.h"

namespace ara::rest {

namespace ogm {
class Object;
class Array;
}

namespace impl {
class HttpServerResponse;
}

class ServerReply {
public:
    using ObjectPointer = Pointer<ogm::Object>;
    using ArrayPointer = Pointer<ogm::Array>;

    explicit ServerReply(impl::HttpServerResponse& response);
    ServerReply(const ServerReply&) = delete;
    ServerReply& operator=(const ServerReply&) = delete;
    // The implicit reply; never throws (a failure is logged).
    ~ServerReply();

    // Status, reason and fields of the reply.
    ReplyHeader& GetHeader();

    std::future<void> Send(const ObjectPointer& object);
    std::future<void> Send(ObjectPointer&& object);
    std::future<void> Send(ArrayPointer&& array);
    std::future<void> Send(const std::string& body);
    // 307 with "Location" and an empty body.
    std::future<void> Redirect(const Uri& location);
    // LogicException "not implemented" on an HTTP reply.
    void SetRawMessage(bool raw);

    std::string ToString() const;

private:
    impl::HttpServerResponse& m_response;
    int m_uncaught_at_start;
    // A send through this handle returned: the handler answered, and a
    // recording response (which never counts as sent) keeps what it got.
    bool m_answered = false;
};

std::ostream& operator<<(std::ostream& out, const ServerReply& reply);

} // namespace ara::rest
