/*
 * Parses the request line itself and hands the header lines to m_headers. The byte form of Accept
 * drives a state machine through Step; the block form adds shortcuts that take whole runs, lines
 * or heads and leave whatever they cannot take to the byte path, so both give the same answers.
 * m_state and m_result carry over between calls, which lets a head be cut anywhere and keeps an
 * answer final until Reset. Texts are copied into the reader or, for a whole head taken in place,
 * left in the caller's block and viewed.
 */
#include <algorithm>
#include <string>

#include "ara/rest/net/http_encoding.h"
#include "ara/rest/net/http_parser.h"
#include "head_scan.h"

namespace ara::rest::net {
namespace {

enum Line_state : std::uint8_t {
    kMethod = 0,
    kUri = 1,
    kVersion = 2,
    kLineCR = 3,
    kLineLF = 4,
    kHeaders = 5,
};

} // namespace

RequestParser::RequestParser(HttpRequestReader& reader) : m_version(reader), m_headers(reader), m_reader(reader) {}

// Empties the reader too, so the texts of the last head must be used before this call. m_in_place
// is not touched.
void RequestParser::Reset()
{
    m_version.Reset();
    m_headers.Reset();
    m_state = kMethod;
    m_result = 0;
    m_reader.Clear();
}

std::uint16_t RequestParser::Accept(char c)
{
    if (m_result != 0) {
        // Final until Reset; after a complete head every byte is refused.
        if (m_result == 200) {
            m_result = 400;
        }
        return m_result;
    }
    m_result = Step(static_cast<unsigned char>(c));
    return m_result;
}

// Sets used to the number of bytes taken, counting the one that gave a non-zero answer; with an
// answer of 0 it equals size.
std::uint16_t RequestParser::Accept(const char* data, std::size_t size, std::size_t& used)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::size_t at = 0;
    if (m_in_place && m_result == 0 && m_state == kMethod) {
        // A return of 0 leaves the state and the reader's strings untouched, so the copying path
        // below can start from the same byte.
        if (const std::size_t head = TakeWholeHead(bytes, size); head != 0) {
            m_result = 200;
            used = head;
            return m_result;
        }
    }
    if (m_result == 0 && m_state == kMethod) {
        at = TakeRequestLine(bytes, size);
    }
    while (at < size) {
        if (m_result == 0 && m_state == kHeaders) {
            std::size_t taken = 0;
            m_result = m_headers.Accept(bytes + at, size - at, taken);
            at += taken;
            used = at;
            return m_result;
        }
        if (m_result == 0 && (m_state == kMethod || m_state == kUri)) {
            at += TakeRun(bytes + at, size - at);
            if (at == size) {
                break;
            }
        }
        if (m_result == 0 && m_state == kVersion) {
            at += TakeVersionLine(bytes + at, size - at);
            if (at == size) {
                break;
            }
            // The whole line including CR LF was taken, so the next byte belongs to the headers
            // and must not go through Accept here.
            if (m_state == kHeaders) {
                continue;
            }
        }
        // Takes the byte that stopped a shortcut, such as the space after a method. With a final
        // answer pending no shortcut applies, and this one byte ends the call.
        const std::uint16_t result = Accept(data[at++]);
        if (result != 0) {
            used = at;
            return result;
        }
    }
    used = at;
    return 0;
}

std::size_t RequestParser::TakeRun(const unsigned char* data, std::size_t size)
{
    std::string* text = &m_reader.method;
    std::size_t limit = kMaxMethodLength;
    const unsigned char* stop = nullptr;
    if (m_state == kMethod) {
        stop = std::find_if_not(data, data + size, [](unsigned char c) { return HttpEncoding::IsAlpha(c); });
    } else {
        text = &m_reader.uri;
        limit = kMaxUriLength;
        stop = std::find_if(data, data + size, [](unsigned char c) {
            return HttpEncoding::IsSpace(c) || !HttpEncoding::IsChar(c) || HttpEncoding::IsCtl(c);
        });
    }
    // Past the limit the next byte is refused by OnMethod or OnURI, as it
    // would be one at a time.
    const std::size_t room = limit - std::min(limit, text->size());
    const std::size_t taken = std::min(static_cast<std::size_t>(stop - data), room);
    text->append(reinterpret_cast<const char*>(data), taken);
    return taken;
}

// All or nothing: false means only that this shortcut does not apply, since the line may be cut
// off as well as wrong. line is filled only on success.
bool detail::ScanRequestLine(const unsigned char* data, std::size_t size, RequestLineScan& line)
{
    const unsigned char* end = data + size;
    const unsigned char* space = std::find_if_not(data, end, [](unsigned char c) { return HttpEncoding::IsAlpha(c); });
    const auto method = static_cast<std::size_t>(space - data);
    if (method == 0 || method > kMaxMethodLength || space == end || !HttpEncoding::IsSpace(*space)) {
        return false;
    }
    const unsigned char* target = space + 1;
    // A target ends at a space, a control character or a byte above 127.
    space = detail::FindStop(
        target, end,
        [](std::uint64_t block) {
            // The block test and the per-byte test below it must agree on the stops: 0x20 and
            // below, 0x7f, and everything from 0x80 up.
            return detail::BytesBelow(block, 0x21) | detail::BytesEqual(block, 0x7f) | (block & detail::kHighs);
        },
        [](unsigned char c) { return HttpEncoding::IsSpace(c) || !HttpEncoding::IsChar(c) || HttpEncoding::IsCtl(c); });
    const auto length = static_cast<std::size_t>(space - target);
    if (length == 0 || length > kMaxUriLength || space == end || !HttpEncoding::IsSpace(*space)) {
        return false;
    }
    // The length is tested first, as the checks read up to ten bytes from here: eight of version,
    // then CR and LF.
    const unsigned char* version = space + 1;
    // The version's eight characters as VersionParser tests them.
    if (static_cast<std::size_t>(end - version) < kVersionLength + 2 || !HttpEncoding::IsCR(version[kVersionLength]) ||
        !HttpEncoding::IsLF(version[kVersionLength + 1]) || version[0] != 'H' || version[1] != 'T' ||
        version[2] != 'T' || version[3] != 'P' || version[4] != '/' || !HttpEncoding::IsDigit(version[5]) ||
        version[6] != '.' || !HttpEncoding::IsDigit(version[7])) {
        return false;
    }
    line.method = method;
    line.target = target;
    line.target_size = length;
    line.version = version;
    // For "GET /a HTTP/1.1" the version starts at 7, so the line takes 7 + 8 + 2 = 17 bytes.
    line.size = static_cast<std::size_t>(version + kVersionLength + 2 - data);
    return true;
}

std::size_t RequestParser::TakeRequestLine(const unsigned char* data, std::size_t size)
{
    detail::RequestLineScan line;
    // kMethod alone does not mean the head starts here. If a block ended inside a method, the rest
    // would scan as a shorter method, so an empty method string is required.
    if (!m_reader.method.empty() || !detail::ScanRequestLine(data, size, line) ||
        !m_version.TakeWhole(line.version, kVersionLength)) {
        return 0;
    }
    // Both are empty here (see above and Reset): appended, which costs less
    // than an assignment's general replace.
    m_reader.method.append(reinterpret_cast<const char*>(data), line.method);
    m_reader.uri.append(reinterpret_cast<const char*>(line.target), line.target_size);
    m_state = kHeaders;
    return line.size;
}

// Takes a head only if it is complete in this block, and returns its size or 0. The views point
// into the block, so the caller must keep it alive while they are read.
std::size_t RequestParser::TakeWholeHead(const unsigned char* data, std::size_t size)
{
    detail::RequestLineScan request;
    if (!m_reader.method.empty() || !detail::ScanRequestLine(data, size, request)) {
        return 0;
    }
    auto& fields = m_reader.field_views;
    fields.clear();
    std::size_t at = request.size;
    for (;;) {
        // Tested before the line bound, so a head with exactly the allowed number of lines still
        // ends here.
        if (size - at >= 2 && HttpEncoding::IsCR(data[at]) && HttpEncoding::IsLF(data[at + 1])) {
            at += 2;
            break;
        }
        detail::FieldLineScan field;
        // One line more than the bound is refused (431) the way bytes are.
        if (fields.size() >= kMaxHeaderLines || !detail::ScanFieldLine(data + at, size - at, field)) {
            fields.clear();
            return 0;
        }
        const auto* line = reinterpret_cast<const char*>(data + at);
        fields.push_back({std::string_view(line, field.name),
                          std::string_view(reinterpret_cast<const char*>(field.value), field.value_size)});
        at += field.size;
    }
    const auto* text = reinterpret_cast<const char*>(data);
    m_reader.method_view = std::string_view(text, request.method);
    m_reader.uri_view = std::string_view(reinterpret_cast<const char*>(request.target), request.target_size);
    m_reader.version_view = std::string_view(reinterpret_cast<const char*>(request.version), kVersionLength);
    // Tells the reader that its texts are views. Its Clear then skips the strings, which relies on
    // nothing having been written to them here.
    m_reader.viewed = true;
    m_state = kHeaders;
    return at;
}

std::size_t RequestParser::TakeVersionLine(const unsigned char* data, std::size_t size)
{
    // Without a whole version at hand nothing is taken, and Accept goes on byte by byte.
    if (!m_version.TakeWhole(data, size)) {
        return 0;
    }
    if (size >= kVersionLength + 2 && HttpEncoding::IsCR(data[kVersionLength]) &&
        HttpEncoding::IsLF(data[kVersionLength + 1])) {
        m_state = kHeaders;
        return kVersionLength + 2;
    }
    // A line end cut off by the block's end, or a wrong one, is left to
    // Accept, byte by byte.
    m_state = kLineCR;
    return kVersionLength;
}

std::uint16_t RequestParser::Step(unsigned char c)
{
    switch (m_state) {
    case kMethod:
        return OnMethod(c);
    case kUri:
        return OnURI(c);
    case kVersion: {
        const std::uint16_t result = m_version.Accept(c);
        // Checked on the byte that completes the version, so in "HTTP/1.10" the last '0' is met by
        // kLineCR and refused.
        if (result == 0 && m_version.Complete()) {
            m_state = kLineCR;
        }
        return result;
    }
    case kLineCR:
        if (HttpEncoding::IsCR(c)) {
            m_state = kLineLF;
            return 0;
        }
        return 400;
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

std::uint16_t RequestParser::OnMethod(unsigned char c)
{
    // A letter beyond the limit fails this test, is no space either, and so ends in the 400 below.
    if (HttpEncoding::IsAlpha(c) && m_reader.method.size() < kMaxMethodLength) {
        m_reader.method.push_back(static_cast<char>(c));
        return 0;
    }
    if (HttpEncoding::IsSpace(c)) {
        m_state = kUri;
        // The state has already moved on, but that has no effect on a refusal, because Accept
        // keeps the 400 until Reset.
        return m_reader.method.empty() ? 400 : 0;
    }
    return 400;
}

std::uint16_t RequestParser::OnURI(unsigned char c)
{
    if (HttpEncoding::IsSpace(c)) {
        m_state = kVersion;
        return m_reader.uri.empty() ? 400 : 0;
    }
    if (HttpEncoding::IsChar(c) && !HttpEncoding::IsCtl(c)) {
        // Comes after the space test, so a target of exactly the limit can still end. Only a valid
        // target character gives 414; a control byte in that place gives 400.
        if (m_reader.uri.size() >= kMaxUriLength) {
            return 414;
        }
        m_reader.uri.push_back(static_cast<char>(c));
        return 0;
    }
    return 400;
}

} // namespace ara::rest::net
