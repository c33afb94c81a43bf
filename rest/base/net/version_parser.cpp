#include <array>

#include "ara/rest/net/http_encoding.h"
#include "ara/rest/net/http_parser.h"

namespace ara::rest::net {
namespace {

using Character_test = bool (*)(unsigned char);

// Built once, on first use, under the thread-safe initialisation of a
// function-local static; only read afterwards.
const std::array<Character_test, kVersionLength>& version_tests()
{
    static const std::array<Character_test, kVersionLength> tests = {
        [](unsigned char c) { return c == 'H'; }, [](unsigned char c) { return c == 'T'; },
        [](unsigned char c) { return c == 'T'; }, [](unsigned char c) { return c == 'P'; },
        [](unsigned char c) { return c == '/'; }, [](unsigned char c) { return HttpEncoding::IsDigit(c); },
        [](unsigned char c) { return c == '.'; }, [](unsigned char c) { return HttpEncoding::IsDigit(c); },
    };
    return tests;
}

} // namespace

template <typename Reader>
std::uint16_t VersionParser<Reader>::Accept(unsigned char c)
{
    if (m_count >= kVersionLength || !version_tests()[m_count](c)) {
        return 400;
    }
    m_reader.version.push_back(static_cast<char>(c));
    ++m_count;
    return 0;
}

template <typename Reader>
bool VersionParser<Reader>::TakeWhole(const unsigned char* data, std::size_t size)
{
    // Nearly every head says HTTP/1.1: eight compares in a row instead of
    // eight calls through the table, with the same outcome.
    if (m_count != 0 || size < kVersionLength) {
        return false;
    }
    const bool valid = data[0] == 'H' && data[1] == 'T' && data[2] == 'T' && data[3] == 'P' && data[4] == '/' &&
        HttpEncoding::IsDigit(data[5]) && data[6] == '.' && HttpEncoding::IsDigit(data[7]);
    if (!valid) {
        return false;
    }
    m_reader.version.append(reinterpret_cast<const char*>(data), kVersionLength);
    m_count = kVersionLength;
    return true;
}

template class VersionParser<HttpRequestReader>;
template class VersionParser<HttpResponseReader>;

} // namespace ara::rest::net
