#pragma once

// What came back for a request: the media type and the uncompressed body
// text, the reply header, and the object graph made from the body the first
// time someone asks for it. The futures are deferred: their work runs on the
// thread that waits for them, never on the client's I/O thread. One reply is
// used by one thread at a time.

#include <future>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/header.h"
#include "ara/rest/ogm/object.h"

namespace ara::rest::impl {

class ReplyImpl {
public:
    using HeaderPointer = Pointer<ReplyHeader>;
    using ObjectPointer = Pointer<ogm::Object>;
    using BinaryPointer = Pointer<std::string>;

    // InvalidArgumentException "ReplyHeader cannot be null" without a header.
    ReplyImpl(std::string&& content_type, std::string&& body, HeaderPointer&& header);
    virtual ~ReplyImpl();
    ReplyImpl(const ReplyImpl&) = delete;
    ReplyImpl& operator=(const ReplyImpl&) = delete;

    const ReplyHeader& GetHeader() const { return *m_header; }
    const std::string& GetContentType() const { return m_content_type; }

    // The object stays with the reply. Once the content was released there
    // is no object to refer to: get() throws LogicException.
    std::future<const ogm::Object&> GetObject();
    // The body text; empty after ReleaseBinary.
    std::future<const std::string&> GetBinary() const;
    // Moves the object out; an empty pointer once the content was released.
    std::future<ObjectPointer> ReleaseObject();
    // Moves the body text out; the reply's body is empty afterwards.
    std::future<BinaryPointer> ReleaseBinary();

    // Makes the object from the body unless it exists or the content was
    // released: an empty body gives an empty object, any other body goes to
    // the serializer of the content type, else to the default one. A
    // failure leaves no object, so a later call tries again.
    void InitializeObject();

    // "Request URL: <uri>\nResponse Status: <status>\n" and the fields.
    std::string ToString() const;

private:
    std::string m_content_type;
    std::string m_body;
    HeaderPointer m_header;
    ObjectPointer m_object;
    bool m_released = false;
};

} // namespace ara::rest::impl
