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

template class VersionParser<HttpRequestReader>;
template class VersionParser<HttpResponseReader>;

} // namespace ara::rest::net
