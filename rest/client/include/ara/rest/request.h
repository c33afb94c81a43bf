#pragma once

// A REST request of the client: method, URI and header fields, and a body
// that is either an object graph or raw text. A handle over the library's
// request object, made on the default allocator.

#include <iosfwd>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/header.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/request_method.h"
#include "ara/rest/uri.h"

namespace ara::rest {

namespace impl {
class RequestImpl;
}

class Request {
public:
    Request(RequestMethod method, const Uri& uri);
    Request(RequestMethod method, Uri&& uri);
    explicit Request(Pointer<RequestHeader>&& header);
    Request(RequestMethod method, const Uri& uri, const Pointer<ogm::Object>& object);
    Request(RequestMethod method, const Uri& uri, Pointer<ogm::Object>&& object);
    Request(RequestMethod method, Uri&& uri, const Pointer<ogm::Object>& object);
    Request(RequestMethod method, Uri&& uri, Pointer<ogm::Object>&& object);
    Request(Pointer<RequestHeader>&& header, const Pointer<ogm::Object>& object);
    Request(Pointer<RequestHeader>&& header, Pointer<ogm::Object>&& object);
    Request(RequestMethod method, const Uri& uri, Pointer<std::string>&& binary);
    Request(Pointer<RequestHeader>&& header, Pointer<std::string>&& binary);
    Request(RequestMethod method, const std::string& uri);
    Request(RequestMethod method, const std::string& uri, const Pointer<ogm::Object>& object);
    virtual ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Keeps the URI and method of `header`.
    void SetHeader(const RequestHeader& header);
    const RequestHeader& GetHeader() const;
    // Only while the request has an object (GetObjectPointer tells).
    ogm::Object& GetObject() const;
    const Pointer<ogm::Object>& GetObjectPointer() const;
    // Only while the request has a binary body (GetBinaryPointer tells).
    std::string& GetBinary() const;
    const Pointer<std::string>& GetBinaryPointer() const;
    std::string ToString() const;

private:
    Pointer<impl::RequestImpl> m_impl;
};

std::ostream& operator<<(std::ostream& out, const Request& request);

} // namespace ara::rest
