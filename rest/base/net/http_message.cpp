/*
 * Keeps a message's headers in the order they were added and finds one by a linear search that
 * ignores case. The search stops at the first match, and reading, setting and removing by name all
 * build on it, so later headers of the same name stay in place and are reached by iterating.
 * Requests and responses add their own start line fields to this shared base.
 */
#include "ara/rest/net/http_message.h"

#include <algorithm>

#include "ara/rest/exception.h"
#include "ara/rest/util/string_util.h"

namespace ara::rest::net {
namespace {

// One template serves both Find overloads, so a const message yields a const iterator.
template <typename Iterator>
Iterator find_first(Iterator first, Iterator last, const std::string& name)
{
    return std::find_if(
        first, last, [&name](const HttpHeader& header) { return util::StringUtil::CiCompare(header.GetName(), name); });
}

} // namespace

HttpMessage::HttpMessage(std::string&& version, HttpHeaders&& headers)
    : m_version(std::move(version)), m_headers(std::move(headers))
{}

HttpMessage::HttpMessage(std::string version, Allocator* allocator)
    : m_version(std::move(version)), m_headers(StdAllocator<HttpHeader>(allocator))
{}

HttpMessage::iterator HttpMessage::Find(const std::string& name)
{
    return find_first(m_headers.begin(), m_headers.end(), name);
}

HttpMessage::const_iterator HttpMessage::Find(const std::string& name) const
{
    return find_first(m_headers.begin(), m_headers.end(), name);
}

bool HttpMessage::HasHeader(const std::string& name) const { return Find(name) != end(); }

// The reference points into the message's own headers, so removing that header leaves it dangling.
const HttpHeader& HttpMessage::GetHeader(const std::string& name) const
{
    const auto found = Find(name);
    if (found == end()) {
        throw SerializationException("Header '" + name + "'doesn't exist");
    }
    return *found;
}

void HttpMessage::SetHeader(const std::string& name, const std::string& value)
{
    const auto found = Find(name);
    if (found != end()) {
        // Only the value changes: the header keeps its position and the spelling of its name.
        found->SetValue(value);
    } else {
        m_headers.emplace_back(name, value);
    }
}

void HttpMessage::RemoveHeader(const std::string& name)
{
    const auto found = Find(name);
    if (found != end()) {
        // One call removes one header; a second header of that name becomes the next match.
        m_headers.erase(found);
    }
}

HttpRequest::HttpRequest(std::string method, std::string uri, const std::string& version, Allocator* allocator)
    : HttpMessage(std::string(version), allocator), m_method(std::move(method)), m_uri(std::move(uri))
{}

HttpRequest::HttpRequest(std::string&& method, std::string&& uri, std::string&& version, HttpHeaders&& headers)
    : HttpMessage(std::move(version), std::move(headers)), m_method(std::move(method)), m_uri(std::move(uri))
{}

HttpResponse::HttpResponse(std::string version, std::uint16_t status, std::string reason, Allocator* allocator)
    : HttpMessage(std::move(version), allocator), m_status(status), m_reason(std::move(reason))
{}

HttpResponse::HttpResponse(std::string&& version, std::uint16_t status, std::string&& reason, HttpHeaders&& headers)
    : HttpMessage(std::move(version), std::move(headers)), m_status(status), m_reason(std::move(reason))
{}

} // namespace ara::rest::net
