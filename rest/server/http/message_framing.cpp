#include "message_framing.h"

#include <string_view>

#include "ara/rest/net/http_header.h"
#include "ara/rest/util/string_util.h"

namespace ara::rest::impl {
namespace {

// Made once: a literal would make a string for every field of every request.
const std::string kTransferEncoding = "Transfer-Encoding";
const std::string kChunked = "chunked";

std::string_view without_ows(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

Framing refused(std::uint16_t status)
{
    Framing framing;
    framing.refusal = status;
    return framing;
}

} // namespace

Framing ReadFraming(const net::HttpRequestReader& head, std::uint64_t max_body_size)
{
    // Views of the two values; a second field of either name refuses.
    const std::string_view* transfer_encoding = nullptr;
    const std::string_view* content_length = nullptr;
    std::string_view values[2];
    bool twice = false;
    head.ForEachField([&](std::string_view name, std::string_view value) {
        if (util::StringUtil::CiCompare(name, kTransferEncoding)) {
            twice = twice || transfer_encoding != nullptr;
            values[0] = value;
            transfer_encoding = &values[0];
        } else if (util::StringUtil::CiCompare(name, net::HttpHeader::sContentLength)) {
            twice = twice || content_length != nullptr;
            values[1] = value;
            content_length = &values[1];
        }
    });
    if (twice) {
        return refused(400);
    }
    Framing framing;
    if (transfer_encoding != nullptr) {
        if (content_length != nullptr ||
            !util::StringUtil::CiCompare(without_ows(*transfer_encoding), kChunked)) {
            return refused(400);
        }
        framing.kind = Framing::Kind::kChunked;
        return framing;
    }
    if (content_length == nullptr) {
        return framing;
    }
    const std::string_view digits = without_ows(*content_length);
    if (digits.empty() || digits.size() > 19) {
        return refused(digits.size() > 19 && digits.find_first_not_of("0123456789") == std::string_view::npos ? 413
                                                                                                               : 400);
    }
    std::uint64_t length = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return refused(400);
        }
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length > max_body_size) {
        return refused(413);
    }
    framing.kind = Framing::Kind::kLength;
    framing.length = length;
    return framing;
}

} // namespace ara::rest::impl
