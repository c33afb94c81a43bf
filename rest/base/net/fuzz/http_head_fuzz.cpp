// libFuzzer target over the request and response head parsers. The first
// byte picks the parser and a split point; the rest is the head. Checks:
// only the documented answers occur; a refusal or completion is final (a
// later byte never answers 0 or 200); the collected texts stay within their
// limits; the answers do not depend on where the input is split (a reset
// parser fed the same bytes in two runs answers alike); the request
// parsers' block forms give the first answer at the same byte as the bytes
// fed one at a time, also a request parser that takes whole heads in place,
// whose reader then holds the same texts as the byte-wise one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ara/rest/net/http_parser.h"

namespace {

using namespace ara::rest::net;

bool documented(std::uint16_t code) { return code == 0 || code == 200 || code == 400 || code == 414 || code == 431; }

void check_reader(const HttpReader& reader)
{
    if (reader.headers.size() > kMaxHeaderLines || reader.headerName.size() > kMaxHeaderNameLength ||
        reader.headerValue.size() > kMaxHeaderValueLength || reader.version.size() > kVersionLength) {
        std::abort();
    }
    for (const HttpHeader& h : reader.headers) {
        if (h.GetName().empty() || h.GetName().size() > kMaxHeaderNameLength ||
            h.GetValue().size() > kMaxHeaderValueLength) {
            std::abort();
        }
    }
}

template <typename Parser, typename Reader>
std::vector<std::uint16_t> run(Parser& parser, Reader& reader, const std::string& text, std::size_t split)
{
    parser.Reset();
    std::vector<std::uint16_t> codes;
    std::uint16_t final_code = 0;
    auto feed = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const std::uint16_t code = parser.Accept(text[i]);
            if (!documented(code)) {
                std::abort();
            }
            if (final_code != 0 && (code == 0 || code == 200)) {
                std::abort();
            }
            if (final_code == 0 && code != 0) {
                final_code = code;
            }
            codes.push_back(code);
        }
    };
    feed(0, split);
    check_reader(reader);
    feed(split, text.size());
    check_reader(reader);
    return codes;
}

// The first answer that is not 0 and the byte that gave it, fed in the two
// blocks [0, split) and [split, size).
template <typename Parser>
std::pair<std::uint16_t, std::size_t> first_answer_in_blocks(Parser& parser, const std::string& text,
                                                             std::size_t split)
{
    parser.Reset();
    std::size_t used = 0;
    std::uint16_t code = parser.Accept(text.data(), split, used);
    if (code != 0 || used != split) {
        return {code, used};
    }
    code = parser.Accept(text.data() + split, text.size() - split, used);
    return {code, split + used};
}

std::pair<std::uint16_t, std::size_t> first_answer(const std::vector<std::uint16_t>& codes)
{
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] != 0) {
            return {codes[i], i + 1};
        }
    }
    return {0, codes.size()};
}

// A request reader's texts, whichever way the parser took them.
std::string collected(const HttpRequestReader& reader)
{
    std::string text = std::string(reader.Method()) + '\0' + std::string(reader.Target()) + '\0' +
                       std::string(reader.Version()) + '\0';
    reader.ForEachField([&text](std::string_view name, std::string_view value) {
        text += std::string(name) + '\0' + std::string(value) + '\0';
    });
    return text + reader.headerName + '\0' + reader.headerValue;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = text.empty() ? 0 : (data[0] >> 1) % (text.size() + 1);
    if ((data[0] & 1) == 0) {
        HttpRequestReader reader;
        RequestParser parser(reader);
        const auto whole = run(parser, reader, text, text.size());
        if (run(parser, reader, text, split) != whole) {
            std::abort();
        }
        if (reader.method.size() > kMaxMethodLength || reader.uri.size() > kMaxUriLength) {
            std::abort();
        }
        if (first_answer_in_blocks(parser, text, split) != first_answer(whole)) {
            std::abort();
        }
        check_reader(reader);
        // The same bytes in two blocks to a parser that takes heads in
        // place: the same first answer and, for a whole head, the same
        // texts as the bytes of that head one at a time leave.
        HttpRequestReader in_place_reader;
        RequestParser in_place(in_place_reader);
        in_place.TakeInPlace(true);
        const auto first = first_answer_in_blocks(in_place, text, split);
        if (first != first_answer(whole)) {
            std::abort();
        }
        if (first.first == 200) {
            HttpRequestReader byte_reader;
            RequestParser by_byte(byte_reader);
            for (std::size_t i = 0; i < first.second; ++i) {
                by_byte.Accept(text[i]);
            }
            if (collected(in_place_reader) != collected(byte_reader)) {
                std::abort();
            }
        }
    } else {
        HttpResponseReader reader;
        ResponseParser parser(reader);
        const auto whole = run(parser, reader, text, text.size());
        if (run(parser, reader, text, split) != whole) {
            std::abort();
        }
        if (reader.status.size() > kStatusLength || reader.reason.size() > kMaxReasonLength) {
            std::abort();
        }
        if (first_answer_in_blocks(parser, text, split) != first_answer(whole)) {
            std::abort();
        }
        check_reader(reader);
    }
    return 0;
}
