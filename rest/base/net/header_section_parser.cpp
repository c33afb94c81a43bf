#include "ara/rest/net/http_encoding.h"
#include "ara/rest/net/http_parser.h"

namespace ara::rest::net {
namespace {

enum Header_state : std::uint8_t {
    kLineStart = 0,
    kName = 1,
    kAfterColon = 2,
    kValue = 3,
    kLineLF = 4,
    kNextLineStart = 5,
    kFinalLF = 6,
    kComplete = 7,
};

} // namespace

std::uint16_t HeaderSectionParser::Accept(unsigned char c)
{
    switch (m_state) {
    case kLineStart:
    case kNextLineStart:
        if (HttpEncoding::IsCR(c)) {
            m_state = kFinalLF;
            return 0;
        }
        if (HttpEncoding::IsTChar(c)) {
            m_state = kName;
            return AppendName(c);
        }
        // A line that starts with a colon or with white space (obsolete
        // folding) is refused.
        m_state = kName;
        return 400;
    case kName:
        if (HttpEncoding::IsColon(c)) {
            m_state = kAfterColon;
            return 0;
        }
        if (HttpEncoding::IsTChar(c)) {
            return AppendName(c);
        }
        return 400;
    case kAfterColon:
        if (HttpEncoding::IsSpace(c)) {
            m_state = kValue;
            return 0;
        }
        if (HttpEncoding::IsCtl(c)) {
            return EndOfLine(c);
        }
        m_state = kValue;
        return AppendValue(c);
    case kValue:
        if (HttpEncoding::IsCtl(c)) {
            return EndOfLine(c);
        }
        return AppendValue(c);
    case kLineLF:
        if (HttpEncoding::IsLF(c)) {
            m_state = kNextLineStart;
            return 0;
        }
        return 400;
    case kFinalLF:
        if (HttpEncoding::IsLF(c)) {
            m_state = kComplete;
            return 200;
        }
        return 400;
    default:
        return 400;
    }
}

std::uint16_t HeaderSectionParser::EndOfLine(unsigned char c)
{
    // A tab inside a value is a control character too and ends up here.
    if (!HttpEncoding::IsCR(c)) {
        return 400;
    }
    m_state = kLineLF;
    if (m_reader.headers.size() >= kMaxHeaderLines) {
        return 431;
    }
    m_reader.headers.emplace_back(std::move(m_reader.headerName), std::move(m_reader.headerValue));
    m_reader.headerName.clear();
    m_reader.headerValue.clear();
    return 0;
}

std::uint16_t HeaderSectionParser::AppendName(unsigned char c)
{
    if (m_reader.headerName.size() >= kMaxHeaderNameLength) {
        return 431;
    }
    m_reader.headerName.push_back(static_cast<char>(c));
    return 0;
}

std::uint16_t HeaderSectionParser::AppendValue(unsigned char c)
{
    if (m_reader.headerValue.size() >= kMaxHeaderValueLength) {
        return 431;
    }
    m_reader.headerValue.push_back(static_cast<char>(c));
    return 0;
}

} // namespace ara::rest::net
