#pragma once

// The request handle a server's handler receives: a view of the request the
// server read. It refers to the request only for the handler's call and must
// not be kept beyond it.

#include <future>
#include <iosfwd>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/header.h"

namespace ara::rest {

namespace ogm {
class Object;
}

namespace impl {
class HttpServerRequest;
}

class ServerRequest {
public:
    using ObjectPointer = Pointer<ogm::Object>;
    using BinaryPointer = Pointer<std::string>;

    explicit ServerRequest(impl::HttpServerRequest& request) : m_request(request) {}
    ServerRequest(const ServerRequest&) = delete;
    ServerRequest& operator=(const ServerRequest&) = delete;
    ~ServerRequest() = default;

    // Method, URI and header fields.
    const RequestHeader& GetHeader() const;
    // The body as an object or as bytes; ready futures, failures are thrown
    // by the call (LogicException once the body was released).
    std::future<const ogm::Object&> GetObject() const;
    std::future<const std::string&> GetBinary() const;
    // Take the body over; only once for both together.
    std::future<ObjectPointer> ReleaseObject();
    std::future<BinaryPointer> ReleaseBinary();

    std::string ToString() const;

private:
    impl::HttpServerRequest& m_request;
};

std::ostream& operator<<(std::ostream& out, const ServerRequest& request);

} // namespace ara::rest
