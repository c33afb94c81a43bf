/*
 * Parses an HTTP response head, byte by byte or in blocks, and fills the reader's version, status
 * and reason on the way. m_state only moves forward, from the version along the status line to the
 * headers, where the header parser takes over. A result of 0 means that the head is not finished;
 * any other value is kept in m_result, and Reset() must run before another head can be parsed.
 */
#include <algorithm>

#include "ara/rest/net/http_encoding.h"
#include "ara/rest/net/http_parser.h"

namespace ara::rest::net {
namespace {

enum Line_state : std::uint8_t {
    kVersion = 0,
    kSpace = 1,
    kStatus = 2,
    kReason = 3,
    kLineLF = 4,
    kHeaders = 5,
};

} // namespace

ResponseParser::ResponseParser(HttpResponseReader& reader) : m_version(reader), m_headers(reader), m_reader(reader) {}

void ResponseParser::Reset()
{
    m_version.Reset();
    m_headers.Reset();
    m_state = kVersion;
    m_result = 0;
    m_reader.Clear();
}

std::uint16_t ResponseParser::Accept(char c)
{
    // Once a result stands, no byte is parsed any more. A byte after a finished head turns 200
    // into 400; an earlier error is returned unchanged.
    if (m_result != 0) {
        if (m_result == 200) {
            m_result = 400;
        }
        return m_result;
    }
    m_result = Step(static_cast<unsigned char>(c));
    return m_result;
}

std::uint16_t ResponseParser::Accept(const char* data, std::size_t size, std::size_t& used)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::size_t at = 0;
    while (at < size) {
        // The header parser gets the rest of the block in one call; taken says how far it came,
        // which can be short of size.
        if (m_result == 0 && m_state == kHeaders) {
            std::size_t taken = 0;
            m_result = m_headers.Accept(bytes + at, size - at, taken);
            at += taken;
            used = at;
            return m_result;
        }
        if (m_result == 0 && m_state == kReason) {
            at += TakeReason(bytes + at, size - at);
            if (at == size) {
                break;
            }
        }
        const std::uint16_t result = Accept(data[at++]);
        if (result != 0) {
            used = at;
            return result;
        }
    }
    used = at;
    return 0;
}

std::size_t ResponseParser::TakeReason(const unsigned char* data, std::size_t size)
{
    // The bytes OnReason appends; CR, the other controls and a reason at
    // its limit are left to it.
    const unsigned char* stop = std::find_if_not(data, data + size, [](unsigned char c) {
        return HttpEncoding::IsSpace(c) || HttpEncoding::IsHTab(c) || HttpEncoding::IsVChar(c) ||
               HttpEncoding::IsObsText(c);
    });
    // The inner min keeps the subtraction from wrapping below zero. With room for 3 and 10 allowed
    // bytes, 3 are taken here and OnReason() answers 400 to the fourth.
    const std::size_t room = kMaxReasonLength - std::min(kMaxReasonLength, m_reader.reason.size());
    const std::size_t taken = std::min(static_cast<std::size_t>(stop - data), room);
    m_reader.reason.append(reinterpret_cast<const char*>(data), taken);
    return taken;
}

std::uint16_t ResponseParser::Step(unsigned char c)
{
    switch (m_state) {
    case kVersion: {
        const std::uint16_t result = m_version.Accept(c);
        if (result == 0 && m_version.Complete()) {
            m_state = kSpace;
        }
        return result;
    }
    case kSpace:
        if (HttpEncoding::IsSpace(c)) {
            m_state = kStatus;
            return 0;
        }
        return 400;
    case kStatus:
        return OnStatus(c);
    case kReason:
        return OnReason(c);
    case kLineLF:
        if (HttpEncoding::IsLF(c)) {
            m_state = kHeaders;
            return 0;
        }
        return 400;
    default:
        return m_headers.Accept(c);
    }
}

std::uint16_t ResponseParser::OnStatus(unsigned char c)
{
    if (HttpEncoding::IsDigit(c) && m_reader.status.size() < kStatusLength) {
        m_reader.status.push_back(static_cast<char>(c));
        return 0;
    }
    if (HttpEncoding::IsSpace(c)) {
        m_state = kReason;
        // Too few digits show only here, at the space; one digit too many has already failed, as
        // it matches neither branch.
        return m_reader.status.size() == kStatusLength ? 0 : 400;
    }
    return 400;
}

std::uint16_t ResponseParser::OnReason(unsigned char c)
{
    // A CR right after the status's space is accepted, so the reason may be empty.
    if (HttpEncoding::IsCR(c)) {
        m_state = kLineLF;
        return 0;
    }
    const bool allowed =
        HttpEncoding::IsSpace(c) || HttpEncoding::IsHTab(c) || HttpEncoding::IsVChar(c) || HttpEncoding::IsObsText(c);
    if (allowed && m_reader.reason.size() < kMaxReasonLength) {
        m_reader.reason.push_back(static_cast<char>(c));
        return 0;
    }
    return 400;
}

} // namespace ara::rest::net
