/*
 * A request handle owns one RequestImpl, made with the default allocator, and forwards its
 * accessors there. The constructors differ in how the target is given (method and Uri, a ready
 * header, or text) and in the body: none, an object or a binary string. An argument taken as an
 * rvalue is moved on, while a const reference leaves the caller's own untouched.
 */
#include "ara/rest/request.h"

#include <ostream>

#include "http/request_impl.h"

namespace ara::rest {

namespace {

Uri parsed_uri(const std::string& text)
{
    return Uri::Builder(text, GetDefaultAllocator()).ToUri();
}

} // namespace

Request::Request(RequestMethod method, const Uri& uri)
    : m_impl(MakePointer<impl::RequestImpl>(GetDefaultAllocator(), method, uri))
{
}
Request::Request(RequestMethod method, Uri&& uri)
    : m_impl(MakePointer<impl::RequestImpl>(GetDefaultAllocator(), method, std::move(uri)))
{
}
Request::Request(Pointer<RequestHeader>&& header)
    : m_impl(MakePointer<impl::RequestImpl>(GetDefaultAllocator(), std::move(header)))
{
}
// The caller keeps its object: the request gets a copy, so later changes to the original do not
// show in the body.
Request::Request(RequestMethod method, const Uri& uri, const Pointer<ogm::Object>& object)
    : m_impl(MakePointer<impl::RequestImpl>(GetDefaultAllocator(), method, uri, object))
{
}
// Takes the object itself over without a copy, so its address stays the same inside the request.
Request::Request(RequestMethod method, const Uri& uri, Pointer<ogm::Object>&& object)
    : m_impl(MakePointer<impl::RequestImpl>(GetDefaultAllocator(), method, uri, std::move(object)))
{
}
Request::Request(RequestMethod method, Uri&& uri, const Pointer<ogm::Object>& object)
    : m_impl(MakePointer<impl::RequestImpl>(GetDefaultAllocator(), method, std::move(uri), object))
{
}
Request::Request(RequestMethod method, Uri&& uri, Pointer<ogm::Object>&& object)
    : m_impl(MakePointer<impl::RequestImpl>(GetDefaultAllocator(), method, std::move(uri), std::move(object)))
{
}
Request::Request(Pointer<RequestHeader>&& header, const Pointer<ogm::Object>& object)
    : m_impl(MakePointer<impl::RequestImpl>(GetDefaultAllocator(), std::move(header), object))
{
}
Request::Request(Pointer<RequestHeader>&& header, Pointer<ogm::Object>&& object)
    : m_impl(MakePointer<impl::RequestImpl>(GetDefaultAllocator(), std::move(header), std::move(object)))
{
}
Request::Request(RequestMethod method, const Uri& uri, Pointer<std::string>&& binary)
    : m_impl(MakePointer<impl::RequestImpl>(GetDefaultAllocator(), method, uri, std::move(binary)))
{
}
Request::Request(Pointer<RequestHeader>&& header, Pointer<std::string>&& binary)
    : m_impl(MakePointer<impl::RequestImpl>(GetDefaultAllocator(), std::move(header), std::move(binary)))
{
}
// The parsed Uri is a temporary, so the delegation picks the constructor that moves it.
Request::Request(RequestMethod method, const std::string& uri) : Request(method, parsed_uri(uri)) {}
Request::Request(RequestMethod method, const std::string& uri, const Pointer<ogm::Object>& object)
    : Request(method, parsed_uri(uri), object)
{
}

Request::~Request() = default;

void Request::SetHeader(const RequestHeader& header)
{
    m_impl->SetHeader(header);
}

const RequestHeader& Request::GetHeader() const
{
    return m_impl->GetHeader();
}

// The reference is not const, so the body can be changed even through a const request.
ogm::Object& Request::GetObject() const
{
    return m_impl->GetObject();
}

// Empty when the request was built with a binary body.
const Pointer<ogm::Object>& Request::GetObjectPointer() const
{
    return m_impl->GetObjectPtr();
}

std::string& Request::GetBinary() const
{
    return m_impl->GetBinary();
}

// Empty when the request was built with an object.
const Pointer<std::string>& Request::GetBinaryPointer() const
{
    return m_impl->GetBinaryPtr();
}

std::string Request::ToString() const
{
    return m_impl->ToString();
}

std::ostream& operator<<(std::ostream& out, const Request& request)
{
    return out << request.ToString();
}

} // namespace ara::rest
