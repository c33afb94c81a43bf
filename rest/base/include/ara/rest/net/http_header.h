#pragma once

// One header field of an HTTP/1.1 head, the field names the REST stack
// spells in more than one place, and the check that keeps applications from
// setting the fields the transport owns.

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

namespace ara::rest::net {

class HttpHeader {
public:
    HttpHeader(std::string name, std::string value) : m_name(std::move(name)), m_value(std::move(value)) {}
    // The texts made in place from a parser's view of its input, without a
    // move of each (views only: a literal still takes the constructor above).
    template <typename View>
    requires std::same_as<View, std::string_view> HttpHeader(View name, View value) : m_name(name), m_value(value)
    {
    }

    const std::string& GetName() const { return m_name; }
    const std::string& GetValue() const { return m_value; }
    void SetName(const std::string& name) { m_name = name; }
    void SetValue(const std::string& value) { m_value = value; }
    // For the owner of a parsed head that is done with the field: its text
    // moved out, leaving it empty.
    std::string TakeName() { return std::move(m_name); }
    std::string TakeValue() { return std::move(m_value); }

    static const std::string sServer;
    static const std::string sWebsocketExtensions;
    static const std::string sWebsocketVersion;
    static const std::string sWebsocketAccept;
    static const std::string sWebsocketKey;
    static const std::string sUserAgent;
    static const std::string sUpgrade;
    static const std::string sIfNoneMatch;
    static const std::string sHost;
    static const std::string sETag;
    static const std::string sLocation;
    static const std::string sAcceptEncoding;
    static const std::string sAccept;
    static const std::string sConnection;
    static const std::string sEncoding;
    static const std::string sContentEncoding;
    static const std::string sContentType;
    static const std::string sContentLength;

private:
    std::string m_name;
    std::string m_value;
};

// Refuses a header field name that the transport reserves for itself:
// InvalidArgumentException "Header: <name> is forbidden". Names are compared
// without regard to case, as HTTP does, so "host" is refused like "Host".
void CheckForbiddenHeader(const std::string& name);

// Whether `text` holds CR, LF or NUL, which no field name or value may: the
// test Header's field checks make.
bool HoldsLineBreakOrNul(const std::string& text);

} // namespace ara::rest::net
