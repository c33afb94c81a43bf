#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "ara/rest/net/http_encoding.h"
#include "ara/rest/net/http_parser.h"
#include "head_scan.h"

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

// Every byte of every name is tested: a table instead of the out-of-line
// delimiter lookup per byte.
constexpr std::array<bool, 256> make_token_table()
{
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        // Visible characters; digits and letters are among them.
        table[static_cast<std::size_t>(c)] = c >= 33 && c <= 126;
    }
    for (const char c : std::string_view("\"(),/:;<=>?@[\\]{}")) {
        table[static_cast<unsigned char>(c)] = false;
    }
    return table;
}

constexpr std::array<bool, 256> kToken = make_token_table();

bool is_token(unsigned char c) { return kToken[c]; }

} // namespace

std::uint16_t HeaderSectionParser::Accept(const unsigned char* data, std::size_t size, std::size_t& used)
{
    std::size_t at = 0;
    while (at < size) {
        if (m_state == kLineStart || m_state == kNextLineStart) {
            // The empty line that ends the head, as the two bytes one by one
            // would end it.
            if (size - at >= 2 && HttpEncoding::IsCR(data[at]) && HttpEncoding::IsLF(data[at + 1])) {
                m_state = kComplete;
                used = at + 2;
                return 200;
            }
            if (const std::size_t line = TakeLine(data + at, size - at); line != 0) {
                at += line;
                continue;
            }
        }
        // Line ends are single bytes: only the other states take runs.
        if (m_state < kLineLF || m_state == kNextLineStart) {
            at += TakeRun(data + at, size - at);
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

bool detail::ScanFieldLine(const unsigned char* data, std::size_t size, FieldLineScan& line)
{
    const unsigned char* end = data + size;
    const unsigned char* colon = std::find_if_not(data, end, is_token);
    const auto name = static_cast<std::size_t>(colon - data);
    if (name == 0 || name > kMaxHeaderNameLength || colon == end || !HttpEncoding::IsColon(*colon)) {
        return false;
    }
    // One space after the colon is not part of the value.
    const unsigned char* value = colon + 1;
    if (value != end && HttpEncoding::IsSpace(*value)) {
        ++value;
    }
    // A value ends at its first control character (CR, mostly).
    const unsigned char* cr = detail::FindStop(
        value, end, [](std::uint64_t block) { return detail::BytesBelow(block, 0x20) | detail::BytesEqual(block, 0x7f); },
        [](unsigned char c) { return HttpEncoding::IsCtl(c); });
    if (static_cast<std::size_t>(cr - value) > kMaxHeaderValueLength || end - cr < 2 || !HttpEncoding::IsCR(cr[0]) ||
        !HttpEncoding::IsLF(cr[1])) {
        return false;
    }
    line.name = name;
    line.value = value;
    line.value_size = static_cast<std::size_t>(cr - value);
    line.size = static_cast<std::size_t>(cr + 2 - data);
    return true;
}

std::size_t HeaderSectionParser::TakeLine(const unsigned char* data, std::size_t size)
{
    detail::FieldLineScan line;
    if (m_reader.headers.size() >= kMaxHeaderLines || !m_reader.headerName.empty() || !m_reader.headerValue.empty() ||
        !detail::ScanFieldLine(data, size, line)) {
        return 0;
    }
    m_reader.headers.emplace_back(std::string_view(reinterpret_cast<const char*>(data), line.name),
                                  std::string_view(reinterpret_cast<const char*>(line.value), line.value_size));
    m_state = kNextLineStart;
    return line.size;
}

std::size_t HeaderSectionParser::TakeRun(const unsigned char* data, std::size_t size)
{
    std::string* text = nullptr;
    std::size_t limit = 0;
    const unsigned char* end = data + size;
    std::size_t skipped = 0;
    // The first byte of a name or a value starts the run as Accept would
    // start it: a name with a token byte, a value after one space or with
    // any byte that is not a control.
    if (size != 0 && (m_state == kLineStart || m_state == kNextLineStart) && is_token(data[0])) {
        m_state = kName;
    } else if (size != 0 && m_state == kAfterColon && !HttpEncoding::IsCtl(data[0])) {
        m_state = kValue;
        skipped = HttpEncoding::IsSpace(data[0]) ? 1 : 0;
        data += skipped;
    }
    const unsigned char* stop = data;
    if (m_state == kName) {
        text = &m_reader.headerName;
        limit = kMaxHeaderNameLength;
        stop = std::find_if_not(data, end, is_token);
    } else if (m_state == kValue) {
        text = &m_reader.headerValue;
        limit = kMaxHeaderValueLength;
        stop = std::find_if(data, end, [](unsigned char c) { return HttpEncoding::IsCtl(c); });
    } else {
        return 0;
    }
    // Past the limit the next byte is refused by Accept, as it would be one
    // at a time.
    const std::size_t room = limit - std::min(limit, text->size());
    const std::size_t taken = std::min(static_cast<std::size_t>(stop - data), room);
    text->append(reinterpret_cast<const char*>(data), taken);
    return skipped + taken;
}

std::uint16_t HeaderSectionParser::Accept(unsigned char c)
{
    switch (m_state) {
    case kLineStart:
    case kNextLineStart:
        if (HttpEncoding::IsCR(c)) {
            m_state = kFinalLF;
            return 0;
        }
        if (is_token(c)) {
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
        if (is_token(c)) {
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
