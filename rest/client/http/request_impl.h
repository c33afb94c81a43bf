#pragma once

// What an application wants to send: the request header (URI, method,
// fields) and a body, either an object graph or raw text, never both. The
// request sender reads the pointer forms to see which one is present.

#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/header.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/request_method.h"
#include "ara/rest/uri.h"

namespace ara::rest::impl {

class RequestImpl {
public:
    using HeaderPointer = Pointer<RequestHeader>;
    using ObjectPointer = Pointer<ogm::Object>;
    using BinaryPointer = Pointer<std::string>;

    // An empty object as body.
    RequestImpl(RequestMethod method, const Uri& uri);
    RequestImpl(RequestMethod method, Uri&& uri);
    explicit RequestImpl(HeaderPointer&& header);
    // The object is taken over; an empty pointer leaves the request without
    // an object.
    RequestImpl(RequestMethod method, const Uri& uri, ObjectPointer&& object);
    RequestImpl(RequestMethod method, Uri&& uri, ObjectPointer&& object);
    RequestImpl(HeaderPointer&& header, ObjectPointer&& object);
    // A deep copy of the object, so the caller's object stays its own.
    RequestImpl(RequestMethod method, const Uri& uri, const ObjectPointer& object);
    RequestImpl(RequestMethod method, Uri&& uri, const ObjectPointer& object);
    RequestImpl(HeaderPointer&& header, const ObjectPointer& object);
    // Raw text as body.
    RequestImpl(RequestMethod method, const Uri& uri, BinaryPointer&& binary);
    RequestImpl(RequestMethod method, Uri&& uri, BinaryPointer&& binary);
    RequestImpl(HeaderPointer&& header, BinaryPointer&& binary);
    virtual ~RequestImpl();
    RequestImpl(const RequestImpl&) = delete;
    RequestImpl& operator=(const RequestImpl&) = delete;

    const RequestHeader& GetHeader() const { return *m_header; }
    // Valid only while the object is present (GetObjectPtr tells).
    ogm::Object& GetObject() const { return *m_object; }
    const ObjectPointer& GetObjectPtr() const { return m_object; }
    // Valid only while the text is present (GetBinaryPtr tells).
    std::string& GetBinary() const { return *m_binary; }
    const BinaryPointer& GetBinaryPtr() const { return m_binary; }

    // Keeps only the URI and the method of `header`.
    void SetHeader(const RequestHeader& header);

    // "Request URL: <uri>\nRequest Method: <method>\n" and the header's fields.
    std::string ToString() const;

private:
    HeaderPointer m_header;
    ObjectPointer m_object;
    BinaryPointer m_binary;
};

} // namespace ara::rest::impl
