// ServerRequest: forwards to the HTTP server request it was made for.

#include "ara/rest/server_request.h"

#include <ostream>

#include "http/http_server_request.h"

namespace ara::rest {

// Forwards each operation to the HTTP request it refers to and keeps no body state of its own. The
// request object itself serves as the header.
const RequestHeader& ServerRequest::GetHeader() const
{
    return m_request;
}

std::future<const ogm::Object&> ServerRequest::GetObject() const
{
    return m_request.GetObject();
}

std::future<const std::string&> ServerRequest::GetBinary() const
{
    return m_request.GetBinary();
}

// Hands the body to the caller; afterwards GetObject, GetBinary and both releases are refused,
// even if this release failed on a broken body.
std::future<ServerRequest::ObjectPointer> ServerRequest::ReleaseObject()
{
    return m_request.ReleaseObject();
}

std::future<ServerRequest::BinaryPointer> ServerRequest::ReleaseBinary()
{
    return m_request.ReleaseBinary();
}

std::string ServerRequest::ToString() const
{
    return m_request.ToString();
}

std::ostream& operator<<(std::ostream& out, const ServerRequest& request)
{
    return out << request.ToString();
}

} // namespace ara::rest
