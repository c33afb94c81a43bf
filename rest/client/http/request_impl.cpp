/*
 * Builds a request from a header and at most one body, and renders it as log text. The
 * constructors pass their arguments through the small helpers below, which make or check the
 * header and make or copy the object, so a constructed request has a header that can be
 * dereferenced. They differ only in where the header comes from and in which of the two body
 * pointers they fill. ToString works under a mutex shared by all requests; SetHeader takes no
 * lock.
 */
#include "http/request_impl.h"

#include "http/masked_fields.h"

#include <mutex>
#include <sstream>
#include <utility>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"

namespace ara::rest::impl {
namespace {

// The URI arrives as a const reference, so the constructors taking Uri&& leave the caller's URI
// unchanged too.
RequestImpl::HeaderPointer request_header(const Uri& uri, RequestMethod method)
{
    return MakePointer<RequestHeader>(GetDefaultAllocator(), uri, method);
}

// Runs in the initializer list, so a null header throws before any request exists. GetHeader and
// ToString dereference m_header without a test and rely on this.
RequestImpl::HeaderPointer checked_header(RequestImpl::HeaderPointer&& header)
{
    if (!header) {
        throw InvalidArgumentException("RequestHeader cannot be null");
    }
    return std::move(header);
}

RequestImpl::ObjectPointer empty_object()
{
    return MakePointer<ogm::Object>(GetDefaultAllocator());
}

// Null in gives null out, so the copying constructors treat a missing object as the taking ones
// do.
RequestImpl::ObjectPointer copied_object(const RequestImpl::ObjectPointer& object)
{
    if (!object) {
        return {};
    }
    return ogm::Copy<ogm::Object>(*object, GetDefaultAllocator());
}

// The text of every request is made under one lock, so that the lines of
// requests logged from several threads come out whole.
std::mutex& to_string_mutex()
{
    // A function-local static is created on first use, and the language makes that first use
    // thread-safe.
    static std::mutex mutex;
    return mutex;
}

} // namespace

RequestImpl::RequestImpl(RequestMethod method, const Uri& uri)
    : m_header(request_header(uri, method)), m_object(empty_object())
{
}

RequestImpl::RequestImpl(RequestMethod method, Uri&& uri)
    : m_header(request_header(uri, method)), m_object(empty_object())
{
}

RequestImpl::RequestImpl(HeaderPointer&& header) : m_header(checked_header(std::move(header))), m_object(empty_object())
{
}

RequestImpl::RequestImpl(RequestMethod method, const Uri& uri, ObjectPointer&& object)
    : m_header(request_header(uri, method)), m_object(std::move(object))
{
}

RequestImpl::RequestImpl(RequestMethod method, Uri&& uri, ObjectPointer&& object)
    : m_header(request_header(uri, method)), m_object(std::move(object))
{
}

RequestImpl::RequestImpl(HeaderPointer&& header, ObjectPointer&& object)
    : m_header(checked_header(std::move(header))), m_object(std::move(object))
{
}

// A named pointer binds here and is copied; only std::move or a temporary reaches the overload
// that takes the object over.
RequestImpl::RequestImpl(RequestMethod method, const Uri& uri, const ObjectPointer& object)
    : m_header(request_header(uri, method)), m_object(copied_object(object))
{
}

RequestImpl::RequestImpl(RequestMethod method, Uri&& uri, const ObjectPointer& object)
    : m_header(request_header(uri, method)), m_object(copied_object(object))
{
}

RequestImpl::RequestImpl(HeaderPointer&& header, const ObjectPointer& object)
    : m_header(checked_header(std::move(header))), m_object(copied_object(object))
{
}

RequestImpl::RequestImpl(RequestMethod method, const Uri& uri, BinaryPointer&& binary)
    : m_header(request_header(uri, method)), m_binary(std::move(binary))
{
}

RequestImpl::RequestImpl(RequestMethod method, Uri&& uri, BinaryPointer&& binary)
    : m_header(request_header(uri, method)), m_binary(std::move(binary))
{
}

RequestImpl::RequestImpl(HeaderPointer&& header, BinaryPointer&& binary)
    : m_header(checked_header(std::move(header))), m_binary(std::move(binary))
{
}

RequestImpl::~RequestImpl() = default;

// The new header is complete before the old one is freed, so passing this request's own header
// works. References obtained earlier from GetHeader dangle afterwards. The body is left alone.
void RequestImpl::SetHeader(const RequestHeader& header)
{
    m_header = request_header(header.GetUri(), header.GetMethod());
}

std::string RequestImpl::ToString() const
{
    std::lock_guard lock(to_string_mutex());
    std::ostringstream out;
    out << "Request URL: " << m_header->GetUri().ToString(true) << "\n"
        << "Request Method: " << m_header->GetMethod() << "\n"
        << MaskedFields(*m_header);
    return out.str();
}

} // namespace ara::rest::impl
