/*
 * Assembles a Uri in steps inside m_uri: the setters change that one object and return the
 * builder, so calls chain and take effect in the order written. Path and Query write straight into
 * a component, so they must run Update and ValidateUriLength themselves; the other setters leave
 * that to the Uri method they call. The free functions at the end wrap a temporary builder around
 * their const argument, so the caller's Uri stays as it was and the result comes from ToUri.
 */
#include "ara/rest/uri.h"

namespace ara::rest {

Uri::Builder::Builder(Allocator* allocator) : m_uri(allocator) {}

Uri::Builder::Builder(const std::string& text, Allocator* allocator) : m_uri(allocator)
{
    m_uri.SetUri(text);
}

Uri::Builder::Builder(const Uri& uri, Allocator* allocator) : m_uri(uri, allocator) {}

Uri::Builder::Builder(Uri&& uri, Allocator* allocator) : m_uri(uri, allocator) {}

Uri::Builder& Uri::Builder::SetUri(const std::string& text)
{
    m_uri.SetUri(text);
    return *this;
}

Uri::Builder& Uri::Builder::SetUri(const Uri& uri)
{
    m_uri = uri;
    return *this;
}

Uri::Builder& Uri::Builder::operator()()
{
    m_uri.Clear();
    return *this;
}

// The order matters: Update has to see the new path, and the length check has to come after Update
// so that it judges the changed URI.
Uri::Builder& Uri::Builder::Path(const std::string& text)
{
    m_uri.m_path.SetPath(text);
    m_uri.Update();
    m_uri.ValidateUriLength();
    return *this;
}

Uri::Builder& Uri::Builder::Path(const Uri::Path& path)
{
    m_uri.m_path = path;
    m_uri.Update();
    m_uri.ValidateUriLength();
    return *this;
}

Uri::Builder& Uri::Builder::Query(const std::string& text)
{
    m_uri.m_query.SetQuery(text);
    m_uri.Update();
    m_uri.ValidateUriLength();
    return *this;
}

Uri::Builder& Uri::Builder::Query(const Uri::Query& query)
{
    m_uri.m_query = query;
    m_uri.Update();
    m_uri.ValidateUriLength();
    return *this;
}

Uri::Builder& Uri::Builder::Fragment()
{
    m_uri.SetFragment("");
    return *this;
}

// Only the scheme is read from the argument; its other parts are ignored and the builder keeps its
// own.
Uri::Builder& Uri::Builder::Scheme(Uri&& uri)
{
    m_uri.SetScheme(uri.GetScheme());
    return *this;
}

Uri::Builder& Uri::Builder::UserInfo(Uri&& uri)
{
    m_uri.SetUserinfo(uri.GetUserinfo());
    return *this;
}

Uri::Builder& Uri::Builder::Host(Uri&& uri)
{
    m_uri.SetHost(uri.GetHost());
    return *this;
}

Uri::Builder& Uri::Builder::Port(Uri&& uri)
{
    m_uri.SetPort(uri.GetPort());
    return *this;
}

Uri::Builder& Uri::Builder::Resolve(const Uri& reference)
{
    m_uri.Resolve(reference);
    return *this;
}

Uri::Builder& Uri::Builder::Normalize()
{
    m_uri.Normalize();
    return *this;
}

Uri::Builder& Uri::Builder::Relativize(const Uri& other)
{
    m_uri.Relativize(other);
    return *this;
}

std::string ToString(const Uri& uri, Allocator* allocator)
{
    return Uri::Builder(uri, allocator).ToUri().ToString(false);
}

// GetPart answers with an empty string when the selected text cannot be decoded, so an empty
// result does not prove that the part is absent.
std::string ToString(const Uri& uri, Uri::Part part, bool encoded, Allocator* allocator)
{
    return Uri::Builder(uri, allocator).ToUri().GetPart(part, encoded);
}

std::string ToString(const Uri& uri, Uri::Part part, Allocator* allocator)
{
    return ToString(uri, part, true, allocator);
}

Uri Resolve(const Uri& uri, const Uri& reference, Allocator* allocator)
{
    return Uri::Builder(uri, allocator).Resolve(reference).ToUri();
}

Uri Normalize(const Uri& uri, Allocator* allocator)
{
    return Uri::Builder(uri, allocator).Normalize().ToUri();
}

Uri Relativize(const Uri& uri, const Uri& other, Allocator* allocator)
{
    return Uri::Builder(uri, allocator).Relativize(other).ToUri();
}

} // namespace ara::rest
